#pragma once
// One test service process per suite, called over HTTP, and accounts filed straight into it with
// as many signed-in devices as a test asks for.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "quorvelle/testsupport/api/service.hpp"

namespace quorvelle::testservice {

class ServiceAccountsTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  static void SetUpTestSuite() { service_ = new testsupport::ServiceProcess(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  struct Answer {
    unsigned status = 0;
    json body;
  };
  static Answer call(std::string_view method, const std::string& target, const std::string& token = {},
                     const json& body = nullptr) {
    auto r = service_->call(method, target, body.is_null() ? std::string() : body.dump(), token);
    return {r.status, r.body.empty() ? json() : json::parse(r.body)};
  }

  // A fresh account (its id unique in the suite) with one signed-in device per token asked for.
  struct TestAccount {
    std::string id, username;
    std::vector<json> sessions;
    const std::string& token(std::size_t i = 0) const { return sessions.at(i)["access_token"].get_ref<const std::string&>(); }
    std::string device(std::size_t i = 0) const { return sessions.at(i)["device_id"].get<std::string>(); }
  };
  static TestAccount make_account(std::size_t devices = 1) {
    static int n = 0;
    ++n;
    TestAccount a;
    a.username = "user" + std::to_string(n);
    a.id = std::string(30, 'a') + static_cast<char>('a' + n / 26) + static_cast<char>('a' + n % 26);
    service_->add_account({{"account_id", a.id}, {"username", a.username}});
    for (std::size_t i = 0; i < devices; ++i) a.sessions.push_back(service_->issue_session(a.id));
    return a;
  }

  static inline testsupport::ServiceProcess* service_ = nullptr;
};

}  // namespace quorvelle::testservice
