#pragma once
// A test instance of the service on loopback: HTTP/1.1 with keep-alive and the notice WebSocket
// (Boost.Beast), all state in memory. Tests run it as a process (see the fixture in
// quorvelle/testsupport/api/service.hpp); benchmarks may run it in-process.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quorvelle/testservice/state.hpp"

namespace quorvelle::testservice {

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free port
  // Serve the /_test/ endpoints (scripted replies, request log, sessions without sign-in).
  bool test_control = false;
  unsigned threads = 2;
  // A connection closes when no request has begun this long after the last reply, when a
  // request's header is not complete this long after that, or when its body or the reply makes
  // no progress for this long. Notice sockets keep their own pings and time-outs instead.
  std::chrono::seconds idle_timeout{30};
  // The TLS mode, when both are set: PEM files of the certificate chain and its private key.
  // Every connection then speaks TLS (https, and wss for the notice socket).
  std::filesystem::path tls_certificate;
  std::filesystem::path tls_key;
};

// After a failed accept (out of descriptors, or another passing error) the service waits this
// long before it accepts again, rather than retrying at once on a listening socket that stays
// ready.
inline constexpr std::chrono::milliseconds kAcceptBackoff{100};

class Service {
 public:
  explicit Service(Options options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Bound at construction.
  std::uint16_t port() const;
  std::string base_url() const;
  State& state();

  // Serves on background threads until `stop`.
  void start();
  // Serves on the calling thread (and options.threads - 1 others) until `stop`.
  void run();
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvelle::testservice
