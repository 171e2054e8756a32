/*
 * Turns a 24-word recovery phrase into an Ed25519 identity key, and defines the byte layouts and
 * text rules built around that identity. A phrase typed by a user goes through normalization
 * first, then key derivation, which expects single spaces. Signing and verifying build their
 * message with one shared function, so both cover the same label and payload bytes. Account ids
 * are computed from the public key alone, and usernames are reduced to one lower-case form before
 * they are checked.
 */
#include "quorvelle/identity/identity.hpp"

#include <array>
#include <cstdlib>

#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/crypto/hash.hpp"
#include "quorvelle/crypto/kdf.hpp"
#include "quorvelle/crypto/random.hpp"
#include "quorvelle/identity/bip39.hpp"

namespace quorvelle::identity {

namespace {

// Salt and info are both inputs to the key derivation: changing a byte of either gives a different
// key, and so a different account id, for the same phrase.
constexpr std::string_view kIdentitySalt = "mqrbolwan/kefpruxo/dogz/w3";
constexpr std::string_view kIdentityInfo = "quorvelle/identity/ed25519/v1";
// 32 bytes make 24 words. Shorter BIP-39 phrases are valid to the codec but are refused here.
constexpr std::size_t kEntropyBytes = 32;

// Names are compared whole and after lower-casing, so entries must be in lower case; "admins" is
// not caught by "admin".
constexpr std::array<std::string_view, 17> kReservedUsernames = {
    "admin", "administrator", "quorvelle", "support", "system", "moderator", "mod",     "staff",  "security",
    "root",  "official",      "help",      "owner",   "team",   "premium",   "billing", "api"};

}  // namespace

std::string_view username_error_text(UsernameError error) noexcept {
  switch (error) {
    case UsernameError::length: return texts::username_length;
    case UsernameError::characters: return texts::username_characters;
    case UsernameError::dots: return texts::username_dots;
    case UsernameError::reserved: return texts::username_reserved;
  }
  return texts::username_characters;
}

// These strings are part of the signed bytes. Each purpose needs its own, and changing one makes
// signatures already made under it fail to verify.
std::string_view context_label(ContextLabel label) noexcept {
  switch (label) {
    case ContextLabel::registration: return "quorvelle/sig/registration/v1";
    case ContextLabel::recovery: return "quorvelle/sig/recovery/v1";
    case ContextLabel::device_signing_key: return "quorvelle/sig/device-signing-key/v1";
  }
  return "quorvelle/sig/registration/v1";
}

SecretString generate_recovery_phrase(Random& rng) {
  SecretBytes entropy = crypto::random_secret(kEntropyBytes, rng);
  auto phrase = bip39::entropy_to_mnemonic(entropy);
  if (!phrase) std::abort();  // 32 bytes always encode
  return std::move(*phrase);
}

// Splits on white space of any kind and joins the words with single spaces, the only separator
// mnemonic_to_entropy takes. Case is left alone, so a capital letter makes the phrase invalid.
std::expected<SecretString, InvalidPhrase> normalize_recovery_phrase(std::string_view text) {
  SecretString joined;
  std::size_t pos = 0, word_start = 0;
  bool in_word = false;
  while (pos < text.size()) {
    // next_char advances pos, so the start of the character is kept: when it is white space, that
    // is where the current word ends.
    const std::size_t at = pos;
    const char32_t c = text::next_char(text, pos);
    if (text::is_white_space(c)) {
      if (in_word) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(text.substr(word_start, at - word_start));
        in_word = false;
      }
    } else if (!in_word) {
      in_word = true;
      word_start = at;
    }
  }
  // A last word with no white space after it has not been added by the loop.
  if (in_word) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(text.substr(word_start));
  }
  auto entropy = bip39::mnemonic_to_entropy(joined.view());
  // A valid 12-word phrase decodes to 16 bytes and is refused by the size check.
  if (!entropy || entropy->size() != kEntropyBytes) return std::unexpected(InvalidPhrase{});
  // Written back from the entropy: the same words, in the canonical spacing.
  auto canonical = bip39::entropy_to_mnemonic(*entropy);
  if (!canonical) return std::unexpected(InvalidPhrase{});
  return std::move(*canonical);
}

