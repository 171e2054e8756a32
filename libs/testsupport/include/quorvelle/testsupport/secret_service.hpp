#pragma once
// A real freedesktop Secret Service for tests: a private D-Bus session bus and an unlocked
// gnome-keyring-daemon on it, both in a fresh temporary folder, stopped again by the destructor.
// Needs dbus-daemon and gnome-keyring-daemon (scripts/install-deps); no desktop session.
//
//   auto& keyring = quorvelle::testsupport::shared_secret_service();   // once per test process
//
// sets DBUS_SESSION_BUS_ADDRESS for the whole test process before anything opens the session
// bus, so code under test reaches the private keyring exactly as the product reaches the
// user's. A test process that also needs a missing bus runs that case in a child process
// (run_self_in_child).
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quorvelle::testsupport {

class SecretServiceSession {
 public:
  // The failure text says which step failed.
  static std::expected<std::unique_ptr<SecretServiceSession>, std::string> start();
  ~SecretServiceSession();
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  const std::string& bus_address() const noexcept { return address_; }
  const std::filesystem::path& folder() const noexcept { return folder_; }

 private:
  SecretServiceSession() = default;
  std::filesystem::path folder_;
  std::string address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

// The process-wide session, started on first use with DBUS_SESSION_BUS_ADDRESS exported; a
// failure to start it fails the calling test (it never skips: CI must run these tests).
SecretServiceSession& shared_secret_service();

struct ChildResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string standard_error;
};

// Runs this test program again with `--gtest_filter=<test>` and the given environment changes
// ("NAME=value" sets, "NAME" alone removes), and collects its exit code and standard error.
ChildResult run_self_in_child(const std::string& test, const std::vector<std::string>& environment_changes);

}  // namespace quorvelle::testsupport
