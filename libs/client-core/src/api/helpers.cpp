/*
 * Hashes a 32-byte token with SHA-256 and reads a clock in whole seconds.
 */
#include "quorvelle/core/api/helpers.hpp"

#include "quorvelle/crypto/hash.hpp"

namespace quorvelle::core {

Bytes delivery_token_hash(std::span<const std::uint8_t, 32> token) {
  auto digest = crypto::sha256(ByteView(token.data(), token.size()));
  return Bytes(digest.begin(), digest.end());
}

std::uint64_t unix_now(const Clock& clock) {
  auto ms = clock.now_millis();
  // A negative time would wrap when cast, so it becomes 0; 1999 ms gives 1.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms / 1000);
}

}  // namespace quorvelle::core
