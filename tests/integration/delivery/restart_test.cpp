// A device killed while the service holds the answer to a request whose route already ran: the
// delivery or the commit took effect at the service, and the device started again on the same
// data directory and credential entries goes on from there.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "delivery_fixture.hpp"
#include "quorvelle/testsupport/child_process.hpp"

namespace quorvelle::app::testing {
namespace {

// What the child is told through its environment.
constexpr const char* kChildVar = "QV_DELIVERY_CHILD";

class KilledMidRequest : public DeliveryTest {
 public:
  // The credential entries of `c`, for a child process to start from.
  static Json entries_of(Client& c) {
    Json out = Json::object();
    for (auto name : kSecretEntries)
      if (auto v = c.store().get(name)) out[std::string(name)] = std::string(v->view());
    return out;
  }
  // Runs this test again as a child that acts as `c` and does `what`; kills it once the service
  // holds the answer of `path` after its route ran.
  void run_child_and_kill(const std::string& test, Client& c, const std::string& path, const Json& details) {
    const auto file = c.data_dir().parent_path() / (c.data_dir().filename().string() + "-child.json");
    {
      std::ofstream out(file);
      out << Json{{"url", service().base_url()}, {"data_dir", c.data_dir().string()}, {"entries", entries_of(c)},
                  {"details", details}}
                 .dump();
    }
    service().clear_requests();
    service().script({{"method", "POST"}, {"path", path}, {"after_route", true}, {"hold", true}});
    pid_t child = testsupport::spawn_self(test, {std::string(kChildVar) + "=" + file.string()});
    ASSERT_GT(child, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (service().requests_to("POST", path).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(service().requests_to("POST", path).empty()) << "the child never sent its request";
    // The route has run by the time its request is logged; the answer is held.
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    service().call("POST", "/_test/release");
    service().clear_scripts();
  }

  // The child's side: a client on the parent's service, data directory and entries.
  struct ChildSetup {
    std::unique_ptr<Client> client;
    Json details;
  };
  static ChildSetup child_client(const char* file) {
    std::ifstream in(file);
    Json setup = Json::parse(in);
    Core::Options options;
    Json entries = setup["entries"];
    options.backend = [entries](const std::string&) {
      auto backend = std::make_unique<MemoryBackend>();
      for (const auto& [name, value] : entries.items()) backend->put_raw(name, value.get<std::string>());
      return backend;
    };
    auto client = std::make_unique<Client>(runtime(), setup["url"].get<std::string>(),
                                           setup["data_dir"].get<std::string>(), std::move(options));
    EXPECT_TRUE(client->invoke("auth_state").ok);
    return {std::move(client), setup["details"]};
  }

  Pair talking() {
    Pair t = alice_and_bob();
    EXPECT_TRUE(send_text(*t.alice, t.conversation, "avant"));
    EXPECT_EQ(texts_from_inbox(*t.bob), std::vector<std::string>{"avant"});
    return t;
  }
};

TEST_F(KilledMidRequest, AfterADeliveryTheNextMessageStillOpens) {
  if (const char* file = std::getenv(kChildVar)) {
    auto child = child_client(file);
    auto conversation = *Uuid::parse(child.details["conversation"].get<std::string>());
    auto sent = send_text(*child.client, conversation, "pendant");  // killed while waiting
    (void)sent;
    std::_Exit(3);
  }
  auto t = talking();
  run_child_and_kill("KilledMidRequest.AfterADeliveryTheNextMessageStillOpens", *t.alice, "/v1/deliver",
                     {{"conversation", t.conversation.to_string()}});
  Client& again = restart(*t.alice);
  ASSERT_TRUE(again.invoke("auth_state").ok);
  auto after = send_text(again, t.conversation, "après");
  ASSERT_TRUE(after) << after.error().message;
  // The delivery that went out before the kill and the one after it both open: the second was
  // not sealed with the generation the first had used.
  EXPECT_EQ(texts_from_inbox(*t.bob), (std::vector<std::string>{"pendant", "après"}));
}

TEST_F(KilledMidRequest, AfterACommitTheGroupGoesOnAtTheNewEpoch) {
  if (const char* file = std::getenv(kChildVar)) {
    auto child = child_client(file);
    std::vector<std::string> ids{child.details["carol"].get<std::string>()};
    Bytes group = base64url_decode(child.details["group"].get<std::string>()).value();
    Uuid conversation = *Uuid::parse(child.details["conversation"].get<std::string>());
    auto added = add_accounts(*child.client, group, conversation, ids);
    (void)added;  // killed while waiting
    std::_Exit(3);
  }
  auto t = talking();
  Client& carol = registered("carol");
  run_child_and_kill("KilledMidRequest.AfterACommitTheGroupGoesOnAtTheNewEpoch", *t.alice,
                     "/v1/conversations/" + t.conversation.to_string() + "/commit",
                     {{"conversation", t.conversation.to_string()},
                      {"group", base64url_encode(t.group)},
                      {"carol", carol.account_id()}});
  EXPECT_EQ(service_epoch(*t.bob, t.conversation), 2);
  EXPECT_TRUE(texts_from_inbox(*t.bob).empty()) << "Bob's inbox held the commit";
  EXPECT_EQ(join_from_inbox(carol), 1u);

  Client& again = restart(*t.alice);
  ASSERT_TRUE(again.invoke("auth_state").ok);
  auto after = send_text(again, t.conversation, "à la nouvelle époque");
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(local_epoch(again, t.group), 2u);
  EXPECT_EQ(texts_from_inbox(*t.bob), std::vector<std::string>{"à la nouvelle époque"});
  EXPECT_EQ(texts_from_inbox(carol), std::vector<std::string>{"à la nouvelle époque"});
}

TEST_F(KilledMidRequest, AfterARegistrationTheConversationIsFoundAndTalks) {
  if (const char* file = std::getenv(kChildVar)) {
    auto child = child_client(file);
    auto started = child.client->invoke("start_conversation", {{"identifier", child.details["bob"]}});  // killed
    (void)started;
    std::_Exit(3);
  }
  Client& alice = registered("alice");
  Client& bob = registered("bob");
  run_child_and_kill("KilledMidRequest.AfterARegistrationTheConversationIsFoundAndTalks", alice, "/v1/conversations",
                     {{"bob", username_of(bob)}});
  auto listed = call_service("GET", "/v1/conversations", nullptr, bob.access_token()).second;
  ASSERT_EQ(listed.size(), 1u) << "the service registered it";
  const std::string registered_id = listed[0]["id"];
  EXPECT_EQ(join_from_inbox(bob), 1u);

  Client& again = restart(alice);
  ASSERT_TRUE(again.invoke("auth_state").ok);
  auto found = again.invoke("start_conversation", {{"identifier", username_of(bob)}});
  ASSERT_TRUE(found.ok) << found.value;
  EXPECT_EQ(found.value, registered_id);
  auto sent = again.invoke("send_message", {{"id", registered_id}, {"body", "le groupe a survécu"}});
  ASSERT_TRUE(sent.ok) << sent.value;
  EXPECT_EQ(texts_from_inbox(bob), std::vector<std::string>{"le groupe a survécu"});
}

TEST_F(KilledMidRequest, AfterAnAcknowledgementEveryMessageIsThereOnce) {
  if (const char* file = std::getenv(kChildVar)) {
    auto child = child_client(file);
    auto synced = child.client->invoke("sync_messages");  // killed while the answer is held
    (void)synced;
    std::_Exit(3);
  }
  auto t = talking();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(send_text(*t.alice, t.conversation, "m" + std::to_string(i)));
  // Bob's device as the child sees it: its state file written, its store loaded from disk.
  ASSERT_TRUE(t.bob->core().persist_mls_state(**t.bob->core().mls_state.try_lock()));
  run_child_and_kill("KilledMidRequest.AfterAnAcknowledgementEveryMessageIsThereOnce", *t.bob, "/v1/inbox/ack", {});
  Client& again = restart(*t.bob);
  ASSERT_TRUE(again.invoke("auth_state").ok);
  auto synced = again.invoke("sync_messages");
  ASSERT_TRUE(synced.ok) << synced.value;
  ASSERT_TRUE(send_text(*t.alice, t.conversation, "après"));
  ASSERT_TRUE(again.invoke("sync_messages").ok);
  auto held = again.core().local_state.try_lock();
  ASSERT_TRUE(held && **held);
  std::vector<std::string> bodies;
  for (const auto& m : (**held)->store.conversations.at(t.conversation).messages) bodies.push_back(m.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"m0", "m1", "m2", "après"}));
}

// Killed with the answer of the group's registration held, or later with that of its first
// message (the name): either way the restarted device holds the group the service registered and
// talks in it.
TEST_F(KilledMidRequest, AfterAGroupRegistrationTheGroupIsStillHeld) {
  if (const char* file = std::getenv(kChildVar)) {
    auto child = child_client(file);
    auto created = child.client->invoke("create_group", {{"name", "Survivants"}, {"members", {child.details["bob"]}}});
    (void)created;  // killed while waiting
    std::_Exit(3);
  }
  for (const std::string path : {"/v1/groups", "/v1/deliver"}) {
    SCOPED_TRACE(path);
    Client& alice = registered("alice");
    Client& bob = registered("bob");
    run_child_and_kill("KilledMidRequest.AfterAGroupRegistrationTheGroupIsStillHeld", alice, path,
                       {{"bob", username_of(bob)}});
    auto listed = call_service("GET", "/v1/conversations", nullptr, bob.access_token()).second;
    ASSERT_EQ(listed.size(), 1u) << "the service registered it";
    ASSERT_EQ(listed[0]["kind"], "group");
    const std::string id = listed[0]["id"];

    Client& again = restart(alice);
    ASSERT_TRUE(again.invoke("auth_state").ok);
    auto sent = again.invoke("send_message", {{"id", id}, {"body", "le groupe a survécu"}});
    ASSERT_TRUE(sent.ok) << sent.value;
    EXPECT_EQ(texts_from_inbox(bob), std::vector<std::string>{"le groupe a survécu"});
  }
}

// The same for a private channel: killed with the answer of its registration held, or with that
// of its first message.
TEST_F(KilledMidRequest, AfterAPrivateChannelRegistrationTheChannelIsStillHeld) {
  if (const char* file = std::getenv(kChildVar)) {
    auto child = child_client(file);
    auto created = child.client->invoke("private_channel_create", {{"id", child.details["community"]},
                                                                   {"name", "Survivants"},
                                                                   {"members", {child.details["bob"]}}});
    (void)created;  // killed while waiting
    std::_Exit(3);
  }
  for (const bool registration : {true, false}) {
    SCOPED_TRACE(registration ? "registration" : "first message");
    Client& alice = registered("alice");
    Client& bob = registered("bob");
    auto made = alice.invoke("community_create", {{"name", "Abri"}, {"isPublic", true}});
    ASSERT_TRUE(made.ok) << made.value;
    const std::string community = made.value["id"];
    ASSERT_TRUE(bob.invoke("community_join", {{"id", community}}).ok);
    const std::string path = registration ? "/v1/communities/" + community + "/private-channels" : "/v1/deliver";
    run_child_and_kill("KilledMidRequest.AfterAPrivateChannelRegistrationTheChannelIsStillHeld", alice, path,
                       {{"community", community}, {"bob", username_of(bob)}});
    auto listed = call_service("GET", "/v1/conversations", nullptr, bob.access_token()).second;
    ASSERT_EQ(listed.size(), 1u) << "the service registered it";
    const std::string id = listed[0]["id"];

    Client& again = restart(alice);
    ASSERT_TRUE(again.invoke("auth_state").ok);
    auto sent = again.invoke("send_message", {{"id", id}, {"body", "le salon a survécu"}});
    ASSERT_TRUE(sent.ok) << sent.value;
    EXPECT_EQ(texts_from_inbox(bob), std::vector<std::string>{"le salon a survécu"});
  }
}

}  // namespace
}  // namespace quorvelle::app::testing
