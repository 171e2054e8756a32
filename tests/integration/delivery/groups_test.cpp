// The group commands between clients, every call through the bridge against the test service:
// creating a group, adding and removing members, roles, renaming and leaving.
#include "delivery_fixture.hpp"

#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "groups/group_commands.hpp"

#include "quorvelle/core/api/helpers.hpp"
#include "quorvelle/json/json.hpp"
#include "secure/local_files.hpp"

namespace quorvelle::app::testing {
namespace {

// Runs the commands and then looks for their effect in up to three places: the client's loaded
// store, the service's own listing, and the MLS state. A change reaches another client's store
// when that client synchronises, so the order of the sync calls is part of each scenario.
class Groups : public DeliveryTest {
 public:
  // For commands that must succeed; expected refusals go through invoke. It uses EXPECT because
  // ASSERT cannot be used in a function that returns a value, so after a failure the test goes on
  // with the error value.
  static Json call(Client& c, const std::string& command, Json args) {
    auto r = c.invoke(command, std::move(args));
    EXPECT_TRUE(r.ok) << command << ": " << r.value;
    return r.value;
  }
  static void sync(Client& c) { call(c, "sync_messages", Json::object()); }
  // The conversation in the client's loaded store; none when it lacks it.
  static const core::Conversation* stored(Client& c, const Uuid& id) {
    // The lock is released on return while the pointer still points into the store. Use it before
    // the next command on this client, and look the conversation up again after a sync.
    auto held = c.core().local_state.try_lock();
    EXPECT_TRUE(held);
    if (!held || !**held) return nullptr;
    auto& conversations = (**held)->store.conversations;
    auto it = conversations.find(id);
    return it == conversations.end() ? nullptr : &it->second;
  }
  // An absent conversation and one without group information both give the empty string, so a
  // comparison with a real name fails in either case.
  static std::string group_name(Client& c, const Uuid& id) {
    const auto* conv = stored(c, id);
    return conv && conv->group ? conv->group->name : std::string();
  }
  static std::vector<std::string> texts_in(Client& c, const Uuid& id) {
    std::vector<std::string> out;
    if (const auto* conv = stored(c, id))
      for (const auto& m : conv->messages)
        if (!m.deleted) out.push_back(m.body);
    return out;
  }
  // The service's list entry of the conversation for the client; null when not listed.
  static Json listed(Client& c, const std::string& id) {
    // Asked with the client's token but not through its code, so the answer shows what the service
    // holds even where the client's store differs.
    auto [status, list] = call_service("GET", "/v1/conversations", nullptr, c.access_token());
    EXPECT_EQ(status, 200u);
    for (const auto& conv : list)
      if (conv["id"] == id) return conv;
    return nullptr;
  }
  static std::string device_of(Client& c) { return std::string(c.store().get(entry::device)->view()); }
  // The identifier comes from the service's listing, so fetch it while the client is still listed;
  // after leaving there is no entry to read it from.
  static Bytes group_of(Client& c, const std::string& id) {
    return base64url_decode(listed(c, id)["mls_group_id"].get<std::string>()).value();
  }
  // Counts the groups of the MLS state, including those that have no conversation.
  static std::size_t group_count(Client& c) {
    auto state = c.core().mls_state.try_lock();
    return (***state).group_ids().size();
  }
  // Kept as text, since parsing would lose the order of the fields.
  static std::string raw_body(const Json& request) { return request["body"].get<std::string>(); }
  // The one request of that kind since the log was cleared, its raw body.
  static std::string only_body(const std::string& method, const std::string& path) {
    // Clear the log before the command under test, or earlier requests of the same kind count too.
    // With no request the result is an empty string, which Json::parse rejects by throwing.
    auto seen = service().requests_to(method, path);
    EXPECT_EQ(seen.size(), 1u) << method << " " << path;
    return seen.empty() ? std::string() : raw_body(seen[0]);
  }
  // The command takes usernames, whereas the service's bodies carry account identifiers; the
  // lookup between the two is part of what is tested.
  Uuid create(Client& owner, const std::string& name, const std::vector<Client*>& members) {
    Json names = Json::array();
    for (Client* m : members) names.push_back(username_of(*m));
    auto id = call(owner, "create_group", {{"name", name}, {"members", names}});
    return *Uuid::parse(id.get<std::string>());
  }
};

// One long scenario whose steps build on each other. The epoch is 1 after creation with Bob, 2
// with Carol added, 3 with Bob removed and 4 with Carol removed; moving a step changes the numbers
// expected later.
TEST_F(Groups, ThreeMembersFromCreationToLeaving) {
  Client& a = registered("alice");
  Client& b = registered("bob");
  Client& c = registered("carol");
  const Uuid id = create(a, "  Équipe  ", {&b});
  const std::string ids = id.to_string();
  const Bytes group = group_of(a, ids);

  sync(b);
  EXPECT_EQ(group_name(b, id), "Équipe");
  Json at_b = listed(b, ids);
  EXPECT_EQ(at_b["kind"], "group");
  EXPECT_EQ(at_b["my_role"], "member");
  EXPECT_EQ(at_b["my_state"], "request");
  call(a, "send_message", {{"id", ids}, {"body", "bienvenue"}});
  sync(b);
  EXPECT_EQ(texts_in(b, id), std::vector<std::string>{"bienvenue"});

  // Adding Carol: the commit's body, field by field and in order, with the hash of the token
  // that Bob derives once he has processed the commit.
  service().clear_requests();
  call(a, "group_add_members", {{"id", ids}, {"members", {username_of(c)}}});
  const std::string added = only_body("POST", "/v1/conversations/" + ids + "/commit");
  const Json body = Json::parse(added);
  sync(b);
  // The lambda limits the hold on the MLS state to the reading of the token, so the later syncs of
  // Bob find it free.
  SecretBytes token = [&] {
    auto state = b.core().mls_state.try_lock();
    return (***state).delivery_token(group).value();
  }();
  const Bytes hash = core::delivery_token_hash(std::span<const std::uint8_t, 32>(token.data(), 32));
  // Written out as text because comparing parsed objects would not notice a changed field order.
  // The commit and the welcome differ on every run and are taken from the body itself, so for
  // those two the comparison proves the position, not the content.
  const std::string expected = R"({"change":{"type":"add_members","account_ids":[")" + c.account_id() +
                               R"("]},"epoch":1,"commit":")" + body["commit"].get<std::string>() +
                               R"(","welcome":")" + body["welcome"].get<std::string>() +
                               R"(","welcome_devices":[")" + device_of(c) + R"("],"delivery_token_hash":")" +
                               base64url_encode(hash) + R"("})";
  EXPECT_EQ(added, expected);
  EXPECT_FALSE(body["commit"].get<std::string>().empty());
  sync(c);
  EXPECT_EQ(group_name(c, id), "Équipe") << "the information was sent again for the new member";

  service().clear_requests();
  call(a, "group_set_role", {{"id", ids}, {"accountId", c.account_id()}, {"role", "admin"}});
  EXPECT_EQ(only_body("PUT", "/v1/conversations/" + ids + "/role"),
            R"({"account_id":")" + c.account_id() + R"(","role":"admin"})");
  // The service decides who may change roles; its refusals reach the caller as they are, and the
  // identifier goes out as typed.
  std::string upper_c = c.account_id();
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (auto& ch : upper_c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Refusal {
    Client* caller;
    std::string target;
    std::string role;
    std::string code;
    std::string message;
  };
  // At this point Alice is owner, Carol admin and Bob a plain member. The rows try a member
  // changing a role, an admin touching the owner, an admin handing on ownership, and the owner
  // naming Carol in upper case, which matches nobody.
  const std::vector<Refusal> refusals = {
      {&b, c.account_id(), "member", "forbidden", "Seuls le propriétaire et les administrateurs changent les rôles."},
      {&c, a.account_id(), "member", "forbidden", "Le rôle du propriétaire ne change pas."},
      {&c, b.account_id(), "owner", "forbidden", "Seul le propriétaire transmet la propriété."},
      {&a, upper_c, "member", "not_found", "Membre introuvable."},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.target + " " + r.role);
    // Needed in every round, as only_body expects exactly one role request in the log.
    service().clear_requests();
    auto refused = r.caller->invoke("group_set_role", {{"id", ids}, {"accountId", r.target}, {"role", r.role}});
    EXPECT_EQ(refused.code(), r.code) << refused.value;
    EXPECT_EQ(refused.message(), r.message);
    EXPECT_EQ(Json::parse(only_body("PUT", "/v1/conversations/" + ids + "/role"))["account_id"], r.target);
  }
  EXPECT_EQ(listed(c, ids)["my_role"], "admin");
  EXPECT_EQ(listed(a, ids)["my_role"], "owner");
  // Only the failure is checked for a role that does not exist, not its code or text.
  auto unknown_role = a.invoke("group_set_role", {{"id", ids}, {"accountId", c.account_id()}, {"role", "chef"}});
  EXPECT_FALSE(unknown_role.ok);
  sync(b);
  sync(c);

  // Carol can do this because she was made admin above. The spaces around the description are cut,
  // as those around a name are.
  call(c, "group_update_info", {{"id", ids}, {"name", "Équipe élargie"}, {"description", "  pour tous  "}});
  sync(a);
  sync(b);
  for (Client* each : {&a, &b, &c}) {
    EXPECT_EQ(group_name(*each, id), "Équipe élargie");
    EXPECT_EQ(stored(*each, id)->group->description, "pour tous");
  }
  // A plain member's information changes no view, its sender's included.
  call(b, "group_update_info", {{"id", ids}, {"name", "Renommé par Bob"}});
  sync(a);
  sync(c);
  for (Client* each : {&a, &b, &c}) EXPECT_EQ(group_name(*each, id), "Équipe élargie");

  // Bob removed: a commit for all of his devices, no welcome; he cannot read what follows and
  // his deliveries are refused.
  service().clear_requests();
  call(a, "group_remove_member", {{"id", ids}, {"accountId", b.account_id()}});
  const Json removal = Json::parse(only_body("POST", "/v1/conversations/" + ids + "/commit"));
  EXPECT_EQ(removal["change"], (Json{{"type", "remove_member"}, {"account_id", b.account_id()}}));
  EXPECT_TRUE(removal["welcome"].is_null());
  EXPECT_EQ(removal["welcome_devices"], Json::array());
  call(a, "send_message", {{"id", ids}, {"body", "sans Bob"}});
  // Bob has not synchronised since his removal, so his client still works from epoch 2 and its
  // delivery is turned down by the service.
  auto refused = b.invoke("send_message", {{"id", ids}, {"body", "encore là ?"}});
  EXPECT_EQ(refused.code(), "forbidden") << refused.value;
  sync(c);
  EXPECT_EQ(texts_in(c, id).back(), "sans Bob");
  // The result is dropped on purpose: whether this sync reports an error is left open, and what
  // counts is that no new text appears in his store.
  auto bob_sync = b.invoke("sync_messages");
  (void)bob_sync;
  EXPECT_EQ(texts_in(b, id), std::vector<std::string>{"bienvenue"});

  // Carol leaves: her history goes, the MLS group stays in her state, and Alice's next
  // synchronisation commits her removal.
  {
    // The draft and the scheduled message are put straight into the store, so that leaving has
    // something to clear. The scope frees the state before the command runs.
    auto held = c.core().local_state.try_lock();
    ASSERT_TRUE(held && **held);
    (**held)->store.drafts[id] = "à moitié écrit";
    (**held)->store.scheduled.push_back({Uuid::v4(system_random()), id, "plus tard", 1'900'000'000});
  }
  call(c, "group_leave", {{"id", ids}});
  EXPECT_EQ(stored(c, id), nullptr);
  {
    auto held = c.core().local_state.try_lock();
    ASSERT_TRUE(held && **held);
    EXPECT_TRUE((**held)->store.drafts.empty()) << "nothing is left to send into a group we left";
    EXPECT_TRUE((**held)->store.scheduled.empty());
  }
  EXPECT_TRUE(listed(c, ids).is_null());
  // In MLS a member cannot commit its own removal, so leaving takes Carol off the service's list
  // and the commit is left to a remaining member.
  EXPECT_TRUE(local_epoch(c, group) > 0) << "the group stays in Carol's MLS state";
  // Cleared just before the sync, so the single commit counted below can only come from it.
  service().clear_requests();
  sync(a);
  auto commits = commits_sent();
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0]["change"], (Json{{"type", "remove_member"}, {"account_id", c.account_id()}}));
  EXPECT_EQ(service_epoch(a, id), 4);
}

