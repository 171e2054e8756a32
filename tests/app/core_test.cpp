// Core against the test service and a real Secret Service: the server-address error, app_info,
// and the session kept in the credential store.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "account/account.hpp"
#include "account/management.hpp"
#include "lib/core.hpp"
#include "platform/app_info.hpp"
#include "quorvelle/core/runtime/block_on.hpp"
#include "quorvelle/testsupport/api/service.hpp"
#include "quorvelle/testsupport/secret_service.hpp"
#include "secure/keyring_backend.hpp"
#include "secure/secret_backend.hpp"

namespace quorvelle::app {
namespace {

namespace fs = std::filesystem;
using core::block_on;

// mkdtemp overwrites the X characters in place, so the template must be a writable array and not a
// string literal. It also creates the directory, under a new name at each call, so no test finds
// another's files. The caller owns the directory and removes it, as the loop below and TearDown
// do.
fs::path fresh_dir() {
  char tmpl[] = "/tmp/qv-core-XXXXXX";
  return ::mkdtemp(tmpl);
}

// The factory ignores the service name it is given and returns a new MemoryBackend at each call. A
// Core built with these options keeps its entries in memory and leaves the desktop's keyring
// alone; the SessionPersistence tests omit them on purpose.
Core::Options memory_store() {
  Core::Options o;
  o.backend = [](const std::string&) { return std::make_unique<MemoryBackend>(); };
  return o;
}

// Turns the callback interface into a blocking call: the reply is moved into the promise and the
// calling thread sleeps on the future until then. The callback captures `done` by reference, which
// holds because this frame does not return before the reply has arrived.
Reply invoke(Bridge& bridge, std::string name, json::Value args = json::Value::object()) {
  std::promise<Reply> done;
  auto future = done.get_future();
  EXPECT_TRUE(bridge.invoke(InvokeRequest{std::move(name), std::move(args), {}},
                            [&](Reply r) { done.set_value(std::move(r)); }));
  return future.get();
}

// Constructing a Core with a bad address must succeed: the error is kept, then handed out by
// api(), by unlocked_api() and by each command called below, with the same code and message.
TEST(CoreConfig, AnUnusableAddressIsKeptAsTheConfigError) {
  core::Runtime runtime(2);
  struct Case {
    const char* address;
    const char* message;
  };
  // Two kinds of refusal: the first two addresses are well formed but use a scheme other than
  // HTTPS, which also rules out plain HTTP to a private address; the third is not an address at
  // all and has its own message.
  const Case cases[] = {
      {"ftp://example.com", "Serveur mal configuré : le serveur doit être en HTTPS"},
      {"http://10.0.0.1", "Serveur mal configuré : le serveur doit être en HTTPS"},
      {"pas une adresse", "Serveur mal configuré : adresse du serveur invalide"},
  };
  for (const auto& c : cases) {
    auto dir = fresh_dir();
    Core core(runtime, c.address, dir, std::nullopt, memory_store());
    auto api = core.api();
    // An assertion that ends the test, because the next line reads error(), which is meaningful
    // only when the result holds no value.
    ASSERT_FALSE(api) << c.address;
    EXPECT_EQ(api.error(), CommandError::with_code("config", c.message));
    // The gate gives the same error, not "locked", whatever the lock's state.
    EXPECT_EQ(core.unlocked_api().error().code, "config");

    // Declared after `core`, so it is destroyed before it: the routed commands never outlive the
    // Core they work on.
    Bridge bridge(runtime.executor());
    bridge.manage(core);
    route_app_info(bridge);
    account::route_commands(bridge);
    account::route_management_commands(bridge);
    // Every command that needs the server answers with the same error, before anything else.
    const std::pair<const char*, json::Value> calls[] = {
        {"app_info", json::Value::object()},
        {"auth_state", json::Value::object()},
        {"me", json::Value::object()},
        {"login", {{"identifier", "alice"}, {"password", "mot-de-passe-long"}}},
        {"register", {{"username", "alice"}, {"password", "mot-de-passe-long"}}},
        {"devices", json::Value::object()},
        {"user_profile", {{"identifier", "alice"}}},
        {"logout", json::Value::object()},
    };
    // Arguments are complete for the commands that take some, so a reply about a missing field
    // cannot stand in for the configuration error. "logout" is in the table too: with no usable
    // server it fails like the others.
    for (const auto& [name, args] : calls) {
      auto reply = invoke(bridge, name, args);
      EXPECT_EQ(reply.kind, Reply::Kind::error) << name;
      // Compares the serialized text, which fixes the exact JSON the caller receives, not just the
      // code.
      EXPECT_EQ(reply.json, CommandError::with_code("config", c.message).serialize()) << name;
    }
    fs::remove_all(dir);
  }
}

// A test's own Core and Bridge are locals of the test body, so they are gone when TearDown deletes
// `dir`, while the service and the runtime, being members, are still there.
class WithService : public ::testing::Test {
 protected:
  testsupport::ServiceProcess service;
  core::Runtime runtime{2};
  fs::path dir = fresh_dir();
  void TearDown() override { fs::remove_all(dir); }
};

// Scripts one answer of the service at a time and checks what the command makes of it: a 200 with
// valid JSON comes back as that document, anything else as a code and a message.
TEST_F(WithService, AppInfoIsPassedThrough) {
  Core core(runtime, service.base_url(), dir, std::nullopt, memory_store());
  Bridge bridge(runtime.executor());
  bridge.manage(core);
  route_app_info(bridge);

  struct Case {
    // `script` tells the service how to answer; `json` below is the text expected from the
    // command, either the document or the serialized error.
    json::Value script;
    Reply::Kind kind;
    std::string json;
  };
  // Holds a null, an empty list and nested objects, so a field dropped or given a default on the
  // way would show in the comparison.
  const std::string doc = R"({"announcements":[{"id":1,"text":"Maintenance","urgent":true}],"badges":[],"settings":{"support_url":null,"uploads_enabled":false}})";
  // A body of "null" is valid JSON and counts as a value, whereas an empty body or text after the
  // document ("{} x") is a protocol error despite the 200. A failure whose body is not JSON gets
  // its message from the status, 503 giving "erreur 503". One with a JSON body keeps its code and
  // message but loses extra fields such as request_id.
  const Case cases[] = {
      {{{"path", "/v1/app"}, {"status", 200}, {"body", doc}, {"content_type", "application/json"}}, Reply::Kind::value, doc},
      {{{"path", "/v1/app"}, {"status", 200}, {"body", "null"}}, Reply::Kind::value, "null"},
      {{{"path", "/v1/app"}, {"status", 200}, {"body", ""}}, Reply::Kind::error,
       R"({"code":"protocol","message":"réponse inattendue du serveur"})"},
      {{{"path", "/v1/app"}, {"status", 200}, {"body", "{} x"}}, Reply::Kind::error,
       R"({"code":"protocol","message":"réponse inattendue du serveur"})"},
      {{{"path", "/v1/app"}, {"status", 503}, {"body", "Service Unavailable"}, {"content_type", "text/plain"}},
       Reply::Kind::error, R"({"code":"unknown","message":"erreur 503"})"},
      {{{"path", "/v1/app"}, {"status", 403}, {"body", R"({"code":"blocked","message":"Accès refusé.","request_id":"r1"})"}},
       Reply::Kind::error, R"({"code":"blocked","message":"Accès refusé."})"},
      {{{"path", "/v1/app"}, {"status", 401}, {"body", R"({"code":"unauthorized","message":"non"})"}},
       Reply::Kind::error, R"({"code":"unauthorized","message":"non"})"},
  };
  for (const auto& c : cases) {
    // Without this the requests of earlier rounds would add up and the count of one below would
    // fail from the second case on.
    service.clear_requests();
    service.script(c.script);
    auto reply = invoke(bridge, "app_info");
    EXPECT_EQ(reply.kind, c.kind) << c.script.dump();
    if (c.kind == Reply::Kind::value) {
      // Documents are compared after parsing, so spacing does not matter; errors are compared as
      // text, because their exact form is part of what is tested.
      EXPECT_EQ(json::parse(reply.json).value(), json::parse(c.json).value());
    } else {
      EXPECT_EQ(reply.json, c.json);
    }
    // Sent once, without credentials, even after a 401.
    auto sent = service.requests_to("GET", "/v1/app");
    // Must stop the test on a mismatch, since the next line indexes the first request.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0]["authorization"].get<std::string>().empty());
  }
}

// The session entries against the real credential store, read back through a second backend of
// the same service name, as the next start of the program would.
class SessionPersistence : public WithService {
 protected:
  // Called for its effect alone. It runs before the test body, hence before a Core or a
  // KeyringBackend looks for the store.
  void SetUp() override { testsupport::shared_secret_service(); }

