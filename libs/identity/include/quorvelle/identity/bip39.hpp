#pragma once
// BIP-39 mnemonics with the English word list: entropy ↔ words, and the seed of a mnemonic.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/secret.hpp"

namespace quorvelle::identity::bip39 {

inline constexpr std::size_t kWordCount = 2048;

[[nodiscard]] std::span<const std::string_view, kWordCount> english_words() noexcept;
// The word's position in the list; the comparison is exact (no case folding, no prefixes).
[[nodiscard]] std::optional<std::size_t> word_index(std::string_view word) noexcept;

// The mnemonic of 16, 20, 24, 28 or 32 bytes of entropy (12 to 24 words, single spaces);
// nullopt for any other length.
[[nodiscard]] std::optional<SecretString> entropy_to_mnemonic(ByteView entropy);
// The entropy of a mnemonic written with single spaces: 12, 15, 18, 21 or 24 listed words whose
// checksum matches; nullopt otherwise.
[[nodiscard]] std::optional<SecretBytes> mnemonic_to_entropy(std::string_view mnemonic);
// The 64-byte seed: PBKDF2-HMAC-SHA512 over the NFKD forms of the mnemonic and of
// "mnemonic" + passphrase, 2,048 rounds.
[[nodiscard]] SecretBytes mnemonic_to_seed(std::string_view mnemonic, std::string_view passphrase);

}  // namespace quorvelle::identity::bip39