// The second device is linked before the group is created, so the creation has to welcome it. The
// creator's account is not among the listed members, and the device that creates the group needs
// no welcome because it is already in it.
TEST_F(Groups, TheOwnSecondDeviceIsWelcomedAfterTheMembersAndTheCurrentOneNever) {
  Client& a = registered("alice");
  Client& b = registered("bob");
  Client& a2 = linked_device(a);
  service().clear_requests();
  const Uuid id = create(a, "Nous", {&b});
  const Json body = Json::parse(only_body("POST", "/v1/groups"));
  EXPECT_EQ(body["member_account_ids"], Json::array({b.account_id()}));
  // Arrays compare in order, so this also fixes that the members' devices come before the
  // creator's own.
  EXPECT_EQ(body["welcome_devices"], Json::array({device_of(b), device_of(a2)}));
  sync(a2);
  EXPECT_EQ(group_name(a2, id), "Nous") << "the second device joined and learnt the name";
}

TEST_F(Groups, CreationRefusals) {
  Client& a = registered("alice");
  Client& b = registered("bob");
  const std::string bob = username_of(b);

  // The message doubles as the expected outcome: a successful command has an empty message, so one
  // comparison serves both kinds of row.
  struct Case {
    std::string name;
    Json members;
    std::string message;  // empty: created
    bool asks;            // whether anything reached the service
  };
  // Each é takes two bytes in UTF-8, so this name is 128 bytes long and still accepted: the limit
  // of 64 counts characters. One more é makes 65 and is refused.
  const std::string accents64 = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "é";
    return s;
  }();
  // The last field separates checks made before the first request from later ones. A blank name or
  // an empty list is refused at once, whereas Alice naming only herself is found out after her
  // username was looked up.
  const std::vector<Case> cases = {
      {"   ", Json::array({bob}), "Nom de groupe invalide (1 à 64 caractères).", false},
      {accents64 + "é", Json::array({bob}), "Nom de groupe invalide (1 à 64 caractères).", false},
      {accents64, Json::array({bob}), "", true},
      {"Seul", Json::array({username_of(a)}), "Un groupe compte de 2 à 1000 membres.", true},
      {"Personne", Json::array(), "Un groupe compte de 2 à 1000 membres.", false},
      {"Inconnu", Json::array({"personne.ici"}), "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service().clear_requests();
    auto r = a.invoke("create_group", {{"name", c.name}, {"members", c.members}});
    // The text for an unknown username is not fixed here, so this row is checked apart: it must
    // fail without registering a group.
    if (c.name == "Inconnu") {
      EXPECT_FALSE(r.ok);
      EXPECT_TRUE(service().requests_to("POST", "/v1/groups").empty());
      continue;
    }
    EXPECT_EQ(r.message(), c.message) << r.value;
    EXPECT_EQ(!service().requests().empty(), c.asks);
    if (!c.message.empty()) {
      EXPECT_TRUE(service().requests_to("POST", "/v1/groups").empty());
    }
  }

  // Entries that differ by at-signs and white space are one account; empty ones are skipped
  // without a lookup.
  service().clear_requests();
  // Stripped of at-signs and spaces, the four entries become Bob twice and nothing twice. Both of
  // Bob's are looked up, hence two requests, and the two equal accounts are then merged into one
  // member.
  auto one = a.invoke("create_group", {{"name", "Deux"}, {"members", {"@@" + bob, " " + bob + " ", "@", ""}}});
  ASSERT_TRUE(one.ok) << one.value;
  std::size_t lookups = 0;
  for (const auto& r : service().requests()) {
    const std::string target = r["target"];
    // The prefix is 10 characters long, so the search starts right behind it: a lookup has no
    // further slash, while a key claim such as /v1/users/x/keys/claim does.
    if (target.starts_with("/v1/users/") && target.find('/', 10) == std::string::npos) ++lookups;
  }
  EXPECT_EQ(lookups, 2u);
  EXPECT_EQ(service().requests_to("GET", "/v1/users/" + bob).size(), 2u);
  EXPECT_EQ(Json::parse(only_body("POST", "/v1/groups"))["member_account_ids"], Json::array({b.account_id()}));

  // 1,000 others: the count text, with neither a claim nor a registration.
  Json many = Json::array();
  // With the creator these make 1001, one above the limit. The accounts are made through the
  // service's test route, with no client behind them.
  for (int i = 0; i < 1000; ++i) {
    const std::string account = "acct" + std::to_string(i) + fresh_username("m");
    call_service("POST", "/_test/accounts", {{"account_id", account}, {"username", account}});
    many.push_back(account);
  }
  service().clear_requests();
  auto crowd = a.invoke("create_group", {{"name", "Foule"}, {"members", many}});
  EXPECT_EQ(crowd.message(), "Un groupe compte de 2 à 1000 membres.");
  // Lookups are allowed here. Claims are not, since they would use up key packages of every
  // account for a group that cannot exist.
  for (const auto& r : service().requests()) {
    EXPECT_FALSE(r["target"].get<std::string>().ends_with("/keys/claim"));
    EXPECT_NE(r["target"], "/v1/groups");
  }

  // A member without key packages is named, and nothing is registered.
  Client& c = registered("carol");
  // Uses up Carol's key packages with Bob's token, until a claim fails or comes back empty.
  for (int i = 0; i < 100; ++i) {
    auto [status, claimed] = call_service("POST", "/v1/users/" + c.account_id() + "/keys/claim", nullptr,
                                          b.access_token());
    if (status != 200 || claimed["key_packages"].empty()) break;
  }
  service().clear_requests();
  // Bob is ready and Carol is not, so the message must pick out Carol; it names her by account
  // identifier although the command was given a username.
  auto unready = a.invoke("create_group", {{"name", "Sans clés"}, {"members", {bob, username_of(c)}}});
  EXPECT_EQ(unready.message(), "Le compte " + c.account_id() + " n'a pas encore d'appareil prêt pour le chiffrement.");
  EXPECT_TRUE(service().requests_to("POST", "/v1/groups").empty());

  // A refused registration: no conversation, the group stays in the MLS state.
  const std::size_t listed_before = call_service("GET", "/v1/conversations", nullptr, a.access_token()).second.size();
  // Both counts are taken before the refusal, because the groups created earlier in this test are
  // included in them.
  const std::size_t groups_before = group_count(a);
  service().script({{"method", "POST"}, {"path", "/v1/groups"}, {"status", 403},
                    {"body", R"({"code":"forbidden","message":"Pas de groupe."})"}});
  auto refused = a.invoke("create_group", {{"name", "Refusé"}, {"members", {bob}}});
  EXPECT_EQ(refused.message(), "Pas de groupe.");
  EXPECT_EQ(call_service("GET", "/v1/conversations", nullptr, a.access_token()).second.size(), listed_before);
  // The MLS group is made locally before the service is asked, and a refusal does not take it
  // back: one group more, with no conversation to go with it.
  EXPECT_EQ(group_count(a), groups_before + 1);
}

