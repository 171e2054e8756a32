// Private channels between clients, every call through the bridge against the test service: the
// channel made with members and the user's other devices, what its registration carries, the
// members joining from their welcomes and talking in it, the checks and refusals, and what a
// failure at each step leaves on the device.
#include "delivery_fixture.hpp"

#include <chrono>
#include <future>
#include <thread>

#include "quorvelle/core/api/helpers.hpp"
#include "quorvelle/json/json.hpp"
#include "secure/local_files.hpp"

namespace quorvelle::app::testing {
namespace {

class PrivateChannels : public DeliveryTest {
 public:
  static Json call(Client& c, const std::string& command, Json args = Json::object()) {
    auto r = c.invoke(command, std::move(args));
    EXPECT_TRUE(r.ok) << command << ": " << r.value;
    return r.value;
  }
  // A public community of `owner` that each of `members` has joined; its identifier.
  static std::string community(Client& owner, const std::vector<Client*>& members) {
    const std::string id = call(owner, "community_create", {{"name", "Atelier"}, {"isPublic", true}})["id"];
    for (Client* m : members) call(*m, "community_join", {{"id", id}});
    return id;
  }
  // The command's answer; after it, nothing is left running and the MLS state is free.
  static Answer create(Client& c, const std::string& community, const std::string& name, Json members) {
    auto r = c.invoke("private_channel_create", {{"id", community}, {"name", name}, {"members", std::move(members)}});
    EXPECT_EQ(c.core().lock_gate().in_flight(), 0u);
    EXPECT_TRUE(c.core().mls_state.try_lock()) << "the MLS-state lock is free";
    return r;
  }
  static std::vector<Bytes> groups_of(Client& c) {
    auto state = c.core().mls_state.try_lock();
    return (***state).group_ids();
  }
  static std::string device_of(Client& c) { return std::string(c.store().get(entry::device)->view()); }
  // The client's entry in conversations_list; null when not listed.
  static Json list_entry(Client& c, const std::string& id) {
    for (const auto& conv : call(c, "conversations_list"))
      if (conv["id"] == id) return conv;
    return nullptr;
  }
  // The texts of the stored conversation's text messages, in order.
  static std::vector<std::string> texts_in(Client& c, const std::string& id) {
    std::vector<std::string> out;
    const Json page = call(c, "conversation_messages", {{"id", id}});
    for (const auto& m : page["messages"])
      if (!m["body"].get<std::string>().empty()) out.push_back(m["body"]);
    return out;
  }
  static std::string only_body(const std::string& method, const std::string& path) {
    auto seen = service().requests_to(method, path);
    EXPECT_EQ(seen.size(), 1u) << method << " " << path;
    return seen.empty() ? std::string() : seen[0]["body"].get<std::string>();
  }
  static std::string channels_path(const std::string& community) {
    return "/v1/communities/" + community + "/private-channels";
  }
};

// Alice names Bob three ways and has a second device: one account in the registration, Bob's
// device then Alice's other one welcomed, the name in the first message, messages both ways;
// Carol, in the community but not in the channel, gets nothing of it.
TEST_F(PrivateChannels, MembersJoinFromTheirWelcomesAndTalk) {
  Client& a = registered("alice");
  Client& a2 = linked_device(a);
  Client& b = registered("bob");
  Client& c = registered("carol");
  const std::string community_id = community(a, {&b, &c});
  const std::string u = username_of(b);
  service().clear_requests();

  auto made = create(a, community_id, "  Équipe  ", {"@" + u, " " + u + " ", u, "@", "   "});
  ASSERT_TRUE(made.ok) << made.value;
  const std::string id = made.value.get<std::string>();
  std::size_t lookups = 0;
  for (const auto& request : service().requests()) {
    const std::string path = request["target"];
    if (request["method"] == "GET" && path.starts_with("/v1/users/")) {
      EXPECT_EQ(path, "/v1/users/" + u);
      ++lookups;
    }
  }
  EXPECT_EQ(lookups, 3u) << "each named entry looked up, the blank ones not";

  // The registration, key by key, with the hash of the token of the group the body names.
  const std::string raw = only_body("POST", channels_path(community_id));
  const Json body = Json::parse(raw);
  const Bytes group = base64url_decode(body["mls_group_id"].get<std::string>()).value();
  SecretBytes token = [&] {
    auto state = a.core().mls_state.try_lock();
    return (***state).delivery_token(group).value();
  }();
  const Bytes hash = core::delivery_token_hash(std::span<const std::uint8_t, 32>(token.data(), 32));
  EXPECT_EQ(raw, R"({"member_account_ids":[")" + b.account_id() + R"("],"mls_group_id":")" +
                     body["mls_group_id"].get<std::string>() + R"(","delivery_token_hash":")" + base64url_encode(hash) +
                     R"(","welcome":")" + body["welcome"].get<std::string>() + R"(","welcome_devices":[")" +
                     device_of(b) + R"(",")" + device_of(a2) + R"("]})");

