// The notice socket and its reconnecting task against the test service over real WebSockets:
// frames become window events, every end of a connection is a plain end, a refused upgrade is
// the one French text, and the task's back-off runs on manual timers with the real gate.
#include <chrono>
#include <functional>
#include <optional>

#include "chat/realtime.hpp"
#include "client_fixture.hpp"
#include "realtime_support.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/records/auth.hpp"
#include "quorvelle/core/runtime/timers.hpp"

namespace quorvelle::app::testing {
namespace {

using namespace std::chrono_literals;

class Realtime : public ClientTest {
 public:
  struct Signed {
    std::string account_id;
    std::string device_id;
    std::string access_token;
    Json issued;  // the SessionTokens as the service gave them
  };

  // An account of the service with a fresh session, stored in the client's API client.
  Signed sign_in(Client& c, testsupport::ServiceProcess& at = service()) {
    int n = counter_++;
    std::string tail = {static_cast<char>('a' + n / 26 % 26), static_cast<char>('a' + n % 26)};
    std::string account = std::string(30, 'r') + tail;
    at.add_account({{"account_id", account}, {"username", "rt." + tail}});
    return store(c, at.issue_session(account));
  }
  Signed store(Client& c, const Json& issued) {
    auto tokens = json::from_text<core::SessionTokens>(issued.dump());
    EXPECT_TRUE(tokens);
    core::block_on(runtime(), c.core().api()->get().store_session(std::move(*tokens)));
    return {issued["account_id"], issued["device_id"], issued["access_token"], issued};
  }

  std::future<core::ClientResult<void>> open(Client& c) {
    return spawn_on(runtime(), chat::run_notice_socket(c.app(), c.core().api()->get()));
  }

  static std::size_t sockets_of(const std::string& device_id, testsupport::ServiceProcess& at = service()) {
    return open_sockets(at, device_id);
  }
  static void notify(const std::string& device_id, Json what, testsupport::ServiceProcess& at = service()) {
    notify_device(at, device_id, std::move(what));
  }
  static std::vector<RecordingApp::Event> events(Client& c, std::size_t count) { return events_of(c, count); }
  std::size_t upgrades() { return requests_to("GET", "/v1/ws"); }

  static inline int counter_ = 0;
};

TEST_F(Realtime, TextFramesBecomeEventsAndBinaryFramesAreSkipped) {
  auto me = sign_in(client());
  auto run = open(client());
  ASSERT_TRUE(eventually([&] { return sockets_of(me.device_id) == 1; }));
  auto opening = service().requests_to("GET", "/v1/ws");
  ASSERT_EQ(opening.size(), 1u);
  EXPECT_EQ(opening[0]["authorization"], "Bearer " + me.access_token);

  const std::string community = "0b7e6c4e-3c1f-4a53-9a43-2f6f1f0e8d11";
  notify(me.device_id, {{"binary_hex", "7b2274797065223a22617070227d"}});  // {"type":"app"} as binary
  notify(me.device_id, {{"frame", {{"type", "community"}, {"community_id", community}}}});
  notify(me.device_id, {{"frame", {{"type", "app"}}}});
  notify(me.device_id, {{"text_hex", "6e6f74206a736f6e"}});  // "not json"
  auto seen = events(client(), 3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].name, "community");
  EXPECT_EQ(seen[0].payload, (Json{{"community_id", community}, {"channel_id", nullptr}}));
  EXPECT_EQ(seen[1].name, "app-info");
  EXPECT_EQ(seen[1].payload, nullptr);
  EXPECT_EQ(seen[2].name, "inbox");
  EXPECT_EQ(run.wait_for(0s), std::future_status::timeout) << "the socket is still open";

  notify(me.device_id, {{"close", true}});
  EXPECT_TRUE(run.get().has_value());
}

TEST_F(Realtime, EveryEndOfAnOpenSocketIsSuccessAndLeavesCoreAsItWas) {
  struct End {
    const char* name;
    Json frame;  // null: the service process goes
  };
  const std::vector<End> ends = {
      {"close frame", {{"close", true}}},
      {"invalid UTF-8", {{"text_hex", "7b2274797065223a22c328227d"}}},
      {"oversized message", {{"text_bytes", chat::kMaxNoticeBytes + 1}}},
      {"service vanishes", nullptr},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    // The service that vanishes is one of its own.
    const bool vanish = end.frame.is_null();
    std::optional<testsupport::ServiceProcess> own;
    std::unique_ptr<Client> owned;
    Client* on = nullptr;
    if (vanish) {
      own.emplace();
      owned = std::make_unique<Client>(runtime(), own->base_url(), client().data_dir().parent_path() / "vanishing");
      on = owned.get();
    } else {
      on = &new_client();
    }
    auto& at = vanish ? *own : service();
    auto me = sign_in(*on, at);
    auto run = open(*on);
    ASSERT_TRUE(eventually([&] { return sockets_of(me.device_id, at) == 1; }));
    if (vanish) own->stop();
    else notify(me.device_id, end.frame);
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(run.get().has_value());
    EXPECT_TRUE(on->app().take().empty());
    auto tokens = core::block_on(runtime(), on->core().api()->get().session_tokens());
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->access_token.view(), me.access_token);
    EXPECT_EQ(tokens->account_id, me.account_id);
  }
}

