#pragma once
// Small routines the conversation and group code shares: the hash under which a delivery token
// is registered and the current time in whole seconds.
#include <cstdint>
#include <span>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/clock.hpp"

namespace quorvelle::core {

// SHA-256 of the 32 token bytes, nothing added.
Bytes delivery_token_hash(std::span<const std::uint8_t, 32> token);

// Whole seconds since 1970 (0 for a clock set before it).
std::uint64_t unix_now(const Clock& clock = system_clock());

// The verified devices of an account directory are collected by `collect_verified_devices` in
// keys/device_keys.hpp, next to the check it applies.

}  // namespace quorvelle::core
