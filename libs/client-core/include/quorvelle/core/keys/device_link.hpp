#pragma once
// Handing the account's device signing key to a new device through the server: the new device's
// one-time HPKE key pair, its 8-character link code, and the sealing of the secret to that key
// (HPKE base mode, DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20-Poly1305).
#include <expected>
#include <string>
#include <string_view>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/core/api/client_error.hpp"
#include "quorvelle/core/e2ee/crypto_error.hpp"
#include "quorvelle/core/records/devices.hpp"
#include "quorvelle/crypto/ed25519.hpp"

namespace quorvelle::core {

inline constexpr std::string_view kDeviceLinkInfo = "quorvelle/device-link/v1";
inline constexpr std::size_t kLinkCodeChars = 8;

struct LinkKeyPair {
  Bytes public_key;         // 32 bytes
  SecretBytes private_key;  // 32 bytes, in memory only while the link is pending
};

[[nodiscard]] std::expected<LinkKeyPair, CryptoError> new_link_key_pair(Random& rng = system_random());
// Upper-case base32 of the first 5 bytes of SHA-256(public key).
[[nodiscard]] std::string link_code(ByteView public_key);
[[nodiscard]] inline std::string link_code(const LinkKeyPair& pair) { return link_code(pair.public_key); }
// Trimmed, without spaces and "-", upper-cased; exactly 8 characters of A-Z and 2-7.
[[nodiscard]] std::expected<std::string, ClientError> normalize_link_code(std::string_view typed);

// Refuses (UnexpectedIdentity) before sealing anything when the typed code is not the code of
// `public_key`. The result is kem_output and ciphertext as two MLS variable-length vectors.
[[nodiscard]] std::expected<Bytes, CryptoError> seal_device_link(ByteView public_key, std::string_view typed_code,
                                                                 ByteView payload, Random& rng = system_random());
// InvalidMessage when the payload is not exactly two vectors; InvalidSignature when it does not
// open under this pair.
[[nodiscard]] std::expected<SecretBytes, CryptoError> open_device_link(const LinkKeyPair& pair, ByteView sealed);

// The Ed25519 signing key of a 32-byte seed; other lengths are InvalidMessage.
[[nodiscard]] std::expected<crypto::Ed25519KeyPair, CryptoError> signing_key_from_bytes(ByteView bytes);

// A handed-over signing key is the account's only if its public key is the one that the
// account's identity key certified in the account's own directory: the directory must be the
// asked-for account's, its identity key must give that account identifier, the signing key's
// signature must verify, and the public keys must be equal. UnexpectedIdentity or
// InvalidSignature otherwise.
[[nodiscard]] std::expected<void, CryptoError> check_linked_signing_key(const crypto::Ed25519KeyPair& key,
                                                                        const AccountDirectory& own_directory,
                                                                        std::string_view account_id);

}  // namespace quorvelle::core
