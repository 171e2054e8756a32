/*
 * Checks the word table, the phrase codec and the seed derivation against fixed values, then the
 * inputs the codec must refuse. The vector test takes each entry in both directions, so encoder
 * and decoder are compared with outside data and not merely with each other.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "quorvelle/crypto/hash.hpp"
#include "quorvelle/identity/bip39.hpp"
#include "quorvelle/testsupport/vectors.hpp"

namespace quorvelle::identity::bip39 {
namespace {

TEST(Bip39Words, GeneratedTableIsTheStandardList) {
  auto words = english_words();
  EXPECT_EQ(words.front(), "abandon");
  EXPECT_EQ(words.back(), "zoo");
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));  // exact lookups rely on it
  // The digest of the list written one word per line, as the standard file is.
  crypto::Sha256 h;
  for (auto w : words) h.update(as_bytes(w)).update(as_bytes("\n"));
  EXPECT_EQ(hex_encode(h.finish()), "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
  // 2047 is the highest 11-bit value, so every index a phrase can encode has a word.
  EXPECT_EQ(word_index("zoo"), 2047u);
  EXPECT_FALSE(word_index("Zoo"));
  EXPECT_FALSE(word_index("aban"));
}

TEST(Bip39Vectors, EnglishEntropyPhraseSeed) {
  QV_VECTORS_OR_SKIP(path, "bip39/vectors.json");
  const auto vectors = testsupport::load_json(path).at("english");
  // Without this, an empty vector list would let the loop pass with nothing checked.
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors) {
    const std::string entropy_hex = v.at(0), phrase = v.at(1), seed_hex = v.at(2);
    SCOPED_TRACE(phrase);
    auto entropy = hex_decode(entropy_hex);
    ASSERT_TRUE(entropy);
    auto mnemonic = entropy_to_mnemonic(*entropy);
    ASSERT_TRUE(mnemonic);
    EXPECT_EQ(mnemonic->view(), phrase);
    auto back = mnemonic_to_entropy(phrase);
    ASSERT_TRUE(back);
    EXPECT_EQ(hex_encode(*back), entropy_hex);
    // The expected seeds hold for this passphrase only, since it is part of the PBKDF2 salt.
    EXPECT_EQ(hex_encode(mnemonic_to_seed(phrase, "TREZOR")), seed_hex);
  }
}

TEST(Bip39, RefusesBadLengthsWordsAndChecksums) {
  EXPECT_FALSE(entropy_to_mnemonic(Bytes(15, 0)));
  EXPECT_FALSE(entropy_to_mnemonic(Bytes(33, 0)));
  // 18 is within 16 to 32 but is not a multiple of 4.
  EXPECT_FALSE(entropy_to_mnemonic(Bytes(18, 0)));
  // The last word of twelve carries 7 entropy bits and 4 checksum bits. "about" is index 3, so its
  // checksum bits are 0011; "abandon" in its place gives 0000 and fails below.
  const std::string twelve = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  EXPECT_TRUE(mnemonic_to_entropy(twelve));
  EXPECT_FALSE(mnemonic_to_entropy(twelve.substr(0, twelve.size() - 6)));                // 11 words
  EXPECT_FALSE(mnemonic_to_entropy(twelve.substr(0, twelve.size() - 5) + "abandon"));    // checksum
  EXPECT_FALSE(mnemonic_to_entropy(twelve + " "));                                     // empty last word
  EXPECT_FALSE(mnemonic_to_entropy(""));
}

}  // namespace
}  // namespace quorvelle::identity::bip39