  // The community lists the channel with its conversation.
  const Json detail = call(a, "community_detail", {{"id", community_id}});
  ASSERT_EQ(detail["channels"].size(), 1u);
  EXPECT_EQ(detail["channels"][0]["kind"], "private");
  EXPECT_EQ(detail["channels"][0]["conversation_id"], id);

  for (Client* member : {&b, &a2}) {
    call(*member, "sync_messages");
    const Json entry = list_entry(*member, id);
    ASSERT_TRUE(entry.is_object());
    EXPECT_EQ(entry["community_id"], community_id);
    EXPECT_EQ(entry["title"], "Équipe") << "the first message's name, trimmed";
  }
  call(b, "send_message", {{"id", id}, {"body", "salut de Bob"}});
  call(a, "sync_messages");
  EXPECT_EQ(texts_in(a, id), std::vector<std::string>{"salut de Bob"});
  call(a, "send_message", {{"id", id}, {"body", "salut d'Alice"}});
  call(b, "sync_messages");
  EXPECT_EQ(texts_in(b, id), (std::vector<std::string>{"salut de Bob", "salut d'Alice"}));

  for (const auto& item : take_inbox(c)) EXPECT_NE(item.conversation_id.to_string(), id) << "nothing for a non-member";
  call(c, "sync_messages");
  EXPECT_TRUE(list_entry(c, id).is_null());
  EXPECT_FALSE(c.invoke("send_message", {{"id", id}, {"body", "je peux ?"}}).ok);
}

// The name's bounds, checked before anything else, also while the app is locked; an unknown
// member ends with its lookup's error before any claim.
TEST_F(PrivateChannels, NameAndMemberChecks) {
  Client& a = registered("alice");
  Client& b = registered("bob");
  const std::string community_id = community(a, {&b});
  const std::string u = username_of(b);

  const std::string accented48 = [] {
    std::string s;
    for (int i = 0; i < 48; ++i) s += "é";
    return s;
  }();
  service().clear_requests();
  auto long_ok = create(a, community_id, accented48, {u});
  ASSERT_TRUE(long_ok.ok) << long_ok.value;
  EXPECT_EQ(list_entry(a, long_ok.value.get<std::string>())["title"], accented48);

  const auto refused = [&](bool locked) {
    for (const std::string& name : {accented48 + "a", std::string(), std::string("   ")}) {
      SCOPED_TRACE(name + (locked ? " (locked)" : ""));
      service().clear_requests();
      auto r = create(a, community_id, name, {u});
      EXPECT_EQ(r.code(), "invalid_input");
      EXPECT_EQ(r.message(), "Nom du salon : 1 à 48 caractères.");
      EXPECT_TRUE(service().requests().empty());
    }
  };
  refused(false);
  ASSERT_TRUE(a.store().enable_lock("123456", 0));
  a.store().lock();
  refused(true);
  auto locked = create(a, community_id, "Équipe", {u});
  EXPECT_EQ(locked.code(), "locked");
}

