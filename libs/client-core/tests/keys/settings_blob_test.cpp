/*
 * Checks how settings are sealed into a blob and opened again: the key derived from the signing
 * key, the associated data, the padding and the refusals. Sealing and opening must be given the
 * same key, account and version, since a difference in any of them gives the local_state error.
 */
#include <gtest/gtest.h>

#include "quorvelle/base/random.hpp"
#include "quorvelle/core/keys/settings_blob.hpp"
#include "quorvelle/crypto/aead.hpp"
#include "quorvelle/crypto/hash.hpp"

namespace quorvelle::core {
namespace {

const std::string kAccount = "mzuhvlpymk6xo3epygfy5h4oeaejofef";

// The fill byte is the whole seed, 32 times over. The default of 3 is what the key test appends to
// its hash input.
crypto::Ed25519KeyPair signing_key(std::uint8_t fill = 3) { return *crypto::Ed25519KeyPair::from_seed(Bytes(32, fill)); }

TEST(SettingsBlob, KeyAndAssociatedData) {
  auto key = signing_key();
  Bytes input = to_bytes("quorvelle/settings/v1");
  input.insert(input.end(), 32, 3);
  auto digest = crypto::sha256(input);
  EXPECT_EQ(settings_key(key), SecretBytes(digest));
  const Bytes aad = settings_aad(kAccount, 0x0102030405060708ull);
  ASSERT_EQ(aad.size(), 21u + 32 + 8);
  EXPECT_EQ(Bytes(aad.end() - 8, aad.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(SettingsBlob, SizesAndPadding) {
  SeededRandom rng(1);
  // The plaintext is a 4-byte length and the JSON, padded to a multiple of 1024; nonce and tag add
  // 24 + 16 bytes. So 1020 gives 1024 + 40 = 1064, and one byte more gives 2048 + 40 = 2088.
  const std::pair<std::size_t, std::size_t> table[] = {{0, 1064}, {1020, 1064}, {1021, 2088}, {3000, 24 + 3072 + 16}};
  for (auto [json_len, blob_len] : table) {
    // Repeated braces are not valid JSON: sealing and opening treat the contents as plain bytes.
    const Bytes json(json_len, '{');
    auto blob = seal_settings_blob(signing_key(), kAccount, 7, json, rng);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->size(), blob_len) << json_len;
    auto back = open_settings_blob(signing_key(), kAccount, 7, *blob);
    ASSERT_TRUE(back);
    EXPECT_EQ(Bytes(back->begin(), back->end()), json);
  }
}

TEST(SettingsBlob, BoundToAccountVersionAndKey) {
  SeededRandom rng(2);
  const Bytes json = to_bytes(R"({"theme":"dark"})");
  auto blob = seal_settings_blob(signing_key(), kAccount, 7, json, rng);
  ASSERT_TRUE(blob);
  const auto local = CryptoError::local_state();
  EXPECT_EQ(open_settings_blob(signing_key(), kAccount, 8, *blob).error(), local);
  EXPECT_EQ(open_settings_blob(signing_key(), std::string(32, 'a'), 7, *blob).error(), local);
  EXPECT_EQ(open_settings_blob(signing_key(4), kAccount, 7, *blob).error(), local);
  Bytes altered = *blob;
  // Byte 30 lies behind the 24-byte nonce, so this changes the sealed text.
  altered[30] ^= 1;
  EXPECT_EQ(open_settings_blob(signing_key(), kAccount, 7, altered).error(), local);
  // One byte too short to hold even the nonce.
  EXPECT_EQ(open_settings_blob(signing_key(), kAccount, 7, Bytes(23, 0)).error(), local);
  EXPECT_EQ(local.text(), "sauvegarde locale illisible ou clé incorrecte");
}

// Blobs that authenticate but whose contents are odd: padding bytes of any value are ignored,
// a length beyond the plaintext and a plaintext shorter than the length field are refused.
TEST(SettingsBlob, HandMadePlaintexts) {
  auto key = signing_key();
  const SecretBytes k = settings_key(key);
  const Bytes nonce(24, 9);
  // Seals for version 1, so the calls below must open with version 1 to get as far as the
  // contents.
  auto make = [&](const Bytes& plain) {
    auto ct = crypto::aead_seal(crypto::Aead::xchacha20_poly1305, k, nonce, settings_aad(kAccount, 1), plain);
    Bytes blob = nonce;
    blob.insert(blob.end(), ct->begin(), ct->end());
    return blob;
  };
  Bytes padded_with_junk{0, 0, 0, 2, 'o', 'k'};
  // Growing keeps the first six bytes and fills the rest with 0xee.
  padded_with_junk.resize(1024, 0xee);
  auto ok = open_settings_blob(key, kAccount, 1, make(padded_with_junk));
  ASSERT_TRUE(ok);
  EXPECT_EQ(Bytes(ok->begin(), ok->end()), to_bytes("ok"));
  EXPECT_EQ(open_settings_blob(key, kAccount, 1, make(Bytes{0, 0, 0, 9, 'x'})).error(), CryptoError::local_state());
  EXPECT_EQ(open_settings_blob(key, kAccount, 1, make(Bytes{0, 0, 0})).error(), CryptoError::local_state());
}

}  // namespace
}  // namespace quorvelle::core