TEST_F(Realtime, ARefusedUpgradeOrAddressIsTheOneText) {
  auto me = sign_in(client());
  auto expect_refused = [&](const char* why, Client& c) {
    SCOPED_TRACE(why);
    auto result = open(c).get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), core::ClientError::Kind::invalid_input);
    EXPECT_EQ(result.error().message(), texts::realtime_connect_failed);
  };
  service().script({{"method", "GET"}, {"path", "/v1/ws"}, {"status", 503}, {"body", "busy"}});
  expect_refused("scripted 503", client());
  EXPECT_EQ(upgrades(), 1u);

  ASSERT_EQ(service().call("POST", "/v1/auth/logout", {}, me.access_token).status, 204u);
  expect_refused("revoked token's 401", client());
  EXPECT_EQ(upgrades(), 2u);

  Client nowhere(runtime(), "http://127.0.0.1:" + std::to_string(testsupport::unused_port()),
                 client().data_dir().parent_path() / "nowhere");
  sign_in(nowhere);
  expect_refused("nothing listens", nowhere);
}

TEST_F(Realtime, NoSessionOrAnUnusableTokenNeverConnects) {
  auto none = open(client()).get();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), core::ClientError::Kind::unauthorized);

  auto issued = service().issue_session(sign_in(client()).account_id);
  issued["access_token"] = issued["access_token"].get<std::string>() + "\r\nx-injected: 1";
  store(client(), issued);
  auto bad = open(client()).get();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), core::ClientError::Kind::protocol);
  EXPECT_EQ(upgrades(), 0u);
}

// The task on manual timers: nothing sleeps for real, and time moves only when the test says.
class RealtimeTask : public Realtime {
 public:
  Client& timed() {
    Core::Options options;
    options.timers = &timers_;
    return new_client(std::move(options));
  }
  void start(Client& c) {
    auto r = c.invoke("start_realtime");
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, nullptr);
  }
  std::size_t refreshes() { return requests_to("POST", "/v1/auth/refresh"); }
  // The task has made `attempts` upgrade requests, each end followed by its refresh, and sleeps.
  bool backing_off_after(std::size_t attempts) {
    return eventually([&] { return upgrades() == attempts && refreshes() == attempts && timers_.sleeping() == 1; });
  }
  // Advances to 1 ms before `delay` (nothing may happen), then to `delay` (the next attempt).
  void expect_wait(std::chrono::milliseconds delay, std::size_t attempts_before) {
    timers_.advance(delay - 1ms);
    // A sleeper whose deadline has come leaves the list within `advance`.
    EXPECT_EQ(upgrades(), attempts_before) << "an attempt came early";
    EXPECT_EQ(timers_.sleeping(), 1u);
    timers_.advance(1ms);
  }
  void connection_then_waits(std::chrono::milliseconds open_for, std::chrono::seconds first,
                             std::chrono::seconds second);

  core::ManualTimers timers_;
};

TEST_F(RealtimeTask, TwoStartsOpenOneSocket) {
  Client& c = timed();
  auto me = sign_in(c);
  start(c);
  start(c);
  ASSERT_TRUE(eventually([&] { return sockets_of(me.device_id) == 1; }));
  notify(me.device_id, {{"frame", {{"type", "inbox"}}}});
  ASSERT_EQ(events(c, 1).size(), 1u);
  EXPECT_EQ(upgrades(), 1u);
  EXPECT_EQ(sockets_of(me.device_id), 1u);
}

TEST_F(RealtimeTask, RefusedUpgradesBackOffByDoublingToAMinute) {
  Client& c = timed();
  sign_in(c);
  Json refusals = Json::array();
  for (int i = 0; i < 9; ++i) refusals.push_back({{"method", "GET"}, {"path", "/v1/ws"}, {"status", 503}});
  service().script(refusals);
  start(c);
  ASSERT_TRUE(backing_off_after(1));
  std::size_t attempts = 1;
  for (auto wait : {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s}) {
    SCOPED_TRACE(wait.count());
    expect_wait(wait, attempts);
    ++attempts;
    ASSERT_TRUE(backing_off_after(attempts));
  }
}

// Two quick failures take the delay to 4 s; a connection open for `open_for` then ends, and the
// next two failures wait `first` and `second`.
void RealtimeTask::connection_then_waits(std::chrono::milliseconds open_for, std::chrono::seconds first,
                                         std::chrono::seconds second) {
  Client& c = timed();
  auto me = sign_in(c);
  const Json refusal = {{"method", "GET"}, {"path", "/v1/ws"}, {"status", 503}};
  service().script(Json::array({refusal, refusal}));
  start(c);
  ASSERT_TRUE(backing_off_after(1));
  expect_wait(1s, 1);
  ASSERT_TRUE(backing_off_after(2));
  expect_wait(2s, 2);
  ASSERT_TRUE(eventually([&] { return sockets_of(me.device_id) == 1; }));
  timers_.advance(open_for);
  service().script(Json::array({refusal, refusal}));
  notify(me.device_id, {{"close", true}});
  ASSERT_TRUE(backing_off_after(3));
  expect_wait(first, 3);
  ASSERT_TRUE(backing_off_after(4));
  expect_wait(second, 4);
  ASSERT_TRUE(backing_off_after(5));
}

