/*
 * Compares the hashes, HMAC, HKDF, PBKDF2 and Argon2id with fixed answers and probes the limits of
 * their parameters. Where a function has a second route to the same result, such as incremental
 * hashing or one-call HKDF, the test compares both routes. Refused parameters are expected to come
 * back as Error::invalid_length.
 */
#include <gtest/gtest.h>

#include "quorvelle/crypto/hash.hpp"
#include "quorvelle/crypto/kdf.hpp"
#include "test_util.hpp"

namespace quorvelle::crypto {
namespace {
using test::hex;
using test::unhex;

TEST(Digest, KnownAnswers) {
  EXPECT_EQ(hex(sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha512(as_bytes("abc"))),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423"
            "643ce80e2a9ac94fa54ca49f");
  // The variant that picks its algorithm at run time must agree with the direct function.
  EXPECT_EQ(hex(hash(HashAlg::sha512, as_bytes("abc"))), hex(sha512(as_bytes("abc"))));
}

// A hash object is copied in mid-stream here: the copy has absorbed the first 10 characters, and
// feeding the original afterwards must not change it.
TEST(Digest, IncrementalMatchesOneShotAndForks) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  Sha256 h;
  h.update(as_bytes(text.substr(0, 10)));
  Sha256 fork = h;  // forks keep going independently
  h.update(as_bytes(text.substr(10)));
  EXPECT_EQ(hex(h.finish()), hex(sha256(as_bytes(text))));
  EXPECT_EQ(hex(fork.finish()), hex(sha256(as_bytes(text.substr(0, 10)))));

