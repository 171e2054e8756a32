// The session against the test service: one refresh and one repeat on a 401, shared by
// concurrent refusals; failed refreshes; the session watch; refresh results that arrive after
// the session changed.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace quorvelle::core::testing {
namespace {

using Json = nlohmann::json;
using Kind = ClientError::Kind;

// Test fixture whose helpers read the service's request log instead of keeping counters of their
// own. Counts therefore add up until clear_requests(), and a test that checks a second phase has
// to clear the log first.
class Session : public ServiceTest {
 public:
  std::size_t refreshes() { return service().requests_to("POST", "/v1/auth/refresh").size(); }
  std::vector<Json> lookups(const std::string& name) { return service().requests_to("GET", "/v1/users/" + name); }
  // A SessionTokens reply the service would give, for scripted refresh answers.
  static std::string tokens_json(const std::string& access, const std::string& refresh) {
    // Only the two tokens vary. The other fields are filled in so that the reply decodes; a 200
    // that does not decode is reported as a "protocol" error and would test another path.
    return Json{{"access_token", access}, {"access_expires_in", 900}, {"refresh_token", refresh},
                {"account_id", account('a')}, {"device_id", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"}}
        .dump();
  }
};

TEST_F(Session, SignedOutRequestsFailWithoutTouchingTheNetwork) {
  auto r = run(api().authorized_request<NoPayload>(HttpMethod::get, "/v1/me"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "unauthorized");
  EXPECT_EQ(r.error().message(), "non connecté");
  auto raw = run(api().request_bytes(HttpMethod::get, "/v1/blobs/x"));
  ASSERT_FALSE(raw.has_value());
  EXPECT_EQ(raw.error().kind(), Kind::unauthorized);
  // With no session stored, the token passed in makes no difference: the call fails before
  // anything is sent.
  auto refresh = run(api().refresh_session("anything"));
  ASSERT_FALSE(refresh.has_value());
  EXPECT_EQ(refresh.error().kind(), Kind::unauthorized);
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(Session, A401RefreshesOnceAndRepeatsOnceWithTheNewToken) {
  auto first = sign_in();
  // Read after sign_in(), since the test checks only the difference from this value.
  auto before = api().session_changes_count();
  // Only access tokens stop working here. The refresh token is still accepted, so the refresh that
  // follows the 401 can succeed.
  service().expire_access_tokens();
  auto profile = run(api().lookup_user("alice"));
  ASSERT_TRUE(profile.has_value()) << profile.error().message();
  EXPECT_EQ(profile->username, "alice");
  EXPECT_EQ(refreshes(), 1u);
  auto calls = lookups("alice");
  ASSERT_EQ(calls.size(), 2u);
  auto now = current_session();
  ASSERT_TRUE(now);
  // Without this check, the two header checks below would also pass if the old token had been sent
  // twice.
  EXPECT_NE(text_of(now->access_token), text_of(first.access_token));
  EXPECT_EQ(calls[0]["authorization"], "Bearer " + text_of(first.access_token));
  EXPECT_EQ(calls[1]["authorization"], "Bearer " + text_of(now->access_token));
  // The body is compared as text, so it must be exactly this one-key object in compact form,
  // carrying the refresh token held before the refresh.
  Json sent = {{"refresh_token", text_of(first.refresh_token)}};
  EXPECT_EQ(service().requests_to("POST", "/v1/auth/refresh")[0]["body"], sent.dump());
  EXPECT_EQ(api().session_changes_count(), before + 1);
}

TEST_F(Session, ConcurrentRefusalsShareOneRefresh) {
  auto first = sign_in();
  auto before = api().session_changes_count();
  service().expire_access_tokens();
  // All four requests carry the same, now refused, access token: the service answers none of the
  // four refusals before the last of them has arrived, so no request can start after the refresh.
  // The repeats find the script used up and get the route's own answer.
  service().script({{"method", "GET"}, {"path", "/v1/users/alice"}, {"after_route", true}, {"hold_until", 4}});
  std::vector<std::future<ClientResult<PublicProfile>>> calls;
  // Spawned rather than run one after the other: the service holds its answers until the fourth
  // request is in, so waiting for the first call before starting the second would never get there.
  for (int i = 0; i < 4; ++i)
    calls.push_back(
        boost::asio::co_spawn(runtime().executor(), api().lookup_user("alice"), boost::asio::use_future));
  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  EXPECT_EQ(refreshes(), 1u);
  auto sent = lookups("alice");
  // Four refused requests plus one repeat of each make eight.
  ASSERT_EQ(sent.size(), 8u);
  auto now = current_session();
  ASSERT_TRUE(now);
  // The log is in order of arrival. Since no refusal is answered before the fourth request
  // arrives, entries 0 to 3 carry the old token and 4 to 7 the refreshed one.
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(sent[i]["authorization"], "Bearer " + text_of(i < 4 ? first.access_token : now->access_token)) << i;
  EXPECT_EQ(api().session_changes_count(), before + 1);
}

TEST_F(Session, RefreshAfterAnotherTaskRefreshedSendsNothing) {
  auto old = sign_in();
  auto replacement = session_for(account('a'));
  run(api().store_session(replacement));
  // The argument is the access token the caller was using. It no longer matches the stored
  // session, so the stored one is returned as the result and no refresh is sent.
  auto r = run(api().refresh_session(old.access_token.view()));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(text_of(r->access_token), text_of(replacement.access_token));
  EXPECT_EQ(refreshes(), 0u);
}

TEST_F(Session, RefusedRefreshClearsTheSessionAndWakesTheWatch) {
  sign_in();
  // Subscribed before the revocation, so the change under test comes after the subscription
  // however late the coroutine gets to run.
  auto watcher = api().subscribe_session_changes();
  auto woken = boost::asio::co_spawn(
      runtime().executor(), [&]() -> Task<bool> { co_return co_await watcher.changed(); }, boost::asio::use_future);
  service().revoke_sessions();  // access and refresh tokens both answer 401
  auto r = run(api().lookup_user("alice"));
  ASSERT_FALSE(r.has_value());
  // The kind tells this case from being signed out: both have the code "unauthorized", but here
  // the refusal came from the service, with its status and message.
  EXPECT_EQ(r.error().kind(), Kind::server);
  EXPECT_EQ(r.error().status(), 401);
  EXPECT_EQ(r.error().code(), "unauthorized");
  EXPECT_EQ(r.error().message(), "Session expirée.");
  EXPECT_TRUE(woken.get());
  EXPECT_FALSE(current_session());
  // Emptied so that the check at the end covers the second lookup alone, which must fail locally
  // now that the session is gone.
  service().clear_requests();
  auto next = run(api().lookup_user("alice"));
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().code(), "unauthorized");
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(Session, OtherRefreshFailuresLeaveTheSessionAndTheWatch) {
  struct Case {
    std::string name;
    Json script;
    // The expected code comes from the service's body when it has one ("maintenance"), otherwise
    // from the client's own classification ("protocol", "network").
    std::string code;
  };
  const Case cases[] = {
      {"503", {{"status", 503}, {"body", R"({"code":"maintenance","message":"En travaux."})"}}, "maintenance"},
      {"empty 200", {{"status", 200}, {"body", ""}}, "protocol"},
      {"undecodable 200", {{"status", 200}, {"body", "{\"access_token\":1}"}}, "protocol"},
      // curl repeats a request once when a reused connection turns out closed: drop both.
      {"dropped", Json::array({{{"drop", true}}, {{"drop", true}}}), "network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tokens = sign_in();
    auto before = api().session_changes_count();
    service().expire_access_tokens();
    // A single reply is wrapped in an array, so the loop below can set the path on one entry or on
    // several alike.
    Json script = c.script.is_array() ? c.script : Json::array({c.script});
    // Limits the script to the refresh route; the lookup still gets its 401 from the expired
    // token.
    for (auto& s : script) s["path"] = "/v1/auth/refresh";
    service().script(script);
    auto r = run(api().lookup_user("alice"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), c.code);
    auto now = current_session();
    ASSERT_TRUE(now);
    // The whole session is compared, refresh token included, so a later request can still try to
    // refresh with it.
    EXPECT_EQ(*now, tokens);
    EXPECT_EQ(api().session_changes_count(), before);
    // Entries a case did not use up would otherwise answer the next case's refresh.
    service().clear_scripts();
  }
}

TEST_F(Session, SecondRefusalIsFinalAndOtherStatusesAreNotRetried) {
  auto tokens = sign_in();
  // The replies are used in order: "a" refuses the first attempt and "c" the repeat. Getting "c"
  // back shows that the caller receives the second answer. The refresh between them is not
  // scripted and succeeds.
  service().script(Json::array({{{"path", "/v1/users/alice"}, {"status", 401}, {"body", R"({"code":"a","message":"b"})"}},
                                {{"path", "/v1/users/alice"}, {"status", 401}, {"body", R"({"code":"c","message":"d"})"}}}));
  auto r = run(api().lookup_user("alice"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().status(), 401);
  EXPECT_EQ(r.error().code(), "c");
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(lookups("alice").size(), 2u);

  service().clear_requests();
  service().script({{"path", "/v1/users/alice"}, {"status", 403}, {"body", R"({"code":"forbidden","message":"Non."})"}});
  auto forbidden = run(api().lookup_user("alice"));
  ASSERT_FALSE(forbidden.has_value());
  EXPECT_EQ(forbidden.error().code(), "forbidden");
  EXPECT_EQ(refreshes(), 0u);
  EXPECT_EQ(lookups("alice").size(), 1u);
}

TEST_F(Session, StoringAndSettingSessionsBumpTheWatch) {
  auto start = api().session_changes_count();
  run(api().store_session(std::nullopt));  // nothing replaced by nothing still counts
  EXPECT_EQ(api().session_changes_count(), start + 1);
  LoginOutcome totp = login_outcome::TotpRequired{"challenge-1"};
  // A login that still needs a second factor carries no tokens: the outcome is handed back,
  // nothing is stored and the count stays at start + 1.
  auto back = run(api().set_session(totp));
  EXPECT_TRUE(std::holds_alternative<login_outcome::TotpRequired>(back));
  EXPECT_EQ(api().session_changes_count(), start + 1);
  EXPECT_FALSE(current_session());
  auto tokens = session_for(account('a'));
  LoginOutcome done = login_outcome::Authenticated{tokens};
  auto same = run(api().set_session(done));
  EXPECT_EQ(std::get<login_outcome::Authenticated>(same).session, tokens);
  EXPECT_EQ(api().session_changes_count(), start + 2);
  EXPECT_EQ(current_session(), tokens);
}

// A refresh whose answer arrives after a sign-out, a new sign-in or a wipe must not bring the
// old session back.
TEST_F(Session, RefreshResultIsDroppedWhenTheSessionChangedMeanwhile) {
  for (bool sign_in_again : {false, true}) {
    SCOPED_TRACE(sign_in_again ? "new sign-in" : "sign-out");
    auto tokens = sign_in();
    // The delay keeps the refresh unanswered long enough for the session to be changed underneath
    // it.
    service().script({{"path", "/v1/auth/refresh"}, {"delay_ms", 300}, {"body", tokens_json("late-access", "late-refresh")}});
    auto refresh = boost::asio::co_spawn(runtime().executor(), api().refresh_session(tokens.access_token.view()),
                                         boost::asio::use_future);
    // Waits up to 200 x 5 ms, one second, for the refresh to reach the service. If the session
    // were changed earlier, refresh_session could see it before sending and the late answer would
    // never be tested.
    for (int i = 0; i < 200 && refreshes() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::optional<SessionTokens> replacement;
    if (sign_in_again) replacement = session_for(account('a'));
    run(api().store_session(replacement));
    // Taken after the store but before the late answer, so an equal count at the end means that
    // the answer stored nothing.
    auto count = api().session_changes_count();
    auto r = refresh.get();
    EXPECT_EQ(current_session(), replacement);
    EXPECT_EQ(api().session_changes_count(), count);
    if (sign_in_again) {
      ASSERT_TRUE(r.has_value());
      // The caller gets the session that is now current, not "late-access", and can go on with it.
      EXPECT_EQ(*r, *replacement);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), Kind::unauthorized);
    }
    // The wait loop stops at the first logged refresh, so one left from this round would end the
    // next round's wait at once.
    service().clear_requests();
  }
}

TEST_F(Session, RefusedRefreshDoesNotClearASessionStoredMeanwhile) {
  auto tokens = sign_in();
  // The same timing as in the previous test, but the late answer is a refusal, which would
  // normally clear the session.
  service().script({{"path", "/v1/auth/refresh"}, {"delay_ms", 300}, {"status", 401},
                    {"body", R"({"code":"unauthorized","message":"Session expirée."})"}});
  auto refresh = boost::asio::co_spawn(runtime().executor(), api().refresh_session(tokens.access_token.view()),
                                       boost::asio::use_future);
  for (int i = 0; i < 200 && refreshes() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto replacement = session_for(account('a'));
  run(api().store_session(replacement));
  auto r = refresh.get();
  ASSERT_FALSE(r.has_value());
  // Unlike a late success, a late refusal is still reported to the caller, even though a newer
  // session is stored.
  EXPECT_EQ(r.error().status(), 401);
  // The refusal concerned the old refresh token, so the session stored since then must survive it.
  EXPECT_EQ(current_session(), replacement);
}

}  // namespace
}  // namespace quorvelle::core::testing