TEST_F(Groups, AddAndRemoveEdgeCases) {
  Client& a = registered("alice");
  Client& b = registered("bob");
  Client& c = registered("carol");
  const Uuid id = create(a, "Bord", {&b});
  const std::string ids = id.to_string();
  const Bytes group = group_of(a, ids);
  const std::string commit_path = "/v1/conversations/" + ids + "/commit";

  service().clear_requests();
  // All three entries are empty once stripped, so the command stops before its first request.
  auto nobody = a.invoke("group_add_members", {{"id", ids}, {"members", {"", " @ ", "@@"}}});
  EXPECT_EQ(nobody.message(), "Indique au moins un pseudo.");
  EXPECT_TRUE(service().requests().empty());

  // A refused commit keeps the epoch, and the same command then succeeds.
  service().script({{"method", "POST"}, {"path", commit_path}, {"status", 409},
                    {"body", R"({"code":"conflict","message":"Époque dépassée."})"}});
  auto refused = a.invoke("group_add_members", {{"id", ids}, {"members", {username_of(c)}}});
  EXPECT_EQ(refused.message(), "Époque dépassée.");
  EXPECT_EQ(local_epoch(a, group), 1u);
  // The scripted 409 was used up by the first attempt, so this one reaches the real route: the
  // epoch stays 1 after the refusal and becomes 2 here.
  call(a, "group_add_members", {{"id", ids}, {"members", {username_of(c)}}});
  EXPECT_EQ(local_epoch(a, group), 2u);
  EXPECT_EQ(service_epoch(a, id), 2);

  // An upper-case account identifier matches nobody: success without a commit.
  std::string upper = b.account_id();
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Guards the case itself: an identifier without letters would come out unchanged, and the
  // command below would really remove Bob.
  ASSERT_NE(upper, b.account_id());
  service().clear_requests();
  call(a, "group_remove_member", {{"id", ids}, {"accountId", upper}});
  EXPECT_TRUE(commits_sent().empty());
  EXPECT_EQ(local_epoch(a, group), 2u);

  // Leaving a conversation the store does not hold.
  Bytes filed_group;
  // The group is filed on the service without entering Bob's store, so leaving has to work from
  // the identifier alone.
  const Uuid filed = file_group(b, filed_group);
  call(b, "group_leave", {{"id", filed.to_string()}});
  EXPECT_TRUE(listed(b, filed.to_string()).is_null());
}

