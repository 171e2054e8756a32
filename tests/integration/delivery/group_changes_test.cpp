// Group changes against the test service: claims, adds and removals as commits the service
// registers, and what happens to the local group when the answer is a refusal, lost, or unknown.
#include "delivery_fixture.hpp"

#include "quorvelle/core/keys/key_requests.hpp"

namespace quorvelle::app::testing {
namespace {

// Calls the core's claim and removal functions directly, below the bridge. The tests on commits
// set what the service logged and lists beside what the local MLS state holds: an accepted change
// moves the epoch by one on both sides, a refused one on neither.
class GroupChanges : public DeliveryTest {
 public:
  // The api handle stays in a local so that the pointer given to the task remains good until
  // block_on has run it to its end.
  core::ClientResult<std::vector<core::ClaimedKeyPackage>> claim(Client& c, std::vector<std::string> accounts) {
    auto api = c.core().api();
    return core::block_on(runtime(), core::claim_member_key_packages(api->get(), std::move(accounts)));
  }
  core::ClientResult<void> remove(Client& owner, const Bytes& group, const Uuid& conversation,
                                  const std::string& account) {
    Core& core = owner.core();
    // The lambda captures by reference and is a temporary. That holds because block_on finishes
    // the coroutine within the same full expression; a task kept and run later would read captures
    // that are gone.
    return core::block_on(runtime(), [&]() -> core::Task<core::ClientResult<void>> {
      auto api = core.api();
      // The guard lives in the coroutine frame until co_return, so no other holder of the lock can
      // move the epoch between making the commit and learning its answer.
      auto state = co_await core.mls_state.lock();
      auto removing = core::commit_remove_member(api->get(), **state, group, conversation, account, core.state_writer());
      co_return co_await std::move(removing);
    }());
  }
  // Claims the owner's key packages through plain service calls until an answer is not 200 or
  // brings none, which leaves the account with nothing to be added by. The 200 rounds are a cap
  // that keeps the loop finite.
  static void drain_keys(Client& claimer, Client& owner) {
    for (int i = 0; i < 200; ++i) {
      auto [status, body] = call_service("POST", "/v1/users/" + owner.account_id() + "/keys/claim", nullptr,
                                         claimer.access_token());
      if (status != 200 || body["key_packages"].empty()) return;
    }
  }
};

TEST_F(GroupChanges, ClaimsNameTheAccountWithoutPackagesAndEmptyAsksNothing) {
  Client& alice = registered("alice");
  Client& bob = registered("bob");
  Client& carol = registered("carol");
  Client& dave = registered("dave");
  // Registration makes requests of its own; without this the empty log expected below would fail.
  service().clear_requests();
  auto none = claim(alice, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(service().requests().empty());

  drain_keys(bob, carol);
  // Carol, the drained account, stands in the middle on purpose: no claim for Dave shows that the
  // accounts are asked in list order and that the first one without packages ends the run.
  auto refused = claim(alice, {bob.account_id(), carol.account_id(), dave.account_id()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Le compte " + carol.account_id() + " n'a pas encore d'appareil prêt pour le chiffrement.");
  EXPECT_EQ(service().requests_to("POST", "/v1/users/" + dave.account_id() + "/keys/claim").size(), 0u);
}

TEST_F(GroupChanges, AddAndRemoveBodiesEpochsAndTokens) {
  auto p = alice_alone_and_bob();
  Client& alice = *p.alice;
  Client& bob = *p.bob;
  const Bytes& group = p.group;
  const Uuid& conversation = p.conversation;
  // The token is copied out before the add, since the state gives the token of its current epoch
  // and the one of epoch 0 is out of reach afterwards.
  std::vector<Bytes> old_token;
  {
    // The inner scope hands the lock back before the group is changed; remove() above waits for
    // this same lock.
    auto state = alice.core().mls_state.try_lock();
    auto t = (***state).delivery_token(group).value();
    old_token.emplace_back(t.begin(), t.end());
  }
  service().clear_requests();
  ASSERT_TRUE(add(alice, group, conversation, {&bob}));
  auto sent = commits_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["change"], (Json{{"type", "add_members"}, {"account_ids", {bob.account_id()}}}));
  EXPECT_EQ(sent[0]["epoch"], 0) << "the epoch the commit was made in";
  EXPECT_EQ(sent[0]["welcome_devices"].size(), 1u);
  EXPECT_FALSE(sent[0]["welcome"].is_null());
  EXPECT_EQ(service_epoch(alice, conversation), 1);
  EXPECT_EQ(local_epoch(alice, group), 1u);
  // Only the new epoch's token delivers now.
  Json stale{{"conversation_id", conversation.to_string()}, {"delivery_token", base64url_encode(old_token[0])},
             {"payload", base64url_encode(Bytes{1})}, {"ttl_secs", nullptr}};
  EXPECT_EQ(call_service("POST", "/v1/deliver", stale).first, 403u);
  // Bob has to process his welcome before the text, which is encrypted for epoch 1, can be read.
  EXPECT_EQ(join_from_inbox(bob), 1u);
  ASSERT_TRUE(send_text(alice, conversation, "avec le nouveau jeton"));
  EXPECT_EQ(texts_from_inbox(bob), std::vector<std::string>{"avec le nouveau jeton"});

  // Removing an account without a device in the group: no request, same epoch.
  service().clear_requests();
  // Registered after the log was cleared, which does no harm: the check below looks at commits,
  // not at the whole log.
  Client& stranger = registered("stranger");
  ASSERT_TRUE(remove(alice, group, conversation, stranger.account_id()));
  EXPECT_TRUE(commits_sent().empty());
  EXPECT_EQ(local_epoch(alice, group), 1u);

  // Removing Bob: welcome null, no devices; Bob's devices get the commit.
  ASSERT_TRUE(remove(alice, group, conversation, bob.account_id()));
  // The log was not cleared again, so a count of one also confirms that the stranger's removal
  // sent no commit.
  sent = commits_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["change"], (Json{{"type", "remove_member"}, {"account_id", bob.account_id()}}));
  EXPECT_TRUE(sent[0]["welcome"].is_null());
  // The two absent parts differ in form: the welcome is null, the device list is an empty array.
  EXPECT_EQ(sent[0]["welcome_devices"], Json::array());
  EXPECT_EQ(sent[0]["epoch"], 1);
  EXPECT_EQ(service_epoch(alice, conversation), 2);
}

// Devices, not accounts, are the members of the MLS group: Alice's one and Bob's three make 4, and
// his removal leaves 1. Each change is still a single commit, so the epoch goes 0, 1, 2.
TEST_F(GroupChanges, ThreeDevicesOfOneAccountComeAndLeaveInOneCommitEach) {
  Client& alice = registered("alice");
  Client& bob = registered("bob");
  // Both extra devices are linked before the add, which names Bob once and must find all three by
  // his account.
  Client& bob2 = linked_device(bob);
  Client& bob3 = linked_device(bob);
  Bytes group;
  Uuid conversation = file_group(alice, group);
  service().clear_requests();
  ASSERT_TRUE(add(alice, group, conversation, {&bob}));
  auto sent = commits_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["welcome_devices"].size(), 3u);
  for (Client* b : {&bob, &bob2, &bob3}) EXPECT_EQ(join_from_inbox(*b), 1u);
  {
    auto state = alice.core().mls_state.try_lock();
    EXPECT_EQ((***state).group_members(group)->size(), 4u);
  }
  service().clear_requests();
  ASSERT_TRUE(remove(alice, group, conversation, bob.account_id()));
  EXPECT_EQ(commits_sent().size(), 1u);
  auto state = alice.core().mls_state.try_lock();
  EXPECT_EQ((***state).group_members(group)->size(), 1u);
  EXPECT_EQ((***state).epoch(group).value(), 2u);
}

// A commit refused with 401 is repeated once after one refresh, and the second answer is final.
TEST_F(GroupChanges, TwoRefusalsOfTheTokenMakeTwoRequests) {
  auto p = alice_alone_and_bob();
  Client& alice = *p.alice;
  Client& bob = *p.bob;
  const Bytes& group = p.group;
  const Uuid& conversation = p.conversation;
  const std::string path = p.commit_path();
  const Json refusal{{"method", "POST"}, {"path", path}, {"status", 401},
                     {"body", R"({"code":"unauthorized","message":"Jeton expiré."})"}};
  // Each entry answers one request. A third attempt would reach the real route and succeed, so the
  // expected failure also bounds the number of repeats.
  service().script(Json::array({refusal, refusal}));
  service().clear_requests();
  auto refused = add(alice, group, conversation, {&bob});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Jeton expiré.");
  EXPECT_EQ(service().requests_to("POST", path).size(), 2u);
  EXPECT_EQ(service().requests_to("POST", "/v1/auth/refresh").size(), 1u);
  EXPECT_EQ(local_epoch(alice, group), 0u);
}

TEST_F(GroupChanges, ARefusedCommitPutsTheGroupBackAndCanBeRepeated) {
  auto p = alice_alone_and_bob();
  Client& alice = *p.alice;
  Client& bob = *p.bob;
  const Bytes& group = p.group;
  const Uuid& conversation = p.conversation;
  // The script holds just the failure; the loop adds the method and the path, which depends on the
  // conversation.
  struct Case {
    std::string name;
    Json script;
  };
  const std::vector<Case> cases = {
      {"409 conflict", {{"status", 409}, {"body", R"({"code":"conflict","message":"Époque dépassée."})"}}},
      {"dropped before the route ran", {{"drop", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json script = c.script;
    script["method"] = "POST";
    script["path"] = "/v1/conversations/" + conversation.to_string() + "/commit";
    service().script(script);
    auto refused = add(alice, group, conversation, {&bob});
    EXPECT_FALSE(refused);
    EXPECT_EQ(local_epoch(alice, group), 0u);
    EXPECT_EQ(service_epoch(alice, conversation), 0);
    // An empty list of unconfirmed groups matters most for the dropped request: the client got no
    // answer, yet it has established that the commit was not registered. The guard goes at the end
    // of the iteration, ahead of the next add.
    auto state = alice.core().mls_state.try_lock();
    EXPECT_EQ((***state).group_members(group)->size(), 1u);
    EXPECT_TRUE((***state).unconfirmed_groups().empty());
  }
  // Empties the inbox first, so that the one join counted below belongs to the add that succeeds.
  take_inbox(bob);
  ASSERT_TRUE(add(alice, group, conversation, {&bob}));
  EXPECT_EQ(local_epoch(alice, group), 1u);
  EXPECT_EQ(join_from_inbox(bob), 1u);
  ASSERT_TRUE(send_text(alice, conversation, "après la reprise"));
  EXPECT_EQ(texts_from_inbox(bob), std::vector<std::string>{"après la reprise"});
}

TEST_F(GroupChanges, AnAnswerLostAfterTheServiceRegisteredTheCommitIsAcceptance) {
  auto p = alice_alone_and_bob();
  Client& alice = *p.alice;
  Client& bob = *p.bob;
  const Bytes& group = p.group;
  const Uuid& conversation = p.conversation;
  const std::string path = p.commit_path();

  // The route ran, the answer was dropped: the listed epoch says it was accepted.
  service().script({{"method", "POST"}, {"path", path}, {"after_route", true}, {"drop", true}});
  ASSERT_TRUE(add(alice, group, conversation, {&bob}));
  EXPECT_EQ(local_epoch(alice, group), 1u);
  EXPECT_EQ(service_epoch(alice, conversation), 1);
  EXPECT_EQ(join_from_inbox(bob), 1u);
  ASSERT_TRUE(send_text(alice, conversation, "accepté"));
  EXPECT_EQ(texts_from_inbox(bob), std::vector<std::string>{"accepté"});

  // A 2xx with an unexpected body is acceptance all the same.
  Client& carol = registered("carol");
  // With after_route the service really registers the commit before the scripted body replaces its
  // answer; that is why its epoch reaches 2.
  service().script({{"method", "POST"}, {"path", path}, {"after_route", true}, {"status", 200}, {"body", "{}"}});
  ASSERT_TRUE(add(alice, group, conversation, {&carol}));
  EXPECT_EQ(local_epoch(alice, group), 2u);
  EXPECT_EQ(service_epoch(alice, conversation), 2);
}

TEST_F(GroupChanges, AnUnknownOutcomeWhoseEpochCannotBeReadIsSettledByTheNextSend) {
  auto p = alice_alone_and_bob();
  Client& alice = *p.alice;
  Client& bob = *p.bob;
  const Bytes& group = p.group;
  const Uuid& conversation = p.conversation;
  // The commit is registered, its answer lost, and the listing that would tell fails too.
  service().script(Json::array({{{"method", "POST"},
                                 {"path", "/v1/conversations/" + conversation.to_string() + "/commit"},
                                 {"after_route", true},
                                 {"drop", true}},
                                {{"method", "GET"}, {"path", "/v1/conversations"}, {"status", 503}, {"body", "{}"}}}));
  auto lost = add(alice, group, conversation, {&bob});
  ASSERT_FALSE(lost);
  // The caller sees the failure of the commit itself, not the 503 of the listing that followed.
  EXPECT_EQ(lost.error().code(), "network");
  EXPECT_EQ(service_epoch(alice, conversation), 1);
  {
    auto state = alice.core().mls_state.try_lock();
    EXPECT_EQ((***state).epoch(group).value(), 0u) << "back to the form from before, until settled";
    EXPECT_EQ((***state).unconfirmed_groups(), std::vector<Bytes>{group});
  }
  EXPECT_EQ(join_from_inbox(bob), 1u);
  // Service and Bob are in epoch 1 while Alice is still in 0. Sending has to settle the pending
  // commit first: a message made in epoch 0 would be unreadable for Bob, who joined in epoch 1.
  ASSERT_TRUE(send_text(alice, conversation, "réglé avant l'envoi"));
  EXPECT_EQ(local_epoch(alice, group), 1u);
  EXPECT_EQ(texts_from_inbox(bob), std::vector<std::string>{"réglé avant l'envoi"});
  auto state = alice.core().mls_state.try_lock();
  EXPECT_TRUE((***state).unconfirmed_groups().empty());
}

}  // namespace
}  // namespace quorvelle::app::testing
