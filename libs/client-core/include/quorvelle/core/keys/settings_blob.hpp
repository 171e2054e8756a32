#pragma once
// The user's personal settings as the server stores them: a record sealed under a key that every
// device of the account derives from the device signing key, bound to the account and to the
// version number, padded to a multiple of 1,024 bytes.
//
//   blob = nonce (24) ‖ XChaCha20-Poly1305(settings_key, nonce, settings_aad, be32(L) ‖ json ‖ zeros)
#include <cstdint>
#include <expected>
#include <string_view>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/core/e2ee/crypto_error.hpp"
#include "quorvelle/crypto/ed25519.hpp"

namespace quorvelle::core {

inline constexpr std::string_view kSettingsLabel = "quorvelle/settings/v1";
inline constexpr std::size_t kSettingsPaddingBlock = 1024;

// SHA-256("quorvelle/settings/v1" ‖ the 32-byte seed of the device signing key).
[[nodiscard]] SecretBytes settings_key(const crypto::Ed25519KeyPair& device_signing_key);
// "quorvelle/settings/v1" ‖ account identifier ‖ be64(version).
[[nodiscard]] Bytes settings_aad(std::string_view account_id, std::uint64_t version);

// InvalidMessage for a record of 2^32 bytes or more; LocalState if sealing fails.
[[nodiscard]] std::expected<Bytes, CryptoError> seal_settings_blob(const crypto::Ed25519KeyPair& device_signing_key,
                                                                   std::string_view account_id, std::uint64_t version,
                                                                   ByteView json, Random& rng = system_random());
// The record's JSON bytes; every failure (other account, version or key, altered or short blob,
// a length beyond the plaintext) is LocalState.
[[nodiscard]] std::expected<SecretBytes, CryptoError> open_settings_blob(
    const crypto::Ed25519KeyPair& device_signing_key, std::string_view account_id, std::uint64_t version,
    ByteView blob);

}  // namespace quorvelle::core
