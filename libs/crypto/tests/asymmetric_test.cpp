#include <gtest/gtest.h>

#include "quorvelle/base/random.hpp"
#include "quorvelle/crypto/ed25519.hpp"
#include "quorvelle/crypto/x25519.hpp"
#include "test_util.hpp"

namespace quorvelle::crypto {
namespace {
using test::hex;
using test::unhex;

TEST(Ed25519, Rfc8032Vectors) {
  struct Case {
    std::string seed, pub, msg, sig;
  } cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
       "24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
       "eeb00d291612bb0c00"},
  };
  for (const auto& c : cases) {
    auto pair = Ed25519KeyPair::from_seed(unhex(c.seed));
    ASSERT_TRUE(pair);
    EXPECT_EQ(hex(pair->public_key()), c.pub);
    EXPECT_EQ(hex(pair->seed()), c.seed);
    EXPECT_EQ(hex(pair->sign(unhex(c.msg))), c.sig);
    EXPECT_TRUE(ed25519_verify(unhex(c.pub), unhex(c.msg), unhex(c.sig)));
  }
}

TEST(Ed25519, VerifyRefusesAlterationsAndBadLengths) {
  SeededRandom rng(7);
  auto pair = Ed25519KeyPair::generate(rng);
  const Bytes msg = to_bytes("payload");
  auto sig = pair.sign(msg);
  EXPECT_TRUE(ed25519_verify(pair.public_key(), msg, sig));
  auto bad = sig;
  bad[10] ^= 1;
  EXPECT_FALSE(ed25519_verify(pair.public_key(), msg, bad));
  EXPECT_FALSE(ed25519_verify(pair.public_key(), to_bytes("payloaD"), sig));
  EXPECT_FALSE(ed25519_verify(ByteView(pair.public_key()).first(31), msg, sig));
  EXPECT_FALSE(ed25519_verify(pair.public_key(), msg, ByteView(sig).first(63)));
  // S at or above the group order is refused (non-canonical S = S + L).
  auto high = sig;
  high[63] |= 0xf0;
  EXPECT_FALSE(ed25519_verify(pair.public_key(), msg, high));
  EXPECT_EQ(Ed25519KeyPair::from_seed(Bytes(31, 0)).error(), Error::invalid_length);
}

TEST(Ed25519, SmallOrderKeysAreNotRefusedBeyondTheEquation) {
  // With A the neutral point, [S]B = R + [k]A holds for S = 1 and R = B whatever the message:
  // plain RFC 8032 verification accepts it (stricter libraries refuse small-order keys).
  Bytes neutral(32, 0);
  neutral[0] = 1;
  const Bytes sig = unhex(
      "5866666666666666666666666666666666666666666666666666666666666666"
      "0100000000000000000000000000000000000000000000000000000000000000");
  EXPECT_TRUE(ed25519_verify(neutral, to_bytes("any message"), sig));
  Bytes s2 = sig;
  s2[32] = 2;
  EXPECT_FALSE(ed25519_verify(neutral, to_bytes("any message"), s2));
}

TEST(Ed25519, PublicKeyDecoding) {
  SeededRandom rng(1);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(ed25519_is_valid_public_key(Ed25519KeyPair::generate(rng).public_key()));
  // y = 1 is the neutral point: on the curve, so it decodes.
  Bytes neutral(32, 0);
  neutral[0] = 1;
  EXPECT_TRUE(ed25519_is_valid_public_key(neutral));
  // y = 2: (y²−1)/(d·y²+1) is not a square, so no x exists.
  Bytes two(32, 0);
  two[0] = 2;
  EXPECT_FALSE(ed25519_is_valid_public_key(two));
  // y = p (non-canonical encoding of 0) is refused.
  Bytes p = unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  EXPECT_FALSE(ed25519_is_valid_public_key(p));
  // x = 0 with the sign bit set.
  Bytes neg_zero = neutral;
  neg_zero[31] |= 0x80;
  EXPECT_FALSE(ed25519_is_valid_public_key(neg_zero));
  EXPECT_FALSE(ed25519_is_valid_public_key(Bytes(31, 0)));
}

TEST(X25519, Rfc7748AgreementBothWays) {
  auto alice = X25519KeyPair::from_private_key(unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  auto bob = X25519KeyPair::from_private_key(unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  ASSERT_TRUE(alice && bob);
  EXPECT_EQ(hex(alice->public_key()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(bob->public_key()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  auto ab = alice->agree(bob->public_key());
  auto ba = bob->agree(alice->public_key());
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(hex(*ab), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(hex(*ba), hex(*ab));
}

TEST(X25519, RefusesSmallOrderPeersAndBadLengths) {
  SeededRandom rng(3);
  auto pair = X25519KeyPair::generate(rng);
  // The zero point and the point of order 8 with u = 1 give an all-zero secret.
  Bytes one(32, 0);
  one[0] = 1;
  EXPECT_EQ(pair.agree(Bytes(32, 0)).error(), Error::weak_result);
  EXPECT_EQ(pair.agree(one).error(), Error::weak_result);
  EXPECT_EQ(pair.agree(Bytes(31, 9)).error(), Error::invalid_length);
  EXPECT_EQ(x25519_public_key(Bytes(33, 0)).error(), Error::invalid_length);
}

}  // namespace
}  // namespace quorvelle::crypto
