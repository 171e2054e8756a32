// The fixture of the community command tests: a client signed in as a new account of the test
// service, with no keys (the community commands need none), and the service's request log.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "client_fixture.hpp"
#include "lock/lock_gate.hpp"
#include "quorvelle/core/records/auth.hpp"

namespace quorvelle::app::testing {

class SignedInCommunityTest : public ClientTest {
 public:
  // Signs `c` in as a new account named after `name`; the account id.
  std::string sign_in(Client& c, const std::string& name) {
    static int counter = 0;
    std::string id = std::string(28, 'q') + "c" + static_cast<char>('a' + counter / 26 % 26) +
                     static_cast<char>('a' + counter % 26) + "z";
    ++counter;
    service().add_account({{"account_id", id}, {"username", fresh_username(name)}});
    auto tokens = json::from_text<core::SessionTokens>(service().issue_session(id).dump());
    EXPECT_TRUE(tokens);
    core::block_on(runtime(), c.core().api()->get().store_session(std::move(*tokens)));
    return id;
  }
  void SetUp() override {
    ClientTest::SetUp();
    account_ = sign_in(client(), "owner");
    service().clear_requests();
  }
  // The requests since the log was last cleared, control requests aside.
  std::vector<Json> sent() { return service().requests(); }
  static std::string body_of(const Json& request) {
    return request["body"].is_string() ? request["body"].get<std::string>() : std::string();
  }
  std::size_t in_flight() { return client().core().lock_gate().in_flight(); }

  std::string account_;
};

}  // namespace quorvelle::app::testing
