#pragma once
// Key derivation: HKDF (RFC 5869) over SHA-256 or SHA-512, PBKDF2-HMAC-SHA512 and Argon2id.
#include <cstddef>
#include <cstdint>
#include <expected>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/crypto/error.hpp"
#include "quorvelle/crypto/hash.hpp"

namespace quorvelle::crypto {

// HKDF-Extract: the pseudorandom key of digest_bytes(alg). An empty salt means HashLen zero bytes.
[[nodiscard]] SecretBytes hkdf_extract(HashAlg alg, ByteView salt, ByteView ikm);
// HKDF-Expand: `length` bytes, at most 255 * digest_bytes(alg); a PRK shorter than the digest
// is refused (invalid_length), as is a length beyond the limit.
[[nodiscard]] std::expected<SecretBytes, Error> hkdf_expand(HashAlg alg, ByteView prk, ByteView info,
                                                            std::size_t length);
// Extract then expand.
[[nodiscard]] std::expected<SecretBytes, Error> hkdf(HashAlg alg, ByteView salt, ByteView ikm, ByteView info,
                                                     std::size_t length);

// PBKDF2 (RFC 8018) with HMAC-SHA512.
[[nodiscard]] std::expected<SecretBytes, Error> pbkdf2_hmac_sha512(ByteView password, ByteView salt,
                                                                   std::uint32_t iterations, std::size_t length);

// Argon2id version 0x13 with one lane, no secret and no associated data (RFC 9106).
inline constexpr std::size_t kArgon2idSaltBytes = 16;
inline constexpr std::size_t kArgon2idMinOutputBytes = 16;
struct Argon2idParams {
  std::uint32_t passes = 0;      // t, at least 1
  std::uint32_t memory_kib = 0;  // m in KiB, at least 8
  std::size_t output_bytes = 0;  // at least kArgon2idMinOutputBytes
};
[[nodiscard]] std::expected<SecretBytes, Error> argon2id(ByteView password, ByteView salt, const Argon2idParams& params);

}  // namespace quorvelle::crypto