TEST_F(Groups, AGroupWithoutANameGetsNoInformationAndItsNewEpochIsOnDisk) {
  Client& a = registered("alice");
  Client& b = registered("bob");
  Bytes group;
  const Uuid id = file_group(a, group);
  // The starting epoch is read rather than assumed, so the checks below hold for whatever epoch
  // the fixture files the group in.
  const std::uint64_t before = local_epoch(a, group);
  service().clear_requests();
  call(a, "group_add_members", {{"id", id.to_string()}, {"members", {username_of(b)}}});
  // Group information travels as a delivery. With no name there is none to send, and the commit is
  // the only thing that goes out.
  EXPECT_TRUE(service().requests_to("POST", "/v1/deliver").empty());
  EXPECT_EQ(service_epoch(a, id), static_cast<std::int64_t>(before + 1));
  Client& again = restart(a);
  // The restarted client gets a command first, so that its state is loaded by the time the epoch
  // is read. The value then comes from disk, not from the memory of the earlier client.
  ASSERT_TRUE(again.invoke("auth_state").ok);
  EXPECT_EQ(local_epoch(again, group), before + 1);
}

TEST_F(Groups, UpdatingTheInformationKeepsTheImageAndChecksTheDescription) {
  Client& a = registered("alice");
  Client& b = registered("bob");
  const Uuid id = create(a, "Images", {&b});
  const std::string ids = id.to_string();
  call(a, "group_update_info", {{"id", ids}, {"name", "Images"}, {"description", "ancienne"}});
  // A made-up reference with no blob behind it: this test follows the reference through the
  // information and does not open the image.
  core::BlobRef avatar{Uuid::v4(system_random()), Bytes(32, 7), Bytes(32, 9), 1234};
  {
    auto held = a.core().local_state.try_lock();
    (**held)->store.conversations.at(id).group->avatar = avatar;
  }
  call(a, "group_update_info", {{"id", ids}, {"name", " Images 2 "}, {"description", "   "}});
  const auto* mine = stored(a, id);
  ASSERT_TRUE(mine && mine->group);
  EXPECT_EQ(mine->group->name, "Images 2");
  EXPECT_FALSE(mine->group->description.has_value()) << "a blank description removes the old one";
  // The command takes no image, so it has to carry over the one in the store. Leaving it out would
  // erase the image for the members who receive the new information.
  EXPECT_EQ(mine->group->avatar, avatar);
  sync(b);
  const auto* theirs = stored(b, id);
  ASSERT_TRUE(theirs && theirs->group);
  EXPECT_EQ(theirs->group->avatar, avatar);
  EXPECT_FALSE(theirs->group->description.has_value());

  auto too_long = a.invoke("group_update_info", {{"id", ids}, {"name", "Images"}, {"description", std::string(501, 'd')}});
  EXPECT_EQ(too_long.message(), "message invalide");
  auto blank = a.invoke("group_update_info", {{"id", ids}, {"name", "  "}});
  EXPECT_EQ(blank.message(), "Nom de groupe invalide (1 à 64 caractères).");

  // The secure store sealed while both wait for the local state, past the gate (they run on a
  // context of the test's own, which stops once they wait): the information would be built
  // without the image, so the command refuses instead, and group_meta gives the default.
  ASSERT_TRUE(a.store().enable_lock("123456", 0));
  service().clear_requests();
  boost::asio::io_context own;
  std::future<CommandResult<void>> updating;
  std::future<CommandResult<core::GroupMeta>> reading;
  {
    // Holding the local state makes both coroutines stop at the same point, past the check at the
    // gate and before they read the group.
    auto held = a.core().local_state.try_lock();
    ASSERT_TRUE(held);
    updating = boost::asio::co_spawn(own, groups::update_info(a.core(), id, "Sans image", std::nullopt),
                                     boost::asio::use_future);
    reading = boost::asio::co_spawn(own, a.core().group_meta(id), boost::asio::use_future);
    // poll runs what is ready and returns without waiting, so both coroutines advance to the held
    // lock on this very thread.
    own.poll();
    // Proves that both are still waiting. Had one finished already, sealing the store now would
    // test nothing.
    ASSERT_EQ(updating.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The store is sealed before the scope releases the local state, so the coroutines wake to a
    // sealed store.
    a.store().lock();
  }
  // Resumes both coroutines and returns when they are done, so the get calls below do not block.
  own.run();
  auto sealed = updating.get();
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().code, "locked");
  EXPECT_TRUE(service().requests_to("POST", "/v1/deliver").empty());
  auto meta = reading.get();
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(*meta, core::GroupMeta{});
}

}  // namespace
}  // namespace quorvelle::app::testing