// The phrase must already be in the form normalize_recovery_phrase returns; a doubled space or a
// line break is reported as an invalid phrase. The result depends only on the phrase and the two
// constants, which is what makes recovery possible.
std::expected<IdentityKey, InvalidPhrase> derive_identity_key(std::string_view phrase) {
  auto entropy = bip39::mnemonic_to_entropy(phrase);
  if (!entropy || entropy->size() != kEntropyBytes) return std::unexpected(InvalidPhrase{});
  SecretBytes prk = crypto::hkdf_extract(crypto::HashAlg::sha256, as_bytes(kIdentitySalt), *entropy);
  auto seed = crypto::hkdf_expand(crypto::HashAlg::sha256, prk, as_bytes(kIdentityInfo), crypto::kEd25519SeedBytes);
  if (!seed) return std::unexpected(InvalidPhrase{});
  auto key = crypto::Ed25519KeyPair::from_seed(*seed);
  if (!key) return std::unexpected(InvalidPhrase{});
  return IdentityKey(std::move(*key));
}

// Splits at each single space without checking the words: a doubled space gives an empty word, and
// an empty phrase gives one empty word.
std::vector<SecretString> phrase_words(std::string_view phrase) {
  std::vector<SecretString> words;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t space = phrase.find(' ', pos);
    if (space == std::string_view::npos) {
      words.emplace_back(phrase.substr(pos));
      return words;
    }
    words.emplace_back(phrase.substr(pos, space - pos));
    pos = space + 1;
  }
}

// Layout is label, one zero byte, payload. No label contains a zero byte, so the first one marks
// where the label ends and two labels can never produce the same message.
Bytes signing_context_message(ContextLabel label, ByteView payload) {
  const std::string_view l = context_label(label);
  Bytes msg;
  msg.reserve(l.size() + 1 + payload.size());
  msg.insert(msg.end(), l.begin(), l.end());
  msg.push_back(0x00);
  msg.insert(msg.end(), payload.begin(), payload.end());
  return msg;
}

crypto::Ed25519Signature sign_with_context(const crypto::Ed25519KeyPair& key, ContextLabel label, ByteView payload) {
  return key.sign(signing_context_message(label, payload));
}

std::expected<void, VerifyError> verify_with_context(ByteView public_key, ContextLabel label, ByteView payload,
                                                     ByteView signature) {
  // The key is checked before the signature, so when both are wrong the caller gets bad_key.
  if (!crypto::ed25519_is_valid_public_key(public_key)) return std::unexpected(VerifyError::bad_key);
  if (signature.size() != crypto::kEd25519SignatureBytes) return std::unexpected(VerifyError::bad_signature);
  if (!crypto::ed25519_verify(public_key, signing_context_message(label, payload), signature)) {
    return std::unexpected(VerifyError::bad_signature);
  }
  return {};
}

std::string account_id_from_public_key(ByteView public_key) {
  const crypto::Sha256Digest digest = crypto::sha256(public_key);
  // 20 bytes are 160 bits, which at 5 bits per base32 character make 32 characters with no
  // padding.
  return base32_encode(ByteView(digest).first(20));
}

// Checks only the shape, in lower-case base32; it does not tell whether an account with this id
// exists.
bool is_account_id(std::string_view text) noexcept {
  if (text.size() != kAccountIdChars) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return false;
  }
  return true;
}

// Layout is username, one zero byte, then the 32-byte digest of the upload: "alice" gives 5 + 1 +
// 32 = 38 bytes. The username must come from validate_username, whose alphabet excludes the zero
// byte that separates the parts.
Bytes registration_payload(std::string_view normalized_username, ByteView registration_upload) {
  const crypto::Sha256Digest digest = crypto::sha256(registration_upload);
  Bytes out(normalized_username.begin(), normalized_username.end());
  out.push_back(0x00);
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

// The order of the checks decides which error is reported: length, characters, dots, then reserved
// names. On success the trimmed, lower-case name is returned, and that is the form to store and
// sign.
std::expected<std::string, UsernameError> validate_username(std::string_view text) {
  std::string name(text::trim(text));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Length is counted in bytes, which equals characters for every name that passes the ASCII check
  // below.
  if (name.size() < 3 || name.size() > 32) return std::unexpected(UsernameError::length);
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) {
      return std::unexpected(UsernameError::characters);
    }
  }
  // front and back need a non-empty name, which the length check has ensured.
  if (name.front() == '.' || name.back() == '.' || name.find("..") != std::string::npos) {
    return std::unexpected(UsernameError::dots);
  }
  for (std::string_view reserved : kReservedUsernames) {
    if (name == reserved) return std::unexpected(UsernameError::reserved);
  }
  return name;
}

// Counts characters, not bytes, so accented letters weigh the same as plain ones.
bool password_length_ok(std::string_view password) {
  const std::size_t n = text::char_count(password);
  return n >= 10 && n <= 256;
}

}  // namespace quorvelle::identity
