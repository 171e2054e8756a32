// Notices between real clients: what one sends reaches the other through its notice socket and
// one synchronisation, and the service pushes to exactly the devices whose inboxes gained items.
#include "delivery_fixture.hpp"
#include "realtime_support.hpp"

namespace quorvelle::app::testing {
namespace {

class RealtimeDelivery : public DeliveryTest {
 public:
  // Starts the client's notice task and waits until its socket is open.
  static void listen(Client& c) {
    ASSERT_TRUE(c.invoke("start_realtime").ok);
    ASSERT_TRUE(eventually([&] { return open_sockets(service(), device_of(c)) == 1; }));
  }
  // Acts as the interface: synchronises on every "inbox" and nothing else, until "arrived".
  static std::vector<RecordingApp::Event> until_arrived(Client& c) {
    std::vector<RecordingApp::Event> seen;
    eventually([&] {
      for (auto& e : c.app().take()) {
        if (e.name == "inbox") {
          EXPECT_TRUE(c.invoke("sync_messages").ok);
        }
        seen.push_back(std::move(e));
      }
      return !seen.empty() && seen.back().name == "arrived";
    });
    return seen;
  }
  // The names of the events that reached the client before a marker sent to it now.
  static std::vector<std::string> names_until_marker(Client& c) {
    notify_device(service(), device_of(c), {{"frame", {{"type", "app"}}}});
    std::vector<std::string> names;
    eventually([&] {
      for (auto& e : c.app().take()) names.push_back(e.name);
      return !names.empty() && names.back() == "app-info";
    });
    if (!names.empty() && names.back() == "app-info") names.pop_back();
    return names;
  }
};

TEST_F(RealtimeDelivery, AMessageReachesTheOtherClientThroughItsSocket) {
  Client& alice = registered("alice");
  Client& bob = registered("bob");
  listen(bob);
  bob.app().take();
  auto started = alice.invoke("start_conversation", {{"identifier", username_of(bob)}});
  ASSERT_TRUE(started.ok) << started.value;
  auto said = alice.invoke("send_message", {{"id", started.value}, {"body", "bonjour"}});
  ASSERT_TRUE(said.ok) << said.value;
  std::size_t polls_before = requests_to("GET", "/v1/inbox");

  auto seen = until_arrived(bob);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().name, "inbox");
  ASSERT_EQ(seen.back().name, "arrived");
  EXPECT_EQ(seen.back().payload[0]["body"], "bonjour");
  EXPECT_EQ(seen.back().payload[0]["author"], alice.account_id());
  EXPECT_GT(requests_to("GET", "/v1/inbox"), polls_before) << "read only after the notice";
}

TEST_F(RealtimeDelivery, CommitsAndWelcomesReachExactlyTheDevicesTheyAreFiledFor) {
  Pair p = alice_and_bob();
  Client& carol = registered("carol");
  Client& dave = registered("dave");
  for (Client* c : {p.alice, p.bob, &carol, &dave}) listen(*c);
  for (Client* c : {p.alice, p.bob, &carol, &dave}) c->app().take();

  ASSERT_TRUE(add(*p.alice, p.group, p.conversation, {&carol}));
  EXPECT_EQ(names_until_marker(*p.bob), std::vector<std::string>{"inbox"}) << "the commit";
  EXPECT_EQ(names_until_marker(carol), std::vector<std::string>{"inbox"}) << "the welcome";
  EXPECT_EQ(names_until_marker(*p.alice), std::vector<std::string>{}) << "the committer's own device";
  EXPECT_EQ(names_until_marker(dave), std::vector<std::string>{}) << "not in the group";
  EXPECT_EQ(take_inbox(*p.alice).size(), 0u);
  EXPECT_EQ(take_inbox(dave).size(), 0u);
  EXPECT_EQ(take_inbox(*p.bob).size(), 1u);
  EXPECT_EQ(take_inbox(carol).size(), 1u);
}

}  // namespace
}  // namespace quorvelle::app::testing
