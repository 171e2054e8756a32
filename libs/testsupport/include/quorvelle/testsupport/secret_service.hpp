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
// (quorvelle/testsupport/child_process.hpp).
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/types.h>

namespace quorvelle::testsupport {

class SecretServiceSession {
 public:
  // The failure text says which step failed.
  [[nodiscard]] static std::expected<std::unique_ptr<SecretServiceSession>, std::string> start();
  ~SecretServiceSession();
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  const std::string& bus_address() const noexcept { return address_; }
  const std::filesystem::path& folder() const noexcept { return folder_; }

  // Locks the keyring's default collection (the Secret Service's "Lock"), as the desktop does
  // when the screen locks. An unlock through the Secret Service then needs a prompt, which
  // fails here since nothing can show one; `unlock_default_collection` unlocks it with the
  // keyring's password, as the user typing it would. The failure text says which call failed.
  [[nodiscard]] std::expected<void, std::string> lock_default_collection();
  std::expected<void, std::string> unlock_default_collection();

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

}  // namespace quorvelle::testsupport
