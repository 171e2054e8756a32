#pragma once
// Starts the test service program (tests/service) on a free loopback port for one fixture and
// stops it at the end; a small blocking HTTP client reaches its /_test/ control endpoints.
//
//   quorvelle::testsupport::ServiceProcess service;
//   service.script({{"method", "GET"}, {"path", "/v1/me"}, {"status", 502}, {"body", "<html>"}});
//   ... client at service.base_url() ...
//   EXPECT_EQ(service.requests().size(), 1u);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvelle::testsupport {

class ServiceProcess {
 public:
  // Starts the program with test control on and waits until it listens. Throws when it cannot.
  // `open_files`: the process's limit of open descriptors (RLIMIT_NOFILE), when given.
  explicit ServiceProcess(std::vector<std::string> extra_args = {}, std::optional<unsigned> open_files = std::nullopt);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  std::uint16_t port() const { return port_; }
  // The process id while it runs (for /proc/<pid>/...), -1 after `stop`.
  int pid() const { return pid_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Ends the process now (a refused connection from here on).
  void stop();

  struct Response {
    unsigned status = 0;
    std::string body;
  };
  // One blocking request on a fresh connection, with "authorization: Bearer <bearer>" when given.
  Response call(std::string_view method, std::string_view target, std::string_view body = {},
                std::string_view bearer = {}) const;

  // Control endpoints (see tests/service/README.md).
  void add_account(const nlohmann::json& account) const;
  nlohmann::json issue_session(std::string_view account_id, std::string_view device_id = {}) const;
  void expire_access_tokens() const;
  void revoke_sessions() const;
  // One scripted reply (object) or several (array).
  void script(const nlohmann::json& replies) const;
  // Forgets the scripted replies not used yet.
  void clear_scripts() const;
  nlohmann::json requests() const;
  // The logged requests whose method and path (query left out) match.
  std::vector<nlohmann::json> requests_to(std::string_view method, std::string_view path) const;
  void clear_requests() const;

  // Releases: the manifest every update check gets (any text; withdrawn, the checks get 204)
  // and the files served at release_url(name).
  void publish_update(std::string_view manifest) const;
  void withdraw_update() const;
  struct ReleaseOptions {
    bool chunked = false;                  // no Content-Length
    std::optional<std::size_t> cut_after;  // the connection closes after this many bytes
  };
  void publish_release(std::string_view name, std::string_view bytes, ReleaseOptions options) const;
  void publish_release(std::string_view name, std::string_view bytes) const { publish_release(name, bytes, {}); }
  std::string release_url(std::string_view name) const { return base_url() + "/v1/releases/" + std::string(name); }

 private:
  int pid_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port on which nothing listens at the moment of the call.
std::uint16_t unused_port();

}  // namespace quorvelle::testsupport