namespace quorvelle::app::testing {
namespace {

TEST_F(Groups, TheGroupImageTravelsSealedAndKeepsTheNameAndDescription) {
  Client& a = registered("alice");
  Client& b = registered("bob");
  const Uuid id = create(a, "Photos", {&b});
  const std::string ids = id.to_string();
  call(a, "group_update_info", {{"id", ids}, {"name", "Photos"}, {"description", "les vacances"}});
  sync(b);

  const Bytes picture = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5};
  service().clear_requests();
  // Any standard form of the identifier names the group.
  std::string braced = "{" + ids + "}";
  // Upper case and braces at once, which the header must accept. The role and removal commands
  // differ: there an upper-case account identifier matches nobody.
  for (auto& ch : braced) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto set = a.invoke_raw("set_group_image", picture, {{"x-conv", braced}});
  ASSERT_TRUE(set.ok) << set.value;
  auto uploads = service().requests_to("POST", "/v1/blobs");
  ASSERT_EQ(uploads.size(), 1u);
  // The log is searched by path alone, while the target keeps the query, so the kind of the blob
  // is checked here.
  EXPECT_EQ(uploads[0]["target"], "/v1/blobs?kind=profile");
  // The text is the hexadecimal form of the picture's first eight bytes; finding it in the upload
  // would mean the image left the client in the clear.
  EXPECT_EQ(uploads[0]["body_hex"].get<std::string>().find("89504e4701020304"), std::string::npos) << "uploaded sealed";

