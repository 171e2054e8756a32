#pragma once
// An account's long-term identity: the recovery phrase, the identity key derived from it,
// signatures under context labels, account identifiers, and the username and password rules.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/crypto/ed25519.hpp"

namespace quorvelle::identity {

inline constexpr std::size_t kPhraseWords = 24;
inline constexpr std::size_t kAccountIdChars = 32;

// The single failure of phrase normalisation; it says nothing about which word was wrong.
struct InvalidPhrase {
  friend bool operator==(InvalidPhrase, InvalidPhrase) = default;
};

enum class VerifyError { bad_key, bad_signature };

enum class UsernameError { length, characters, dots, reserved };
// The French display form of each kind.
[[nodiscard]] std::string_view username_error_text(UsernameError error) noexcept;

// What a signature is for; the label's ASCII bytes go into the signed message.
enum class ContextLabel : std::uint8_t { registration = 0, recovery = 1, device_signing_key = 2 };
[[nodiscard]] std::string_view context_label(ContextLabel label) noexcept;

// The account's Ed25519 identity key. Its seed lives in wiping memory and it is never written
// anywhere; callers hold it for one command.
class IdentityKey {
 public:
  explicit IdentityKey(crypto::Ed25519KeyPair key) : key_(std::move(key)) {}
  [[nodiscard]] const crypto::Ed25519PublicKey& public_key() const noexcept { return key_.public_key(); }
  [[nodiscard]] const crypto::Ed25519KeyPair& signing_key() const noexcept { return key_; }

 private:
  crypto::Ed25519KeyPair key_;
};

// 32 fresh bytes of `rng` as a 24-word phrase in canonical form (single spaces).
[[nodiscard]] SecretString generate_recovery_phrase(Random& rng = system_random());
// A typed or pasted phrase in canonical form: split at runs of Unicode white space, every word
// exactly as listed, a valid checksum, exactly 24 words.
[[nodiscard]] std::expected<SecretString, InvalidPhrase> normalize_recovery_phrase(std::string_view text);
// The identity key of a phrase: HKDF-SHA256 over the phrase's 32 bytes of entropy. The phrase
// should come from normalize_recovery_phrase; one that does not parse gives InvalidPhrase.
[[nodiscard]] std::expected<IdentityKey, InvalidPhrase> derive_identity_key(std::string_view phrase);
// The pieces of a canonical phrase between single spaces, in order.
[[nodiscard]] std::vector<SecretString> phrase_words(std::string_view phrase);

// label ‖ 0x00 ‖ payload.
[[nodiscard]] Bytes signing_context_message(ContextLabel label, ByteView payload);
[[nodiscard]] crypto::Ed25519Signature sign_with_context(const crypto::Ed25519KeyPair& key, ContextLabel label,
                                                         ByteView payload);
[[nodiscard]] std::expected<void, VerifyError> verify_with_context(ByteView public_key, ContextLabel label,
                                                                   ByteView payload, ByteView signature);

// The first 20 bytes of SHA-256(public key) in lower-case unpadded base32: 32 characters.
[[nodiscard]] std::string account_id_from_public_key(ByteView public_key);
// 32 bytes, each a-z or 2-7.
[[nodiscard]] bool is_account_id(std::string_view text) noexcept;

// username ‖ 0x00 ‖ SHA-256(registration upload).
[[nodiscard]] Bytes registration_payload(std::string_view normalized_username, ByteView registration_upload);
// The trimmed, ASCII-lower-cased username, or the first rule it breaks.
[[nodiscard]] std::expected<std::string, UsernameError> validate_username(std::string_view text);
// 10 to 256 characters (Unicode scalar values).
[[nodiscard]] bool password_length_ok(std::string_view password);

}  // namespace quorvelle::identity