TEST_F(RealtimeTask, AConnectionOfTwoMinutesResetsTheDelay) { connection_then_waits(120s, 1s, 2s); }

TEST_F(RealtimeTask, AConnectionOfSixtyAndAHalfSecondsResetsNothing) { connection_then_waits(60500ms, 4s, 8s); }

TEST_F(RealtimeTask, SignedOutItPollsEveryFiveSecondsAndConnectsAfterLogin) {
  Client& c = timed();
  start(c);
  ASSERT_TRUE(eventually([&] { return timers_.sleeping() == 1; }));
  timers_.advance(5s);
  ASSERT_TRUE(eventually([&] { return timers_.sleeping() == 1; }));
  EXPECT_EQ(upgrades(), 0u);
  auto me = sign_in(c);
  expect_wait(5s, 0);
  ASSERT_TRUE(eventually([&] { return sockets_of(me.device_id) == 1; }));
  EXPECT_EQ(upgrades(), 1u);
}

TEST_F(RealtimeTask, LockingClosesTheSocketAndUnlockingReopensItAtOnce) {
  Client& c = timed();
  auto me = sign_in(c);
  const std::string code = "c0de-Secr3t-7781";
  ASSERT_TRUE(c.invoke("lock_enable", {{"code", code}, {"autoMinutes", 0}}).ok);
  // Locking wipes the session from memory; the interface brings it back from the credential
  // store once unlocked. Here it is back before the gate opens, so that the task finds it on
  // waking and no 5 s check comes into play.
  auto lock_and_reopen = [&](const std::function<void()>& while_locked) {
    ASSERT_TRUE(c.invoke("lock_now").ok);
    while_locked();
    store(c, me.issued);
    ASSERT_TRUE(c.invoke("lock_open", {{"code", code}}).ok);
  };
  lock_and_reopen([&] { start(c); });
  ASSERT_TRUE(eventually([&] { return sockets_of(me.device_id) == 1; }));
  EXPECT_EQ(upgrades(), 1u) << "nothing was tried while locked";

  lock_and_reopen([&] {
    ASSERT_TRUE(eventually([&] { return sockets_of(me.device_id) == 0; }));
    EXPECT_EQ(upgrades(), 1u);
    EXPECT_EQ(refreshes(), 0u);
  });
  ASSERT_TRUE(eventually([&] { return sockets_of(me.device_id) == 1; }));
  EXPECT_EQ(upgrades(), 2u);
  EXPECT_EQ(timers_.now(), 0ms) << "no timer was advanced";
}

TEST_F(RealtimeTask, EndsWhenTheServiceAddressWasRefused) {
  Client refused(runtime(), "http://example.com", client().data_dir() / "refused");
  ASSERT_FALSE(refused.core().api());
  auto ended = spawn_on(runtime(), chat::realtime_task(refused.app(), refused.core()));
  EXPECT_EQ(ended.wait_for(20s), std::future_status::ready);
}

TEST_F(RealtimeTask, LogoutClosesTheSocketAndAnotherAccountReconnectsWithItsToken) {
  Client& c = timed();
  auto first = sign_in(c);
  start(c);
  ASSERT_TRUE(eventually([&] { return sockets_of(first.device_id) == 1; }));

  // A refresh of the same account keeps the connection.
  auto renewed = service().issue_session(first.account_id, first.device_id);
  store(c, renewed);
  notify(first.device_id, {{"frame", {{"type", "app"}}}});
  ASSERT_EQ(events(c, 1).size(), 1u);
  EXPECT_EQ(upgrades(), 1u);

  // Another account: the old socket closes and the new account's token opens the next one.
  auto second = sign_in(c);
  ASSERT_TRUE(eventually([&] { return sockets_of(first.device_id) == 0 && sockets_of(second.device_id) == 1; }));
  auto opening = service().requests_to("GET", "/v1/ws");
  ASSERT_EQ(opening.size(), 2u);
  EXPECT_EQ(opening[1]["authorization"], "Bearer " + second.access_token);

  // Logging out closes it; the next login is found by the 5 s check.
  ASSERT_TRUE(c.invoke("logout").ok);
  ASSERT_TRUE(eventually([&] { return sockets_of(second.device_id) == 0 && timers_.sleeping() == 1; }));
  auto third = sign_in(c);
  expect_wait(5s, 2);
  ASSERT_TRUE(eventually([&] { return sockets_of(third.device_id) == 1; }));
  EXPECT_EQ(service().requests_to("GET", "/v1/ws").back()["authorization"], "Bearer " + third.access_token);
  EXPECT_EQ(refreshes(), 0u);
}

}  // namespace
}  // namespace quorvelle::app::testing
