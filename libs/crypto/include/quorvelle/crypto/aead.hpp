#pragma once
// Authenticated encryption with associated data: XChaCha20-Poly1305 and ChaCha20-Poly1305 (both
// IETF, RFC 8439 and its extended-nonce form) and AES-128-GCM. The tag (16 bytes) follows the
// ciphertext. Keys and nonces are checked against the sizes below (invalid_length).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/parallel.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/crypto/error.hpp"

namespace quorvelle::crypto {

enum class Aead { xchacha20_poly1305, chacha20_poly1305, aes128_gcm };

inline constexpr std::size_t kAeadTagBytes = 16;
inline constexpr std::size_t kXChaCha20Poly1305KeyBytes = 32;
inline constexpr std::size_t kXChaCha20Poly1305NonceBytes = 24;
inline constexpr std::size_t kChaCha20Poly1305KeyBytes = 32;
inline constexpr std::size_t kChaCha20Poly1305NonceBytes = 12;
inline constexpr std::size_t kAes128GcmKeyBytes = 16;
inline constexpr std::size_t kAes128GcmNonceBytes = 12;

constexpr std::size_t aead_key_bytes(Aead a) noexcept {
  return a == Aead::aes128_gcm ? kAes128GcmKeyBytes : kXChaCha20Poly1305KeyBytes;
}
constexpr std::size_t aead_nonce_bytes(Aead a) noexcept {
  return a == Aead::xchacha20_poly1305 ? kXChaCha20Poly1305NonceBytes : kChaCha20Poly1305NonceBytes;
}

// ciphertext ‖ tag.
[[nodiscard]] std::expected<Bytes, Error> aead_seal(Aead aead, ByteView key, ByteView nonce, ByteView aad,
                                                    ByteView plaintext);
// The plaintext, or authentication_failed (nothing of the plaintext is returned then).
[[nodiscard]] std::expected<SecretBytes, Error> aead_open(Aead aead, ByteView key, ByteView nonce, ByteView aad,
                                                          ByteView ciphertext);

// Without allocation: `out` must be exactly plaintext.size() + kAeadTagBytes (seal) or
// ciphertext.size() - kAeadTagBytes (open) long. On a failed open `out` is zeroed.
[[nodiscard]] std::expected<void, Error> aead_seal_into(Aead aead, ByteView key, ByteView nonce, ByteView aad,
                                                        ByteView plaintext, std::span<std::uint8_t> out);
[[nodiscard]] std::expected<void, Error> aead_open_into(Aead aead, ByteView key, ByteView nonce, ByteView aad,
                                                        ByteView ciphertext, std::span<std::uint8_t> out);
// The same, with a `parallel` for long XChaCha20-Poly1305 messages (from a few megabytes on)
// whose `out` does not overlap the ciphertext: the tag is computed over the ciphertext while
// slices of it are deciphered side by side, and nothing of the plaintext is kept unless the tag
// matched. The same plaintext and errors as without; other messages open as above.
[[nodiscard]] std::expected<void, Error> aead_open_into(Aead aead, ByteView key, ByteView nonce, ByteView aad,
                                                        ByteView ciphertext, std::span<std::uint8_t> out,
                                                        const Parallel* parallel);

}  // namespace quorvelle::crypto
