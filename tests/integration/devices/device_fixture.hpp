#pragma once
// What the device and account-management tests share: accounts registered through the bridge,
// further devices of them signed in on their own data directories, and the service's log of
// what the client sent.
#include <string>
#include <vector>

#include "client_fixture.hpp"

namespace quorvelle::app::testing {

inline constexpr const char* kPassword = "un mot de passe assez long";

class DeviceTest : public ClientTest {
 public:
  // A new account on `c`, signed in and ready; gives its username.
  std::string register_on(Client& c) {
    std::string username = fresh_username("dev");
    auto r = c.invoke("register", {{"username", username}, {"password", kPassword}});
    EXPECT_TRUE(r.ok) << r.value;
    return username;
  }
  // Another device of the account, signed in with the password on a new data directory.
  Client& sign_in_new_device(const std::string& username) {
    Client& c = new_client();
    auto r = c.invoke("login", {{"identifier", username}, {"password", kPassword}});
    EXPECT_TRUE(r.ok) << r.value;
    return c;
  }
  // The bodies the service received for method and path (query left out), in order.
  std::vector<Json> bodies_sent(const std::string& method, const std::string& path) {
    std::vector<Json> out;
    for (const auto& r : service().requests_to(method, path)) {
      const auto& text = r["body"].get_ref<const std::string&>();
      out.push_back(text.empty() ? Json() : Json::parse(text));
    }
    return out;
  }
  // Every request the service received since the test started (or the log was cleared).
  std::size_t requests_seen() { return service().requests().size(); }
};

}  // namespace quorvelle::app::testing