  sync(b);
  for (Client* c : {&a, &b}) {
    const auto* conv = stored(*c, id);
    ASSERT_TRUE(conv && conv->group);
    EXPECT_EQ(conv->group->name, "Photos");
    EXPECT_EQ(conv->group->description, std::optional<std::string>("les vacances"));
    ASSERT_TRUE(conv->group->avatar);
    auto image = c->invoke("group_image", {{"id", ids}});
    ASSERT_TRUE(image.ok) << image.value;
    // Getting the same bytes back on both clients shows that the information Bob received was
    // enough to fetch and open the sealed blob.
    EXPECT_EQ(image.bytes, picture);
  }

  // An empty body removes the image; the name and description stay.
  ASSERT_TRUE(a.invoke_raw("set_group_image", {}, {{"x-conv", ids}}).ok);
  sync(b);
  EXPECT_FALSE(stored(b, id)->group->avatar.has_value());
  EXPECT_EQ(stored(b, id)->group->description, std::optional<std::string>("les vacances"));
  EXPECT_TRUE(b.invoke("group_image", {{"id", ids}}).bytes.empty());

  // Not a group here, or an image whose blob is gone: empty bytes, no error.
  const Uuid elsewhere = Uuid::v4(system_random());
  auto none = a.invoke("group_image", {{"id", elsewhere.to_string()}});
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(none.bytes.empty());
}

TEST_F(Groups, GroupImageRefusals) {
  Client& a = registered("alice");
  Client& b = registered("bob");
  const Uuid id = create(a, "Photos", {&b});
  Bytes unnamed_group;
  const Uuid unnamed = file_group(a, unnamed_group);
  // The limit is 8,388,608 bytes and is itself allowed; the second body is a single byte longer,
  // so the two rows sit on either side of the boundary.
  const Bytes limit(8 * 1024 * 1024, 0x5a);
  Bytes over = limit;
  over.push_back(0);
  struct Case {
    const char* what;
    Bytes body;
    Headers headers;
    const char* message;  // empty: accepted
  };
  // The row with a line feed after a valid identifier shows that the header is not trimmed before
  // it is read. The last row needs a group that the service lists but that has no name in Alice's
  // store.
  const std::vector<Case> cases = {
      {"no header", {1, 2}, {}, "Groupe inconnu."},
      {"not an identifier", {1, 2}, {{"x-conv", "groupe"}}, "Groupe inconnu."},
      {"a control character", {1, 2}, {{"x-conv", id.to_string() + "\n"}}, "Groupe inconnu."},
      {"over 8 MiB", over, {{"x-conv", id.to_string()}}, "Image trop volumineuse."},
      {"exactly 8 MiB", limit, {{"x-conv", id.to_string()}}, ""},
      {"a group without a name", {1, 2}, {{"x-conv", unnamed.to_string()}}, "Le groupe n'a pas encore de nom."},
  };
  for (const auto& c : cases) {
    service().clear_requests();
    auto r = a.invoke_raw("set_group_image", c.body, c.headers);
    // The message is a plain pointer, so its first character is tested; comparing it with an empty
    // literal would compare addresses.
    if (*c.message == '\0') {
      EXPECT_TRUE(r.ok) << c.what << ": " << r.value;
    } else {
      EXPECT_EQ(r.message(), c.message) << c.what;
      // A refusal must come before the upload, or a blob that no group refers to would stay on the
      // service.
      EXPECT_TRUE(service().requests_to("POST", "/v1/blobs").empty()) << c.what;
      EXPECT_TRUE(service().requests_to("POST", "/v1/deliver").empty()) << c.what;
    }
  }
  // The image command takes raw bytes with the group in a header; the same name called with a JSON
  // payload has to fail.
  auto json_payload = a.invoke("set_group_image", {{"id", id.to_string()}});
  EXPECT_FALSE(json_payload.ok);
}

}  // namespace
}  // namespace quorvelle::app::testing