  // The store is shared, so names must not collide: the process id separates concurrent runs and
  // the counter separates tests within one run. Process 4242 gets "persist4242x0", then
  // "persist4242x1".
  static std::string unique_profile() {
    static int n = 0;
    return "persist" + std::to_string(::getpid()) + "x" + std::to_string(n++);
  }

  // Reads the raw entry, bypassing the Core's own secure store, so a sealed entry appears in its
  // sealed form. A failed read and an absent entry both give nullopt. The text is copied because
  // the view points into `v`, which ends with the function.
  std::optional<std::string> stored(const std::string& profile, std::string_view entry) {
    KeyringBackend raw(keyring_service_name(profile));
    auto v = raw.get(entry);
    if (!v || !*v) return std::nullopt;
    return std::string((*v)->view());
  }
  // Deletes behind the Core's back: what the Core remembers having written does not change. The
  // fatal assertion is possible here because the function returns void.
  void drop(const std::string& profile, std::string_view entry) {
    KeyringBackend raw(keyring_service_name(profile));
    ASSERT_TRUE(raw.remove(entry));
  }

  // Has the service issue a further session for an account it already knows; the tests rely on
  // each one carrying a different refresh token. The service's JSON is read back into the
  // program's own type, and the dereference requires that this succeeds.
  core::SessionTokens tokens(std::string_view account) {
    auto issued = service.issue_session(account);
    return *json::from_text<core::SessionTokens>(issued.dump());
  }
};

// No persistence task runs in this test. Each change is followed by an explicit save_session(), so
// what the store holds after each step does not depend on timing.
TEST_F(SessionPersistence, WritesOnANewRefreshTokenOnlyAndDeletesOnce) {
  const std::string account = "abcdefghijklmnopqrstuvwxyz234567";
  service.add_account({{"account_id", account}, {"username", "alice"}});
  auto profile = unique_profile();
  Core core(runtime, service.base_url(), dir, profile);
  // `api` refers to the client behind the returned wrapper, so it outlives the temporary result
  // and stays valid as long as `core`.
  auto& api = core.api()->get();

  auto first = tokens(account);
  block_on(runtime, api.store_session(first));
  block_on(runtime, core.save_session());
  auto written = stored(profile, "session");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, json::to_text(first));
  EXPECT_EQ(stored(profile, "device"), first.device_id.to_string());