TEST_F(PrivateChannels, AnUnknownMemberEndsBeforeAnyClaim) {
  Client& a = registered("alice");
  Client& b = registered("bob");
  const std::string community_id = community(a, {&b});
  const auto before = groups_of(a);
  service().clear_requests();
  auto r = create(a, community_id, "Équipe", {username_of(b), "personne_ici"});
  EXPECT_EQ(r.code(), "not_found");
  EXPECT_EQ(requests_to("GET", "/v1/users/personne_ici"), 1u);
  for (const auto& request : service().requests())
    EXPECT_EQ(request["target"].get<std::string>().find("/keys/claim"), std::string::npos) << request["target"];
  EXPECT_EQ(groups_of(a), before);

  auto bad = create(a, community_id, "Équipe", {"pas/un/pseudo"});
  EXPECT_EQ(bad.code(), "invalid_input");
}

// Nobody to welcome: refused before the registration, nothing kept; Alice's other device alone is
// enough, with no member listed.
TEST_F(PrivateChannels, OwnDevicesAloneOrNobody) {
  Client& a = registered("alice");
  const std::string community_id = community(a, {});
  const auto before = groups_of(a);
  service().clear_requests();
  auto alone = create(a, community_id, "Moi", Json::array());
  EXPECT_EQ(alone.code(), "invalid_input");
  EXPECT_EQ(alone.message(), "Ajoute au moins un membre (ou un autre de tes appareils) au salon privé.");
  EXPECT_EQ(requests_to("POST", channels_path(community_id)), 0u);
  EXPECT_EQ(groups_of(a), before);

  Client& a2 = linked_device(a);
  service().clear_requests();
  auto made = create(a, community_id, "Moi", {"@" + username_of(a)});
  ASSERT_TRUE(made.ok) << made.value;
  const Json body = Json::parse(only_body("POST", channels_path(community_id)));
  EXPECT_EQ(body["member_account_ids"], Json::array()) << "the own account is never a listed member";
  EXPECT_EQ(body["welcome_devices"], Json::array({device_of(a2)}));
  call(a2, "sync_messages");
  EXPECT_EQ(list_entry(a2, made.value.get<std::string>())["title"], "Moi");
}

