/*
 * Seals a settings JSON text into a blob that the same device signing key can open again. The blob
 * is a nonce, then the ciphertext, then the tag; the plaintext inside is a 4-byte big-endian
 * length, the JSON and padding. Sealing and opening both rebuild the key and the associated data
 * from their arguments, so the account id and version given to open must be those used to seal.
 */
#include "quorvelle/core/keys/settings_blob.hpp"

#include <cstring>
#include <limits>

#include "quorvelle/crypto/aead.hpp"
#include "quorvelle/crypto/hash.hpp"
#include "quorvelle/crypto/random.hpp"

namespace quorvelle::core {

namespace {
constexpr auto kAead = crypto::Aead::xchacha20_poly1305;
constexpr std::size_t kNonce = crypto::kXChaCha20Poly1305NonceBytes;
}  // namespace

// The key is SHA-256 over the label followed by the seed, with nothing random in it. A changed
// label or order would leave existing blobs impossible to open.
SecretBytes settings_key(const crypto::Ed25519KeyPair& device_signing_key) {
  SecretBytes input(as_bytes(kSettingsLabel));
  input.append(device_signing_key.seed());
  const auto digest = crypto::sha256(input);
  SecretBytes key(digest);
  return key;
}

// Label, account id, then the version in 8 big-endian bytes (258 ends in 01 02). Only the account
// id varies in length, so two different pairs cannot give the same bytes.
Bytes settings_aad(std::string_view account_id, std::uint64_t version) {
  Bytes aad(kSettingsLabel.size() + account_id.size() + 8);
  std::memcpy(aad.data(), kSettingsLabel.data(), kSettingsLabel.size());
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!account_id.empty()) std::memcpy(aad.data() + kSettingsLabel.size(), account_id.data(), account_id.size());
  std::uint8_t* v = aad.data() + kSettingsLabel.size() + account_id.size();
  for (int i = 0; i < 8; ++i) v[i] = static_cast<std::uint8_t>(version >> (56 - 8 * i));
  return aad;
}

[[nodiscard]] std::expected<Bytes, CryptoError> seal_settings_blob(const crypto::Ed25519KeyPair& device_signing_key,
                                                     std::string_view account_id, std::uint64_t version,
                                                     ByteView json, Random& rng) {
  // The length field has 32 bits, so a longer text could not be described.
  if (json.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(CryptoError::invalid_message());
  const std::size_t used = 4 + json.size();
  // Rounds up to whole blocks, so the blob's size shows only the block count. If the block were
  // 256, 300 bytes of JSON would use 304 and pad to 512, while 252 would use exactly 256.
  const std::size_t padded = (used + kSettingsPaddingBlock - 1) / kSettingsPaddingBlock * kSettingsPaddingBlock;
  SecretBytes plain(padded);
  const auto len = static_cast<std::uint32_t>(json.size());
  plain[0] = static_cast<std::uint8_t>(len >> 24);
  plain[1] = static_cast<std::uint8_t>(len >> 16);
  plain[2] = static_cast<std::uint8_t>(len >> 8);
  plain[3] = static_cast<std::uint8_t>(len);
  if (!json.empty()) std::memcpy(plain.data() + 4, json.data(), json.size());

  Bytes blob = crypto::random_bytes(kNonce, rng);
  // Growing keeps the nonce at the front and adds space for the ciphertext and tag.
  blob.resize(kNonce + padded + crypto::kAeadTagBytes);
  const SecretBytes key = settings_key(device_signing_key);
  if (!crypto::aead_seal_into(kAead, key, ByteView(blob).first(kNonce), settings_aad(account_id, version), plain,
                              std::span(blob).subspan(kNonce))) {
    return std::unexpected(CryptoError::local_state());
  }
  return blob;
}

[[nodiscard]] std::expected<SecretBytes, CryptoError> open_settings_blob(const crypto::Ed25519KeyPair& device_signing_key,
                                                           std::string_view account_id, std::uint64_t version,
                                                           ByteView blob) {
  if (blob.size() < kNonce) return std::unexpected(CryptoError::local_state());
  const SecretBytes key = settings_key(device_signing_key);
  auto plain = crypto::aead_open(kAead, key, blob.first(kNonce), settings_aad(account_id, version),
                                 blob.subspan(kNonce));
  if (!plain || plain->size() < 4) return std::unexpected(CryptoError::local_state());
  const std::uint64_t len = (std::uint64_t{(*plain)[0]} << 24) | (std::uint64_t{(*plain)[1]} << 16) |
                            (std::uint64_t{(*plain)[2]} << 8) | (*plain)[3];
  // The check for 4 bytes above keeps this subtraction from wrapping. The padding after the JSON
  // is dropped without being looked at.
  if (len > plain->size() - 4) return std::unexpected(CryptoError::local_state());
  return SecretBytes(plain->view().subspan(4, static_cast<std::size_t>(len)));
}

}  // namespace quorvelle::core
