// Inbox synchronisation between clients, every call through the bridge: each batch is opened,
// applied and written before it is acknowledged.
#include "delivery_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "quorvelle/core/localstore/local_files.hpp"
#include "secure/secure_store.hpp"

namespace quorvelle::app::testing {
namespace {

// Runs sync_messages on real clients and checks the conversation ids it returns, the bodies in the
// local store and the requests the service logged. A test usually opens a conversation with
// direct(), sends with say() and pulls with sync(). sync() expects success, so the tests of a
// failing synchronisation invoke the command themselves. The log, the scripted replies and the
// batch size are held by the service, not by a client: tests clear the log just before the call
// they measure, and TearDown puts the batch size back.
class Sync : public DeliveryTest {
 public:
  // Points to clients it does not own. The id stays in the text form the bridge uses and is parsed
  // only for calls into the core.
  struct Direct {
    Client* alice;
    Client* bob;
    std::string id;
  };
  // Alice opens the conversation and Bob has not synchronised yet, so his welcome still waits in
  // his inbox. His first sync therefore returns the id even when no message was sent. EXPECT is
  // used because ASSERT cannot stand in a function that returns a value.
  Direct direct() {
    Direct d{&registered("alice"), &registered("bob"), {}};
    auto started = d.alice->invoke("start_conversation", {{"identifier", username_of(*d.bob)}});
    EXPECT_TRUE(started.ok) << started.value;
    d.id = started.value.get<std::string>();
    return d;
  }
  static Json sync(Client& c) {
    auto r = c.invoke("sync_messages");
    EXPECT_TRUE(r.ok) << r.value;
    return r.value;
  }
  static void say(Client& c, const std::string& id, const std::string& body) {
    auto r = c.invoke("send_message", {{"id", id}, {"body", body}});
    EXPECT_TRUE(r.ok) << r.value;
  }
  // Reads the store in memory without waiting for its lock. An empty list can mean a taken lock,
  // no loaded state, an unknown conversation or no messages.
  static std::vector<std::string> bodies(Client& c, const std::string& id) {
    std::vector<std::string> out;
    auto held = c.core().local_state.try_lock();
    if (!held || !**held) return out;
    auto it = (**held)->store.conversations.find(*Uuid::parse(id));
    if (it == (**held)->store.conversations.end()) return out;
    for (const auto& m : it->second.messages) out.push_back(m.body);
    return out;
  }
  // One number per acknowledgement, in the order received: how many ids it carried. {3, 2} means
  // two requests for five items.
  std::vector<std::size_t> acks() {
    std::vector<std::size_t> out;
    for (const auto& r : service().requests_to("POST", "/v1/inbox/ack"))
      out.push_back(Json::parse(r["body"].get<std::string>())["ids"].size());
    return out;
  }
  static void batch_size(std::size_t n) {
    // Integer division accepts any 2xx: 204 / 100 is 2.
    ASSERT_EQ(call_service("PUT", "/_test/inbox-batch", {{"size", n}}).first / 100, 2u);
  }
  void TearDown() override {
    // Put back before the base class takes the fixture down, or a small size could carry over to a
    // later test on the same service.
    batch_size(100);
    DeliveryTest::TearDown();
  }
};

TEST_F(Sync, WhatOneSendsTheOtherApplies) {
  auto d = direct();
  say(*d.alice, d.id, "bonjour");
  // The welcome and the message are handled in one call, yet the id is listed once.
  EXPECT_EQ(sync(*d.bob), Json::array({d.id}));
  EXPECT_EQ(bodies(*d.bob, d.id), std::vector<std::string>{"bonjour"});
  auto events = d.bob->app().take();
  // Joining raises no event of its own here; the single one is for the message.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "arrived");
  EXPECT_EQ(events[0].payload,
            Json::array({{{"conversation_id", d.id}, {"author", d.alice->account_id()}, {"body", "bonjour"},
                         {"attachment", nullptr}}}));
  say(*d.bob, d.id, "salut");
  EXPECT_EQ(sync(*d.alice), Json::array({d.id}));
  // Alice's own message was stored when she sent it, so her history holds both sides.
  EXPECT_EQ(bodies(*d.alice, d.id), (std::vector<std::string>{"bonjour", "salut"}));
}

TEST_F(Sync, BatchesRequestsAndReplies) {
  auto d = direct();
  ASSERT_EQ(sync(*d.bob), Json::array({d.id}));  // the welcome: joined
  // Throws away the events so far, so that the count after the five messages covers only those.
  d.bob->app().take();

  // An empty inbox: one GET, nothing else, [] and the state still written.
  const auto file = *core::e2ee_state_path(d.bob->data_dir(), d.bob->account_id());
  // With the old file gone, finding one after the sync proves that this sync wrote it.
  std::filesystem::remove(file);
  service().clear_requests();
  EXPECT_EQ(sync(*d.bob), Json::array());
  EXPECT_EQ(service().requests_to("GET", "/v1/inbox").size(), 1u);
  EXPECT_TRUE(service().requests_to("POST", "/v1/inbox/ack").empty());
  EXPECT_TRUE(std::filesystem::exists(file));

  // Five messages in batches of three: acknowledgements of 3 and 2, then an empty fetch; with a
  // filled cache and messages only, no listing.
  batch_size(3);
  for (int i = 0; i < 5; ++i) say(*d.alice, d.id, "message " + std::to_string(i));
  // Cleared after Alice's sends, so what is counted below comes from Bob's sync.
  service().clear_requests();
  EXPECT_EQ(sync(*d.bob), Json::array({d.id}));
  EXPECT_EQ(acks(), (std::vector<std::size_t>{3, 2}));
  // Only an empty fetch ends the loop, not a short batch: the second brings 2 of a possible 3, and
  // a third GET still follows.
  EXPECT_EQ(service().requests_to("GET", "/v1/inbox").size(), 3u);
  EXPECT_TRUE(service().requests_to("GET", "/v1/conversations").empty());
  EXPECT_EQ(bodies(*d.bob, d.id).size(), 5u);
  EXPECT_EQ(d.bob->app().take().size(), 1u) << "one \"arrived\" for the five";

  // A 401 on the fetch: one refresh, one repeat.
  service().script({{"method", "GET"}, {"path", "/v1/inbox"}, {"status", 401},
                    {"body", R"({"code":"unauthorized","message":"Jeton expiré."})"}});
  // Clears the log only; the scripted 401 stays queued for the next fetch.
  service().clear_requests();
  EXPECT_EQ(sync(*d.bob), Json::array());
  EXPECT_EQ(service().requests_to("POST", "/v1/auth/refresh").size(), 1u);
  // The refused fetch and its repeat make 2; the repeat finds the inbox empty, so no further one
  // follows. The lambda that lists the requests runs only if the check fails.
  EXPECT_EQ(service().requests_to("GET", "/v1/inbox").size(), 2u) << [&] {
    std::string all;
    for (const auto& r : service().requests()) all += r["method"].get<std::string>() + " " + r["target"].get<std::string>() + "\n";
    return all;
  }();

  // Typing and a ring (Bob has accepted, so it rings): their events, and neither conversation
  // touched.
  ASSERT_TRUE(d.bob->invoke("accept_conversation", {{"id", d.id}}).ok);
  ASSERT_TRUE(d.alice->invoke("send_typing", {{"id", d.id}, {"active", true}}).ok);
  core::content::Call ring;
  ring.call_id = d.alice->core().new_message_id();
  ring.action = core::call_action::Ring{Bytes(32, 9), false};
  ASSERT_TRUE(core::block_on(runtime(), d.alice->core().send_content(*Uuid::parse(d.id), ring)));
  EXPECT_EQ(sync(*d.bob), Json::array());
  auto events = d.bob->app().take();
  ASSERT_EQ(events.size(), 2u) << [&] {
    std::string all;
    for (const auto& e : events) all += e.name + " " + e.payload.dump() + "\n";
    return all;
  }();
  // Typing was sent first but the call is reported first: events do not follow the sending order
  // here.
  EXPECT_EQ(events[0].name, "call");
  EXPECT_EQ(events[1].name, "typing");
}

TEST_F(Sync, ThreeConversationsSortedWithoutRepeats) {
  Client& bob = registered("bob");
  std::vector<std::string> ids;
  for (const char* stem : {"alice", "carol", "dave"}) {
    Client& other = registered(stem);
    auto started = other.invoke("start_conversation", {{"identifier", username_of(bob)}});
    ASSERT_TRUE(started.ok);
    ids.push_back(started.value.get<std::string>());
    say(other, ids.back(), "un");
    // The size is read after the push, so the first two senders write twice and the third once:
    // five messages that must come down to three ids.
    if (ids.size() < 3) say(other, ids.back(), "deux");
  }
  // JSON arrays compare in order, so the answer itself must be sorted as text.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(sync(bob), Json(ids));
}

// Without an MLS state the command succeeds with an empty list before its first request. As
// nothing is fetched or acknowledged, the inbox stays as it was.
TEST_F(Sync, NoStateNoRequest) {
  Client& bob = registered("bob");
  { **bob.core().mls_state.try_lock() = std::nullopt; }
  service().clear_requests();
  EXPECT_EQ(sync(bob), Json::array());
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(Sync, AFailedAcknowledgementLeavesTheBatchToComeBackAndApplyOnce) {
  auto d = direct();
  ASSERT_EQ(sync(*d.bob), Json::array({d.id}));
  batch_size(2);
  // In batches of two, n0 and n1 are acknowledged normally, while n2 and n3 meet the 503 and stay
  // in the inbox.
  for (int i = 0; i < 4; ++i) say(*d.alice, d.id, "n" + std::to_string(i));
  // The second batch's acknowledgement fails: both batches are applied once in the end.
  service().script(Json::array({{{"method", "POST"}, {"path", "/v1/inbox/ack"}, {"after_route", true}},
                                {{"method", "POST"}, {"path", "/v1/inbox/ack"}, {"status", 503}, {"body", "{}"}}}));
  auto failed = d.bob->invoke("sync_messages");
  EXPECT_FALSE(failed.ok);
  // The kept batch comes back and opens to nothing: it was applied before its acknowledgement.
  EXPECT_EQ(sync(*d.bob), Json::array());
  // Four bodies and no repeats: n2 and n3 were stored although the command that applied them
  // reported an error.
  EXPECT_EQ(bodies(*d.bob, d.id), (std::vector<std::string>{"n0", "n1", "n2", "n3"}));
  say(*d.alice, d.id, "après");
  EXPECT_EQ(sync(*d.bob), Json::array({d.id}));
  EXPECT_EQ(bodies(*d.bob, d.id).back(), "après");
}

TEST_F(Sync, ALockMidSynchronisationAcknowledgesNothing) {
  auto d = direct();
  ASSERT_TRUE(d.bob->store().enable_lock("123456", 0));
  // Declared outside the block that holds the lock: the destructor of a std::async future waits
  // for its task, which cannot finish while the lock is held.
  std::future<Answer> syncing;
  {
    auto held = d.bob->core().local_state.try_lock();  // the apply waits here
    ASSERT_TRUE(held);
    // The async policy matters: a deferred task would start only at get(), and the loop below
    // would never see a fetch.
    syncing = std::async(std::launch::async, [&] { return d.bob->invoke("sync_messages"); });
    // Waits up to 200 × 10 ms, or 2 s, for the fetch to reach the service.
    for (int i = 0; i < 200 && service().requests_to("GET", "/v1/inbox").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The log shows only that the request arrived; this pause lets the client receive the batch
    // and reach the held lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Locks while the guard is still held, so the apply finds the store locked as soon as it can
    // go on.
    d.bob->store().lock();
  }
  service().clear_requests();
  auto answer = syncing.get();
  EXPECT_EQ(answer.code(), "locked");
  EXPECT_TRUE(service().requests_to("POST", "/v1/inbox/ack").empty());
  ASSERT_TRUE(d.bob->store().unlock("123456"));
  // No message was sent, so the batch is the welcome from direct(); it still applies after the
  // interrupted attempt.
  EXPECT_EQ(sync(*d.bob), Json::array({d.id})) << "the batch came back whole";
}

// An item that does not open, and one opened by another group than the one of the conversation
// it is filed under, are acknowledged and leave no trace.
TEST_F(Sync, UnopenableAndMisfiledItemsAreAcknowledgedAndDropped) {
  auto d = direct();
  ASSERT_EQ(sync(*d.bob), Json::array({d.id}));
  const std::string bob_device(d.bob->store().get(entry::device)->view());
  // Places an item straight in the inbox of Bob's device, under whichever conversation the test
  // names.
  auto put = [&](const std::string& conversation, const std::string& payload) {
    auto r = call_service("POST", "/_test/inbox",
                          {{"device_id", bob_device}, {"conversation_id", conversation}, {"kind", "message"},
                           {"payload", payload}});
    EXPECT_EQ(r.first, 200u) << r.second;
  };
  // A message of the direct conversation that the service files under a group with Bob in it.
  Json group{{"kind", "group"}, {"mls_group_id", base64url_encode(Bytes(16, 0x42))}, {"epoch", 1},
             {"members", Json::array({{{"account_id", d.alice->account_id()}}, {{"account_id", d.bob->account_id()}}})}};
  const std::string other = call_service("POST", "/_test/conversations", group).second["id"];
  // The scripted reply replaces the route, so Bob gets no regular copy. The sealed payload is then
  // taken from the request log and filed under the wrong conversation.
  service().script({{"method", "POST"}, {"path", "/v1/deliver"}, {"status", 204}, {"body", ""}});
  service().clear_requests();
  say(*d.alice, d.id, "mal classé");
  const std::string payload = Json::parse(service().requests_to("POST", "/v1/deliver")[0]["body"].get<std::string>())["payload"];
  put(other, payload);
  // Valid base64url, but the bytes inside are no MLS message.
  put(d.id, base64url_encode(as_bytes("pas un message")));
  service().clear_requests();
  EXPECT_EQ(sync(*d.bob), Json::array());
  // Both items go in one acknowledgement; left unacknowledged, they would come back at each sync.
  EXPECT_EQ(acks(), std::vector<std::size_t>{2});
  EXPECT_TRUE(bodies(*d.bob, d.id).empty());
  EXPECT_TRUE(bodies(*d.bob, other).empty());
  EXPECT_TRUE(d.bob->app().take().empty());
}

// A member who leaves is removed from the group by a device of an owner or admin; a plain
// member's device does nothing.
TEST_F(Sync, ADepartedMemberIsRemovedByAnAdministratorOnly) {
  Client& bob = registered("bob");
  Client& alice = registered("alice");
  Client& carol = registered("carol");
  Bytes group;
  Uuid conversation = file_group(bob, group);  // Bob owns it
  ASSERT_TRUE(add(bob, group, conversation, {&alice, &carol}));
  EXPECT_EQ(sync(alice), Json::array({conversation.to_string()}));
  EXPECT_EQ(sync(carol), Json::array({conversation.to_string()}));
  // Leaving is only recorded at the service; the MLS group keeps its three members until someone
  // commits the removal.
  ASSERT_EQ(call_service("POST", "/v1/conversations/" + conversation.to_string() + "/leave", nullptr,
                         alice.access_token()).first / 100, 2u);
  // Forgets the commit that added Alice and Carol, so only removals are counted.
  service().clear_requests();
  // Carol goes first, while the removal is still pending; after Bob's commit, her silence would
  // prove nothing about her role.
  sync(carol);  // a member: nothing to do
  EXPECT_TRUE(commits_sent().empty());
  sync(bob);
  auto sent = commits_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["change"], (Json{{"type", "remove_member"}, {"account_id", alice.account_id()}}));
  auto state = bob.core().mls_state.try_lock();
  // Three members less Alice leaves Bob and Carol. The stars go through the try_lock result, the
  // guard and the optional state.
  EXPECT_EQ((***state).group_members(group)->size(), 2u);
}

}  // namespace
}  // namespace quorvelle::app::testing