// What the service's answer to the registration leaves: a refusal takes the group away (also
// from the file), an answer that may hide a registration keeps it, a registration without a
// conversation is incomplete and sends no message.
TEST_F(PrivateChannels, TheRegistrationsAnswers) {
  Client& a = registered("alice");
  Client& b = registered("bob");
  const std::string community_id = community(a, {&b});
  const std::string u = username_of(b);
  struct Case {
    const char* what;
    Json script;  // null: the service's own answer
    Client* caller;
    const char* code;
    const char* message;
    bool group_kept;
  };
  const Case cases[] = {
      {"403", {{"status", 403}, {"body", R"({"code":"forbidden","message":"Non.","request_id":"r"})"}}, &a, "forbidden",
       "Non.", false},
      {"a member without the permission", nullptr, &b, "forbidden", "Permission insuffisante.", false},
      {"503", {{"status", 503}, {"body", ""}}, &a, "unknown", "erreur 503", true},
      {"dropped", {{"drop", true}}, &a, "network", "serveur injoignable", true},
      {"no conversation", {{"status", 200}, {"body", R"({"channel_id":"0190a0b0-2222-7000-8000-00000000c002"})"}},
       &a, "invalid_input", "Salon privé incomplet.", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Client& caller = *k.caller;
    const auto before = groups_of(caller);
    service().clear_requests();
    if (!k.script.is_null()) {
      Json script = k.script;
      script["method"] = "POST";
      script["path"] = channels_path(community_id);
      service().script(script);
    }
    auto r = create(caller, community_id, "Équipe", {caller.account_id() == a.account_id() ? u : username_of(a)});
    EXPECT_EQ(r.code(), k.code);
    EXPECT_EQ(r.message(), k.message);
    EXPECT_EQ(requests_to("POST", "/v1/deliver"), 0u);
    EXPECT_EQ(groups_of(caller).size(), before.size() + (k.group_kept ? 1 : 0));
    // What the file holds is what memory holds.
    Client& again = restart(caller);
    ASSERT_TRUE(again.invoke("auth_state").ok);
    EXPECT_EQ(groups_of(again).size(), groups_of(caller).size());
    service().clear_scripts();
  }
}

// The first message fails: the command says so, yet the registered channel was saved, so after a
// restart Alice reads Bob's message in it and answers.
TEST_F(PrivateChannels, AFailedFirstMessageLeavesAChannelThatTalks) {
  Client& a = registered("alice");
  Client& b = registered("bob");
  const std::string community_id = community(a, {&b});
  service().script({{"method", "POST"}, {"path", "/v1/deliver"}, {"status", 500},
                    {"body", R"({"code":"boom","message":"Panne.","request_id":"r"})"}});
  auto r = create(a, community_id, "Équipe", {username_of(b)});
  EXPECT_EQ(r.code(), "boom");
  EXPECT_EQ(r.message(), "Panne.");
  service().clear_scripts();
  const Json listed = call_service("GET", "/v1/conversations", nullptr, b.access_token()).second;
  ASSERT_EQ(listed.size(), 1u);
  const std::string id = listed[0]["id"];

  Client& again = restart(a);
  ASSERT_TRUE(again.invoke("auth_state").ok);
  call(b, "sync_messages");
  call(b, "send_message", {{"id", id}, {"body", "tu m'entends ?"}});
  call(again, "sync_messages");
  EXPECT_EQ(texts_in(again, id), std::vector<std::string>{"tu m'entends ?"});
  call(again, "send_message", {{"id", id}, {"body", "oui"}});
  call(b, "sync_messages");
  EXPECT_EQ(texts_in(b, id), (std::vector<std::string>{"tu m'entends ?", "oui"}));
}

// The MLS state stays taken across the registration: an inbox synchronisation started meanwhile
// waits for it, then runs.
TEST_F(PrivateChannels, ASyncWaitsForTheRegistration) {
  Client& a = registered("alice");
  Client& b = registered("bob");
  const std::string community_id = community(a, {&b});
  service().clear_requests();
  service().script({{"method", "POST"}, {"path", channels_path(community_id)}, {"after_route", true}, {"hold", true}});
  auto creating = std::async(std::launch::async, [&] {
    return a.invoke("private_channel_create", {{"id", community_id}, {"name", "Équipe"}, {"members", {username_of(b)}}});
  });
  for (int i = 0; i < 3000 && requests_to("POST", channels_path(community_id)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(requests_to("POST", channels_path(community_id)), 1u);
  EXPECT_FALSE(a.core().mls_state.try_lock());
  auto syncing = std::async(std::launch::async, [&] { return a.invoke("sync_messages"); });
  for (int i = 0; i < 3000 && a.core().mls_state.waiting() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(a.core().mls_state.waiting(), 1u) << "the synchronisation waits for the MLS state";
  EXPECT_EQ(requests_to("GET", "/v1/inbox"), 0u);
  service().call("POST", "/_test/release");
  auto made = creating.get();
  ASSERT_TRUE(made.ok) << made.value;
  auto synced = syncing.get();
  EXPECT_TRUE(synced.ok) << synced.value;
  EXPECT_GE(requests_to("GET", "/v1/inbox"), 1u);
  EXPECT_EQ(a.core().lock_gate().in_flight(), 0u);
  EXPECT_TRUE(a.core().mls_state.try_lock());
}

}  // namespace
}  // namespace quorvelle::app::testing
