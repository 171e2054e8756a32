#pragma once
// Ed25519 signatures (RFC 8032, pure Ed25519).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/crypto/error.hpp"

namespace quorvelle::crypto {

inline constexpr std::size_t kEd25519SeedBytes = 32;
inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;
using Ed25519PublicKey = std::array<std::uint8_t, kEd25519PublicKeyBytes>;
using Ed25519Signature = std::array<std::uint8_t, kEd25519SignatureBytes>;

class Ed25519KeyPair {
 public:
  // The key pair of a 32-byte seed (the RFC 8032 private key); other lengths: invalid_length.
  [[nodiscard]] static std::expected<Ed25519KeyPair, Error> from_seed(ByteView seed);
  [[nodiscard]] static Ed25519KeyPair generate(Random& rng = system_random());

  // The 32-byte seed; it is all that has to be kept to rebuild the pair.
  [[nodiscard]] ByteView seed() const noexcept { return secret_.view().first(kEd25519SeedBytes); }
  [[nodiscard]] const Ed25519PublicKey& public_key() const noexcept { return public_; }
  [[nodiscard]] Ed25519Signature sign(ByteView message) const;

 private:
  Ed25519KeyPair() = default;
  SecretBytes secret_;  // seed followed by the public key
  Ed25519PublicKey public_{};
};

// True when the bytes are 32 long and decode to a point of the curve (RFC 8032 §5.1.3).
[[nodiscard]] bool ed25519_is_valid_public_key(ByteView public_key);
// RFC 8032 verification: S below the group order, the recomputed R equal to the signature's R
// (cofactorless). A key or signature of the wrong length never verifies.
[[nodiscard]] bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature);

}  // namespace quorvelle::crypto
