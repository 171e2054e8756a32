#pragma once
// The product's credential store on this platform: the freedesktop Secret Service on the user's
// session bus, through libsecret. One item per (service, entry) pair.
#include <optional>
#include <string>
#include <string_view>

#include "secure/secret_backend.hpp"

namespace quorvelle::app {

inline constexpr std::string_view kKeyringServiceBase = "app.quorvelle.desktop";

// "app.quorvelle.desktop", or that name, "." and the profile for a named profile, so that
// profiles never share credentials.
std::string keyring_service_name(std::optional<std::string_view> profile);

class KeyringBackend final : public SecretBackend {
 public:
  // The failure of `get` when the entry exists but is locked (the unlock was refused or failed)
  // or holds no secret: an unreadable entry, never an absent one.
  static constexpr std::string_view kUnreadableText = "credential locked or unreadable";

  explicit KeyringBackend(std::string service) : service_(std::move(service)) {}

  const std::string& service() const noexcept { return service_; }

  // Absent only when no collection holds the entry, locked collections included.
  [[nodiscard]] BackendResult<std::optional<SecretString>> get(std::string_view entry) override;
  BackendResult<void> set(std::string_view entry, std::string_view value) override;
  [[nodiscard]] BackendResult<void> remove(std::string_view entry) override;

 private:
  std::string service_;
};

}  // namespace quorvelle::app
