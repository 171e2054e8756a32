/*
 * Keeps one service process and one runtime alive for a whole suite, and hands each test a fresh
 * client plus a service whose request log and scripts were just cleared. Tests script answers or
 * add accounts on the service, pass client calls to run, which blocks until the task is done, then
 * read the service's log. Accounts are not cleared in SetUp.
 */
#pragma once
// One test service process per test suite, a runtime, and API clients pointed at the service.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "quorvelle/core/api/api_client.hpp"
#include "quorvelle/core/api/url.hpp"
#include "quorvelle/core/runtime/block_on.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/testsupport/api/service.hpp"

namespace quorvelle::core::testing {

class ServiceTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    service_ = new testsupport::ServiceProcess();
    runtime_ = new Runtime(2);
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the runtime goes first, while the service is still there.
    delete runtime_;
    delete service_;
    runtime_ = nullptr;
    service_ = nullptr;
  }
  void SetUp() override {
    service().clear_requests();
    service().clear_scripts();
    client_ = make_client();
  }
  // The client was built on the runtime's context, so it has to go before TearDownTestSuite
  // deletes the runtime.
  void TearDown() override { client_.reset(); }

  static testsupport::ServiceProcess& service() { return *service_; }
  static Runtime& runtime() { return *runtime_; }
  ApiClient& api() { return *client_; }

  std::unique_ptr<ApiClient> make_client(ApiClientOptions options = {}, std::string base = {}) {
    // An empty base selects the service; tests pass their own to add a path or to aim at a dead
    // port.
    if (base.empty()) base = service().base_url();
    auto c = ApiClient::create(base, runtime().context(), std::move(options));
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }

  template <class T>
  T run(Task<T> task) {
    return block_on(runtime(), std::move(task));
  }

  // A service account with a session; the session is stored in the client.
  // Account identifiers are 32 lower-case base32 characters, as the session reader insists.
  static std::string account(char c) { return std::string(32, c); }
  // Works on the service object and the client's store, so the request log stays empty: tests
  // count their own requests from zero afterwards.
  SessionTokens sign_in(std::string account_id = account('a'), std::string username = "alice") {
    service().add_account({{"account_id", account_id}, {"username", username}});
    auto tokens = session_for(account_id);
    run(api().store_session(tokens));
    return tokens;
  }
  SessionTokens session_for(const std::string& account_id) {
    auto j = service().issue_session(account_id);
    auto tokens = json::from_text<SessionTokens>(j.dump());
    EXPECT_TRUE(tokens.has_value());
    return *tokens;
  }
  std::optional<SessionTokens> current_session() { return run(api().session_tokens()); }

  static inline testsupport::ServiceProcess* service_ = nullptr;
  static inline Runtime* runtime_ = nullptr;
  std::unique_ptr<ApiClient> client_;
};

inline std::string text_of(const SecretString& s) { return std::string(s.view()); }

}  // namespace quorvelle::core::testing
