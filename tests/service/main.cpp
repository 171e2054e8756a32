// The test instance of the service as a program: serves on loopback until SIGTERM or SIGINT.
// The first line on standard output is the port it listens on.
//
//   quorvelle-test-service [--port N] [--host 127.0.0.1] [--threads N] [--idle-seconds N] [--test-control]
//                          [--tls-cert chain.pem --tls-key key.pem]
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "quorvelle/testservice/service.hpp"

int main(int argc, char** argv) {
  quorvelle::testservice::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") options.port = static_cast<std::uint16_t>(std::stoi(value()));
    else if (a == "--host") options.host = value();
    else if (a == "--threads") options.threads = static_cast<unsigned>(std::stoi(value()));
    else if (a == "--idle-seconds") {
      int seconds = std::stoi(value());
      if (seconds <= 0) {
        std::fprintf(stderr, "--idle-seconds needs a positive number\n");
        return 2;
      }
      options.idle_timeout = std::chrono::seconds(seconds);
    }
    else if (a == "--test-control") options.test_control = true;
    else if (a == "--tls-cert") options.tls_certificate = value();
    else if (a == "--tls-key") options.tls_key = value();
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // Signals are taken by sigwait below, not by whichever thread they happen to hit.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  if (options.tls_certificate.empty() != options.tls_key.empty()) {
    std::fprintf(stderr, "--tls-cert and --tls-key go together\n");
    return 2;
  }
  try {
    quorvelle::testservice::Service service(options);
    std::printf("%u\n", static_cast<unsigned>(service.port()));
    std::fflush(stdout);
    service.start();
    int sig = 0;
    sigwait(&stop_signals, &sig);
    service.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvelle-test-service: %s\n", e.what());
    return 1;
  }
  return 0;
}
