#pragma once
// Small routines the conversation and group code shares: the hash under which a delivery token
// is registered, the current time in whole seconds, and the devices of an account directory
// whose keys verify.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/clock.hpp"
#include "quorvelle/core/records/devices.hpp"

namespace quorvelle::core {

// SHA-256 of the 32 token bytes, nothing added.
Bytes delivery_token_hash(std::span<const std::uint8_t, 32> token);

// Whole seconds since 1970 (0 for a clock set before it).
std::uint64_t unix_now(const Clock& clock = system_clock());

struct VerifiedDevice {
  std::string account_id;
  std::string device_id;  // lower-case hyphenated
  Bytes mls_signature_key;

  friend bool operator==(const VerifiedDevice&, const VerifiedDevice&) = default;
};

// The next device from `position` on (advancing it) whose key `verify` accepts; devices that
// fail are skipped silently. `verify(directory, device_id_text, mls_signature_key, certificate)`
// gives anything that tests true on success (a bool, or an expected without value).
template <class Verify>
std::optional<VerifiedDevice> next_verified_device(const AccountDirectory& directory, std::size_t& position,
                                                   Verify&& verify) {
  while (position < directory.devices.size()) {
    const DeviceKey& device = directory.devices[position++];
    std::string id = device.device_id.to_string();
    if (verify(directory, std::string_view(id), ByteView(device.mls_signature_key), ByteView(device.certificate)))
      return VerifiedDevice{directory.account_id, std::move(id), device.mls_signature_key};
  }
  return std::nullopt;
}

// Every verified device, in directory order.
template <class Verify>
std::vector<VerifiedDevice> collect_verified_devices(const AccountDirectory& directory, Verify&& verify) {
  std::vector<VerifiedDevice> out;
  std::size_t position = 0;
  while (auto d = next_verified_device(directory, position, verify)) out.push_back(std::move(*d));
  return out;
}

}  // namespace quorvelle::core
