#pragma once
// X25519 key agreement (RFC 7748).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/crypto/error.hpp"

namespace quorvelle::crypto {

inline constexpr std::size_t kX25519PrivateKeyBytes = 32;
inline constexpr std::size_t kX25519PublicKeyBytes = 32;
inline constexpr std::size_t kX25519SharedSecretBytes = 32;
using X25519PublicKey = std::array<std::uint8_t, kX25519PublicKeyBytes>;

// The public key of a 32-byte private key (clamped as RFC 7748 says).
[[nodiscard]] std::expected<X25519PublicKey, Error> x25519_public_key(ByteView private_key);
// The shared secret; an all-zero result (a small-order peer key) is refused with weak_result.
[[nodiscard]] std::expected<SecretBytes, Error> x25519(ByteView private_key, ByteView peer_public_key);

class X25519KeyPair {
 public:
  // A pair whose private key is the given 32 bytes (a seed that is already the private key).
  [[nodiscard]] static std::expected<X25519KeyPair, Error> from_private_key(ByteView private_key);
  [[nodiscard]] static X25519KeyPair generate(Random& rng = system_random());

  [[nodiscard]] const SecretBytes& private_key() const noexcept { return private_; }
  [[nodiscard]] const X25519PublicKey& public_key() const noexcept { return public_; }
  [[nodiscard]] std::expected<SecretBytes, Error> agree(ByteView peer_public_key) const {
    return x25519(private_, peer_public_key);
  }

 private:
  X25519KeyPair() = default;
  SecretBytes private_;
  X25519PublicKey public_{};
};

}  // namespace quorvelle::crypto