  // Only the access token changes: nothing is written (the dropped entry stays absent).
  drop(profile, "session");
  // The copy keeps the refresh token and the device, so the access token is the single difference
  // from what was last written.
  auto renewed_access = first;
  renewed_access.access_token = SecretString("another-access-token");
  block_on(runtime, api.store_session(renewed_access));
  block_on(runtime, core.save_session());
  EXPECT_FALSE(stored(profile, "session"));

  // A new refresh token is written.
  auto second = tokens(account);
  block_on(runtime, api.store_session(second));
  block_on(runtime, core.save_session());
  EXPECT_EQ(stored(profile, "session"), json::to_text(second));

  // Signing out deletes "session" and keeps "device"; a second pass deletes nothing.
  block_on(runtime, api.store_session(std::nullopt));
  block_on(runtime, core.save_session());
  EXPECT_FALSE(stored(profile, "session"));
  EXPECT_TRUE(stored(profile, "device"));
  // Plants an entry the Core knows nothing about. If the second pass deleted again, this text
  // would disappear; it survives because the deletion was already done.
  KeyringBackend(keyring_service_name(profile)).set("session", "kept");
  block_on(runtime, core.save_session());
  EXPECT_EQ(stored(profile, "session"), "kept");
  // Clears this profile's entries, "device" among them, from the store that other tests share.
  core.secure_store().forget_all();
}

TEST_F(SessionPersistence, TheTaskFollowsTheWatchAndNothingIsWrittenWhileSealed) {
  const std::string account = "bbcdefghijklmnopqrstuvwxyz234567";
  service.add_account({{"account_id", account}, {"username", "bob"}});
  auto profile = unique_profile();
  Core core(runtime, service.base_url(), dir, profile);
  auto& api = core.api()->get();
  // co_spawn starts the coroutine at once on the runtime, and it then runs beside the test. The
  // future is kept but not waited on.
  auto task = boost::asio::co_spawn(runtime.executor(), persist_session_task(core), boost::asio::use_future);

  // The task writes from another thread, so the test polls: 500 rounds of 10 ms, about five
  // seconds at most, then a last look at the condition.
  auto wait_for = [&](auto condition) {
    for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
  };
  auto first = tokens(account);
  block_on(runtime, api.store_session(first));
  // save_session() has not been called yet, so only the task can have written this.
  EXPECT_TRUE(wait_for([&] { return stored(profile, "session") == json::to_text(first); }));

  // Sealed: the lock on and its key dropped. Session changes then write nothing and the entries
  // stored before the lock survive it.
  ASSERT_TRUE(core.secure_store().enable_lock("123456", 5));
  // The lock re-seals the entries: what is stored is now an "enc1:" text.
  auto sealed_before = stored(profile, "session");
  ASSERT_TRUE(sealed_before);
  EXPECT_TRUE(sealed_before->starts_with("enc1:"));
  core.secure_store().lock();
  // This session has a new refresh token, so it would be written if the store were open. The
  // explicit save makes the attempt certain rather than leaving it to the task's timing.
  auto second = tokens(account);
  block_on(runtime, api.store_session(second));
  block_on(runtime, core.save_session());
  EXPECT_EQ(stored(profile, "session"), sealed_before);
  // Signing out is tried separately because removing an entry, unlike sealing one, needs no key;
  // it must still leave the sealed text as it was.
  block_on(runtime, api.store_session(std::nullopt));
  block_on(runtime, core.save_session());
  EXPECT_EQ(stored(profile, "session"), sealed_before);
  core.secure_store().forget_all();
  // Stopped while `core` still exists, because the task spawned above works on it and has not been
  // asked to end.
  runtime.stop();
}

TEST_F(WithService, WipeMemoryEmptiesEveryDecryptedState) {
  const std::string account = "cbcdefghijklmnopqrstuvwxyz234567";
  service.add_account({{"account_id", account}, {"username", "carol"}});
  Core core(runtime, service.base_url(), dir, std::nullopt, memory_store());
  auto& api = core.api()->get();
  auto issued = *json::from_text<core::SessionTokens>(service.issue_session(account).dump());
  block_on(runtime, api.store_session(issued));
  // Read after store_session, which may itself move the counter, so that the final comparison
  // measures the wipe alone.
  auto changes_before = api.session_changes_count();
  // A coroutine lambda without captures: captures would live in the closure object, not in the
  // coroutine's frame, whereas parameters are kept in the frame. Each block releases its lock
  // before the next one is taken.
  auto fill = [](Core& core, std::string account) -> core::Task<void> {
    {
      auto state = co_await core.local_state.lock();
      *state = LocalState{account, core::Store{}};
    }
    {
      auto link = co_await core.pending_link.lock();
      *link = core::new_link_key_pair().value();
    }
    {
      auto written = co_await core.last_session_written.lock();
      *written = SecretString("refresh");
    }
  };
  block_on(runtime, fill(core, account));
  block_on(runtime, core.wipe_memory(api));
  // Looks at the states filled above and also at mls_state and conversation_cache, which `fill`
  // leaves alone. The session tokens are asked for last, when the locks taken here have been
  // released.
  auto empty = [](Core& core, core::ApiClient& api) -> core::Task<bool> {
    bool all = true;
    {
      auto state = co_await core.local_state.lock();
      all = all && !*state;
    }
    {
      auto state = co_await core.mls_state.lock();
      all = all && !*state;
    }
    {
      auto link = co_await core.pending_link.lock();
      all = all && !*link;
    }
    {
      auto cache = co_await core.conversation_cache.lock();
      all = all && cache->empty();
    }
    {
      auto written = co_await core.last_session_written.lock();
      all = all && !*written;
    }
    auto session = co_await api.session_tokens();
    co_return all && !session;
  };
  EXPECT_TRUE(block_on(runtime, empty(core, api)));
  EXPECT_GT(api.session_changes_count(), changes_before) << "the persistence task is woken";
}

}  // namespace
}  // namespace quorvelle::app
