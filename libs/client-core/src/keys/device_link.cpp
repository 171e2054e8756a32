/*
 * Seals a payload to another device's public key with HPKE and opens it there, guarded by a short
 * code derived from that key. The receiver makes a key pair and its code; the sender seals only if
 * the typed code fits the public key it was given. Both ends must use the same suite, info label
 * and public key as associated data, or opening fails. The last two functions turn received bytes
 * into a signing key and check it against the account's own directory.
 */
#include "quorvelle/core/keys/device_link.hpp"

#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/keys/device_keys.hpp"
#include "quorvelle/crypto/hash.hpp"
#include "quorvelle/crypto/random.hpp"
#include "quorvelle/hpke/hpke.hpp"
#include "quorvelle/identity/identity.hpp"
#include "quorvelle/mls/codec.hpp"

namespace quorvelle::core {

namespace {

// Its KEM has to match the one new_link_key_pair derives keys for.
constexpr hpke::Suite kSuite = hpke::kX25519Sha256ChaCha20;

// Steps shared by the typed-code check and the sealing: trim, drop spaces and "-", upper-case.
std::string reduce_typed_code(std::string_view typed) {
  std::string out;
  for (char c : text::trim(typed)) {
    if (c == ' ' || c == '-') continue;
    // Plain ASCII arithmetic, so the locale has no say. Other characters pass through unchanged
    // and are left for the callers to reject. " ab2c-d3ef" becomes "AB2CD3EF".
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

}  // namespace

[[nodiscard]] std::expected<LinkKeyPair, CryptoError> new_link_key_pair(Random& rng) {
  // The random bytes are input for the derivation, not the private key itself.
  SecretBytes ikm = crypto::random_secret(hpke::kX25519PrivateKeyBytes, rng);
  auto pair = hpke::derive_key_pair(hpke::Kem::x25519_sha256, ikm);
  if (!pair) return std::unexpected(CryptoError::refused(std::string(hpke::describe(pair.error()))));
  return LinkKeyPair{std::move(pair->public_key), std::move(pair->private_key)};
}

std::string link_code(ByteView public_key) {
  const auto digest = crypto::sha256(public_key);
  // Five bytes are 40 bits, which base32 writes as exactly 8 characters with no padding. The code
  // depends on the public key alone, so both ends can compute it.
  std::string code = base32_encode(ByteView(digest).first(5));
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return code;
}

[[nodiscard]] std::expected<std::string, ClientError> normalize_link_code(std::string_view typed) {
  std::string code = reduce_typed_code(typed);
  // The length is counted after spaces and dashes are gone, so grouping a code differently doesn't
  // matter.
  if (code.size() != kLinkCodeChars) return std::unexpected(ClientError::invalid_input(std::string(texts::link_code_invalid)));
  for (char c : code) {
    // The base32 alphabet has no 0, 1, 8 or 9, so a code typed with one of them is refused here.
    if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) {
      return std::unexpected(ClientError::invalid_input(std::string(texts::link_code_invalid)));
    }
  }
  return code;
}

[[nodiscard]] std::expected<Bytes, CryptoError> seal_device_link(ByteView public_key, std::string_view typed_code, ByteView payload,
                                                   Random& rng) {
  // Recomputes the code from the very key that is sealed to, before any sealing. A malformed code
  // can't equal it either, so it ends in the same error and normalize_link_code need not run
  // first.
  if (reduce_typed_code(typed_code) != link_code(public_key)) return std::unexpected(CryptoError::unexpected_identity());
  // The public key goes in twice, as recipient and as associated data; open_device_link has to
  // pass the same.
  auto sealed = hpke::seal_base(kSuite, public_key, as_bytes(kDeviceLinkInfo), public_key, payload, rng);
  if (!sealed) return std::unexpected(CryptoError::refused(std::string(hpke::describe(sealed.error()))));
  try {
    mls::tls::Writer w;
    w.opaque(sealed->enc);
    w.opaque(sealed->ciphertext);
    return std::move(w).bytes();
  } catch (const std::length_error&) {
    return std::unexpected(CryptoError::invalid_message());  // beyond what a 4-byte header holds
  }
}

// Undoes seal_device_link: the encapsulated key comes first, then the ciphertext, each behind its
// length. Both are views into `sealed`, which must live until the call returns.
[[nodiscard]] std::expected<SecretBytes, CryptoError> open_device_link(const LinkKeyPair& pair, ByteView sealed) {
  ByteView enc, ct;
  try {
    mls::tls::Reader r(sealed);
    enc = r.raw(r.varint());
    ct = r.raw(r.varint());
    // Leftover bytes after the two fields make the message invalid.
    r.expect_end();
  } catch (const mls::tls::DecodeError&) {
    return std::unexpected(CryptoError::invalid_message());
  }
  auto plain = hpke::open_base(kSuite, enc, pair.private_key, as_bytes(kDeviceLinkInfo), pair.public_key, ct);
  if (!plain) return std::unexpected(CryptoError::invalid_signature());
  return std::move(*plain);
}

// The bytes are the seed, from which the public half is derived.
[[nodiscard]] std::expected<crypto::Ed25519KeyPair, CryptoError> signing_key_from_bytes(ByteView bytes) {
  auto key = crypto::Ed25519KeyPair::from_seed(bytes);
  if (!key) return std::unexpected(CryptoError::invalid_message());
  return std::move(*key);
}

// Unlike verify_device_key, a directory without a signing key counts as unexpected_identity here;
// invalid_signature is kept for a signature that doesn't verify.
[[nodiscard]] std::expected<void, CryptoError> check_linked_signing_key(const crypto::Ed25519KeyPair& key,
                                                          const AccountDirectory& own_directory,
                                                          std::string_view account_id) {
  if (own_directory.account_id != account_id) return std::unexpected(CryptoError::unexpected_identity());
  if (own_directory.identity_public_key.size() != crypto::kEd25519PublicKeyBytes ||
      identity::account_id_from_public_key(own_directory.identity_public_key) != account_id) {
    return std::unexpected(CryptoError::unexpected_identity());
  }
  if (!own_directory.signing_public_key || !own_directory.signing_signature) {
    return std::unexpected(CryptoError::unexpected_identity());
  }
  if (!identity::verify_with_context(own_directory.identity_public_key, identity::ContextLabel::device_signing_key,
                                     *own_directory.signing_public_key, *own_directory.signing_signature)) {
    return std::unexpected(CryptoError::invalid_signature());
  }
  // The steps above concern only the directory. This one shows that the received key is the one
  // the account has published.
  if (!crypto::constant_time_equal(key.public_key(), *own_directory.signing_public_key)) {
    return std::unexpected(CryptoError::unexpected_identity());
  }
  return {};
}

}  // namespace quorvelle::core
