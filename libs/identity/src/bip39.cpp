/*
 * Converts between raw entropy, BIP-39 English phrases and the 64-byte PBKDF2 seed. Encoding
 * appends the leading bits of the entropy's SHA-256 and cuts the result into 11-bit groups, each
 * an index into the word table. Decoding rebuilds the same bit string from the word indices and
 * recomputes the checksum before it returns the entropy. Seed derivation is a separate path that
 * works on the phrase as text and never looks words up.
 */
#include "quorvelle/identity/bip39.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "bip39_table.hpp"
#include "quorvelle/crypto/hash.hpp"
#include "quorvelle/crypto/kdf.hpp"

namespace quorvelle::identity::bip39 {

std::span<const std::string_view, kWordCount> english_words() noexcept { return detail::kEnglishWords; }

[[nodiscard]] std::optional<std::size_t> word_index(std::string_view word) noexcept {
  // The list is in byte order, so a binary search finds exact matches only.
  const auto& w = detail::kEnglishWords;
  auto it = std::lower_bound(w.begin(), w.end(), word);
  // The search lands on the first entry not below the word, so equality must still be checked:
  // "aban" lands on "abandon" and is refused.
  if (it == w.end() || *it != word) return std::nullopt;
  return static_cast<std::size_t>(it - w.begin());
}

namespace {

// Accepts 16, 20, 24, 28 or 32 bytes, which give 12, 15, 18, 21 or 24 words.
bool entropy_length_ok(std::size_t n) { return n >= 16 && n <= 32 && n % 4 == 0; }

// Bit i (from the most significant bit of byte 0) of entropy ‖ checksum.
int bit_at(ByteView entropy, const crypto::Sha256Digest& check, std::size_t i) {
  // Positions past the entropy continue in the digest: with 16 bytes of entropy, bit 128 is the
  // top bit of check[0].
  const std::uint8_t byte = i / 8 < entropy.size() ? entropy[i / 8] : check[i / 8 - entropy.size()];
  return (byte >> (7 - i % 8)) & 1;
}

// NFKD, as BIP-39 asks of both the mnemonic and the passphrase; invalid UTF-8 passes unchanged.
SecretString nfkd(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) return SecretString(text);
  icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString out = n->normalize(in, status);
  if (U_FAILURE(status)) return SecretString(text);
  std::string utf8;
  out.toUTF8String(utf8);
  SecretString result(utf8);
  secure_wipe(utf8.data(), utf8.size());
  return result;
}

}  // namespace

std::optional<SecretString> entropy_to_mnemonic(ByteView entropy) {
  if (!entropy_length_ok(entropy.size())) return std::nullopt;
  const crypto::Sha256Digest check = crypto::sha256(entropy);
  // 16 bytes give 128 + 4 = 132 bits, or 12 words; 32 bytes give 256 + 8 = 264 bits, or 24 words.
  // The accepted lengths all divide evenly by 11.
  const std::size_t bits = entropy.size() * 8 + entropy.size() / 4;  // checksum: ENT / 32 bits
  SecretString out;
  for (std::size_t w = 0; w < bits / 11; ++w) {
    std::size_t index = 0;
    for (std::size_t b = 0; b < 11; ++b) index = (index << 1) | static_cast<std::size_t>(bit_at(entropy, check, w * 11 + b));
    if (w > 0) out.push_back(' ');
    out.append(detail::kEnglishWords[index]);
  }
  return out;
}

std::optional<SecretBytes> mnemonic_to_entropy(std::string_view mnemonic) {
  std::vector<std::size_t, WipingAllocator<std::size_t>> indices;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t space = mnemonic.find(' ', pos);
    // A leading, trailing or doubled space yields an empty word, which is not in the list, so the
    // phrase is refused.
    const std::string_view word = mnemonic.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos);
    auto index = word_index(word);
    if (!index) return std::nullopt;
    indices.push_back(*index);
    if (space == std::string_view::npos) break;
    pos = space + 1;
  }
  const std::size_t words = indices.size();
  if (words < 12 || words > 24 || words % 3 != 0) return std::nullopt;
  const std::size_t total_bits = words * 11;
  const std::size_t check_bits = total_bits / 33;
  // 12 words hold 132 bits, of which 4 are checksum, leaving 16 bytes; 24 words hold 264 bits, of
  // which 8 are checksum, leaving 32 bytes.
  const std::size_t entropy_bytes = (total_bits - check_bits) / 8;
  SecretBytes bits((total_bits + 7) / 8);
  for (std::size_t i = 0; i < total_bits; ++i) {
    // Each index is unpacked from its highest bit, bit 10, to match the order in which
    // entropy_to_mnemonic shifted it in.
    if ((indices[i / 11] >> (10 - i % 11)) & 1) bits[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  }
  SecretBytes entropy(bits.view().first(entropy_bytes));
  const crypto::Sha256Digest check = crypto::sha256(entropy);
  for (std::size_t i = 0; i < check_bits; ++i) {
    const std::size_t at = entropy_bytes * 8 + i;
    const int given = (bits[at / 8] >> (7 - at % 8)) & 1;
    const int expected = (check[i / 8] >> (7 - i % 8)) & 1;
    if (given != expected) return std::nullopt;
  }
  return entropy;
}

// Neither the words nor the checksum are checked here, so a mistyped phrase gives a different
// seed, not an error.
SecretBytes mnemonic_to_seed(std::string_view mnemonic, std::string_view passphrase) {
  SecretString salt("mnemonic");
  salt.append(passphrase);
  SecretString m = nfkd(mnemonic), s = nfkd(salt.view());
  auto seed = crypto::pbkdf2_hmac_sha512(m.bytes(), s.bytes(), 2048, 64);
  // PBKDF2 with these fixed sizes cannot fail short of memory exhaustion inside OpenSSL.
  return seed ? std::move(*seed) : SecretBytes();
}

}  // namespace quorvelle::identity::bip39