  Sha512 s;
  // Feeds the 43 characters one per call, so the result must not depend on how the input is cut
  // up.
  for (char c : text) s.update(as_bytes(std::string_view(&c, 1)));
  EXPECT_EQ(hex(s.finish()), hex(sha512(as_bytes(text))));
}

TEST(Hmac, Rfc4231Case2AndVerify) {
  const auto key = as_bytes("Jefe");
  const auto msg = as_bytes("what do ya want for nothing?");
  EXPECT_EQ(hex(hmac_sha1(key, msg)), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");  // RFC 2202 case 2
  EXPECT_EQ(hex(hmac_sha256(key, msg)), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hex(hmac_sha512(key, msg)),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a3"
            "4d4a6b4b636e070a38bce737");
  // The tag comes from the run-time variant and has 32 bytes, which makes index 31 its last byte.
  auto tag = hmac(HashAlg::sha256, key, msg);
  EXPECT_TRUE(hmac_verify(HashAlg::sha256, key, msg, tag));
  tag[31] ^= 1;
  EXPECT_FALSE(hmac_verify(HashAlg::sha256, key, msg, tag));
  // This drops the very byte that was altered above. What remains is a correct 31-byte prefix, so
  // the refusal rests on the length alone.
  tag.pop_back();
  EXPECT_FALSE(hmac_verify(HashAlg::sha256, key, msg, tag));
  // A long key (above the block size) is hashed first (RFC 4231 case 6).
  Bytes long_key(131, 0xaa);
  // The key of 131 bytes exceeds the 64-byte block of SHA-256, so HMAC uses its 32-byte digest in
  // its place.
  EXPECT_EQ(hex(hmac_sha256(long_key, as_bytes("Test Using Larger Than Block-Size Key - Hash Key First"))),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Hkdf, Rfc5869Sha256Cases) {
  // The fields follow the order of the RFC's listing, while the functions below take the salt
  // before the ikm. Swapping two arguments still compiles, as both are byte views.
  struct Case {
    std::string ikm, salt, info;
    std::size_t length;
    std::string prk, okm;
  } cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      // empty salt and info
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    auto prk = hkdf_extract(HashAlg::sha256, unhex(c.salt), unhex(c.ikm));
    EXPECT_EQ(hex(prk), c.prk);
    // Asking for 42 bytes takes two SHA-256 blocks: 32 bytes from the first and 10 from the
    // second, so truncation is covered too.
    auto okm = hkdf_expand(HashAlg::sha256, prk, unhex(c.info), c.length);
    ASSERT_TRUE(okm);
    EXPECT_EQ(hex(*okm), c.okm);
    // The combined call has to equal extract followed by expand.
    auto both = hkdf(HashAlg::sha256, unhex(c.salt), unhex(c.ikm), unhex(c.info), c.length);
    ASSERT_TRUE(both);
    EXPECT_EQ(hex(*both), c.okm);
  }
}

TEST(Hkdf, Sha512AndLimits) {
  auto prk = hkdf_extract(HashAlg::sha512, {}, as_bytes("input"));
  EXPECT_EQ(prk.size(), 64u);
  // An empty salt is HashLen zero bytes (RFC 5869 §2.2).
  EXPECT_EQ(hex(prk), hex(hmac_sha512(Bytes(64, 0), as_bytes("input"))));
  // HKDF numbers its output blocks with one byte, which caps the output at 255 blocks. For SHA-512
  // that is 255 * 64 = 16320 bytes, and one byte more is refused.
  EXPECT_TRUE(hkdf_expand(HashAlg::sha512, prk, {}, 255 * 64));
  EXPECT_EQ(hkdf_expand(HashAlg::sha512, prk, {}, 255 * 64 + 1).error(), Error::invalid_length);
  // The pseudorandom key must be at least as long as the hash, so 31 bytes are too few for
  // SHA-256.
  EXPECT_EQ(hkdf_expand(HashAlg::sha256, Bytes(31, 1), {}, 32).error(), Error::invalid_length);
  // A length of zero is a valid request with an empty result, not an error.
  auto empty = hkdf_expand(HashAlg::sha256, Bytes(32, 1), {}, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// BIP-39 builds the salt from the word "mnemonic" followed by the passphrase, which is why both
// appear in one string. The 64 bytes of output are exactly one HMAC-SHA512 block.
TEST(Pbkdf2, BitcoinSeedVector) {
  // The seed of the all-zero 12-word mnemonic with passphrase "TREZOR".
  auto seed = pbkdf2_hmac_sha512(
      as_bytes("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"),
      as_bytes("mnemonicTREZOR"), 2048, 64);
  ASSERT_TRUE(seed);
  EXPECT_EQ(hex(*seed),
            "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf141630c7a3c"
            "4ab7c81b2f001698e7463b04");
  // Zero iterations would leave nothing to compute and are refused.
  EXPECT_EQ(pbkdf2_hmac_sha512(as_bytes("p"), as_bytes("s"), 0, 64).error(), Error::invalid_length);
}

TEST(Argon2id, ReferenceImplementationAnswers) {
  // Answers of the reference command-line tool (argon2 -id -p 1 -r).
  auto a = argon2id(as_bytes("password"), as_bytes("somesalt01234567"), {.passes = 2, .memory_kib = 1024, .output_bytes = 32});
  ASSERT_TRUE(a);
  EXPECT_EQ(hex(*a), "d37407f7a9f45b563589928c1c81833fc5b36fa30b4f35a6ff29f6b185c33cd6");
  // The second answer varies passes, memory and output length together. Argon2 hashes these
  // parameters into its starting state, so a longer output does not begin with the shorter one.
  auto b = argon2id(as_bytes("correct horse"), as_bytes("saltsaltsaltsalt"), {.passes = 3, .memory_kib = 64, .output_bytes = 64});
  ASSERT_TRUE(b);
  EXPECT_EQ(hex(*b),
            "adb3396a2a6d6673b83cfe75ab1ee7e7e8b9ea6034b2a93ad1dc367f09e59cdf4c51e8a42c14e338e45503d1478bd11ed3520b7e"
            "a1e0db5d0dec2b6d04b80e0f");
}

// Each row moves one value out of range and keeps the others as its neighbours have them, so a
// failure points at a single limit. The params are given in the order passes, memory in KiB,
// output bytes.
TEST(Argon2id, RefusesParametersOutsideTheLibrary) {
  const Bytes salt(16, 0);
  struct Case {
    Bytes salt;
    Argon2idParams params;
  } cases[] = {
      {Bytes(15, 0), {1, 64, 32}},  // salt too short
      {salt, {0, 64, 32}},          // no pass
      {salt, {1, 4, 32}},           // below 8 KiB
      {salt, {1, 64, 15}},          // output too short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(argon2id(as_bytes("pw"), c.salt, c.params).error(), Error::invalid_length);
  }
}

}  // namespace
}  // namespace quorvelle::crypto
