// The own-device check: a device adds its account's devices that a group lacks, at most once
// every 300 seconds of its clock.
#include "delivery_fixture.hpp"

#include "chat/conversation_cache.hpp"
#include "chat/own_devices.hpp"

namespace quorvelle::app::testing {
namespace {

constexpr std::int64_t kStart = 1'800'000'000;

class OwnDevices : public DeliveryTest {
 public:
  ManualClock clock{kStart};
  Core::Options with_clock() {
    Core::Options o;
    o.clock = &clock;
    return o;
  }
  void check(Client& c) { core::block_on(runtime(), add_missing_own_devices(c.core(), c.account_id())); }
  void cache_conversations(Client& c) { ASSERT_TRUE(core::block_on(runtime(), refresh_conversations(c.core()))); }
  std::size_t directory_requests(Client& c) { return service().requests_to("GET", "/v1/users/" + c.account_id() + "/keys").size(); }
  std::size_t claims(Client& c) { return service().requests_to("POST", "/v1/users/" + c.account_id() + "/keys/claim").size(); }
};

TEST_F(OwnDevices, RunsAtMostEveryFiveMinutesOfTheClock) {
  Client& alice = registered("alice", with_clock());
  Bytes group;
  file_group(alice, group);
  cache_conversations(alice);
  struct Step {
    std::int64_t at;
    std::size_t directory_requests;  // in all, from the start
  };
  // First run; not 10 s later; again at +300 s; a clock set back waits until it passes the
  // stored time again.
  const std::vector<Step> steps = {{kStart, 1}, {kStart + 10, 1}, {kStart + 300, 2}, {kStart + 100, 2},
                                   {kStart + 599, 2}, {kStart + 600, 3}};
  service().clear_requests();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at - kStart);
    clock.set_unix(s.at);
    check(alice);
    EXPECT_EQ(directory_requests(alice), s.directory_requests);
    EXPECT_EQ(claims(alice), 0u) << "one device, in every group: nothing to claim";
  }
}

TEST_F(OwnDevices, ANewlyLinkedDeviceIsAddedToEachGroupLackingIt) {
  Client& alice = registered("alice", with_clock());
  Client& bob = registered("bob");
  Bytes group;
  Uuid conversation = file_group(alice, group);
  ASSERT_TRUE(add(alice, group, conversation, {&bob}));
  EXPECT_EQ(join_from_inbox(bob), 1u);
  // A second group that already has every device of Alice's account at the time of the link
  // check is left alone; a conversation whose group Alice does not hold costs nothing.
  Json foreign{{"kind", "group"}, {"mls_group_id", base64url_encode(Bytes(16, 0x55))}, {"epoch", 3},
               {"members", Json::array({{{"account_id", alice.account_id()}}})}};
  ASSERT_EQ(call_service("POST", "/_test/conversations", foreign).first, 200u);

  Client& alice2 = linked_device(alice);
  cache_conversations(alice);
  service().clear_requests();
  check(alice);
  EXPECT_TRUE(commits_sent().empty()) << "approving the link brought the check to 10 s later, not now";
  clock.advance_seconds(10);
  check(alice);
  EXPECT_EQ(claims(alice), 1u);
  auto sent = commits_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["change"], (Json{{"type", "add_my_devices"}}));
  EXPECT_EQ(sent[0]["welcome_devices"], Json::array({alice2.core().secure_store().get(entry::device)->view()}));
  EXPECT_EQ(join_from_inbox(alice2), 1u);
  EXPECT_TRUE(texts_from_inbox(bob).empty()) << "Bob's inbox held the commit only";
  auto sent_by_bob = send_text(bob, conversation, "pour tous les appareils d'Alice");
  ASSERT_TRUE(sent_by_bob) << sent_by_bob.error().message;
  EXPECT_EQ(texts_from_inbox(alice2), std::vector<std::string>{"pour tous les appareils d'Alice"});

  // Every group complete now: one directory request, no claim, no commit.
  clock.advance_seconds(300);
  service().clear_requests();
  check(alice);
  EXPECT_EQ(directory_requests(alice), 1u);
  EXPECT_EQ(claims(alice), 0u);
  EXPECT_TRUE(commits_sent().empty());
}

TEST_F(OwnDevices, NoStateNoRequestBeyondTheDirectory) {
  Client& alice = registered("alice", with_clock());
  Bytes group;
  file_group(alice, group);
  linked_device(alice);
  clock.advance_seconds(10);
  cache_conversations(alice);
  { **alice.core().mls_state.try_lock() = std::nullopt; }
  service().clear_requests();
  check(alice);
  EXPECT_EQ(directory_requests(alice), 1u);
  EXPECT_EQ(claims(alice), 0u);
  EXPECT_TRUE(commits_sent().empty());
}

}  // namespace
}  // namespace quorvelle::app::testing
