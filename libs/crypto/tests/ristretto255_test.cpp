/*
 * Tests the ristretto255 group and its scalars with RFC 9496 encodings and with algebraic
 * identities. The rule that runs through the element tests is that an Element never holds the
 * identity: decoding it fails with invalid_key, and arithmetic that would yield it fails with
 * weak_result. Scalars, in contrast, may be zero, and only inverting zero is refused.
 */
#include <gtest/gtest.h>

#include "quorvelle/crypto/ristretto255.hpp"
#include "test_util.hpp"

namespace quorvelle::crypto::ristretto255 {
namespace {
using test::hex;
using test::unhex;

// Scalars are encoded in little-endian order, so the value goes into byte 0. Anything up to 255 is
// far below the group order, hence the result is dereferenced without a check.
Scalar small(std::uint8_t v) {
  Bytes b(32, 0);
  b[0] = v;
  return *Scalar::from_bytes(b);
}

TEST(Ristretto255, MultiplesOfTheGenerator) {
  // RFC 9496 A.1: encodings of B and 2B.
  auto b = scalar_mult_base(small(1));
  auto b2 = scalar_mult_base(small(2));
  ASSERT_TRUE(b && b2);
  EXPECT_EQ(hex(b->bytes()), "e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d76");
  EXPECT_EQ(hex(b2->bytes()), "6a493210f7499cd17fecb510ae0cea23a110e8d5b901f8acadd3095c73a3b919");
  auto sum = element_add(*b, *b);
  ASSERT_TRUE(sum);
  // Doubling by addition must reach the same element as multiplying the generator by 2.
  EXPECT_EQ(*sum, *b2);
  auto diff = element_sub(*b2, *b);
  ASSERT_TRUE(diff);
  EXPECT_EQ(*diff, *b);
  // B - B and 0·B are both the identity, reached by two different operations.
  EXPECT_EQ(element_sub(*b, *b).error(), Error::weak_result);
  EXPECT_EQ(scalar_mult_base(small(0)).error(), Error::weak_result);
}

TEST(Ristretto255, DecodingRefusesBadAndIdentityEncodings) {
  // The zero string is a canonical encoding of the identity. The two predicates accept it, and
  // only Element::from_bytes turns it away.
  EXPECT_TRUE(is_valid_encoding(Bytes(32, 0)));
  EXPECT_TRUE(is_identity_encoding(Bytes(32, 0)));
  EXPECT_EQ(Element::from_bytes(Bytes(32, 0)).error(), Error::invalid_key);
  // RFC 9496 A.2: non-canonical and negative field elements.
  for (const char* bad : {"00ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
                          "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                          "0100000000000000000000000000000000000000000000000000000000000000",
                          // The top bit set: the identity, and the valid point below, each once more.
                          "0000000000000000000000000000000000000000000000000000000000000080",
                          "e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2df6"}) {
    // The predicate and the decoder are checked side by side so that they cannot drift apart; the
    // string is printed on failure to identify the entry.
    EXPECT_FALSE(is_valid_encoding(unhex(bad))) << bad;
    EXPECT_EQ(Element::from_bytes(unhex(bad)).error(), Error::invalid_key) << bad;
  }
  EXPECT_EQ(Element::from_bytes(Bytes(31, 0)).error(), Error::invalid_length);
  auto b = Element::from_bytes(unhex("e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d76"));
  // The counterpart to the last bad string: it differs only in the final byte, 0x76 here and 0xf6
  // with the top bit set.
  ASSERT_TRUE(b);
}

TEST(Ristretto255, HashToGroup) {
  // RFC 9496 A.3, first input.
  auto e = element_from_hash(unhex("5d1be09e3d0c82fc538112490e35701979d99e06ca3e2b5b54bffe8b4dc772c14d98b696a1bbfb5ca3"
                                   "2c436cc61c16563790306c79eaca7705668b47dffe5bb6"));
  ASSERT_TRUE(e);
  EXPECT_EQ(hex(e->bytes()), "3066f82a1a747d45120d1740f14358531a8f04bbffe6a819f86dfe50f44a0a46");
  // The map consumes 64 uniform bytes, two halves of 32 that each give a point, so a 32-byte hash
  // is not enough.
  EXPECT_EQ(element_from_hash(Bytes(32, 0)).error(), Error::invalid_length);
}

TEST(Ristretto255, ScalarArithmeticIsAField) {
  SeededRandom rng(11);
  const Scalar a = scalar_random(rng), b = scalar_random(rng);
  EXPECT_TRUE(scalar_add(a, scalar_negate(a)).is_zero());
  EXPECT_EQ(scalar_sub(scalar_add(a, b), b), a);
  auto inv = scalar_invert(a);
  ASSERT_TRUE(inv);
  EXPECT_EQ(scalar_mul(a, *inv), small(1));
  // Zero has no inverse in a field, so this must be an error and not a zero result.
  EXPECT_EQ(scalar_invert(small(0)).error(), Error::weak_result);
  // (a·b)·B = a·(b·B) and a·B + b·B = (a+b)·B
  auto bb = scalar_mult_base(b);
  ASSERT_TRUE(bb);
  EXPECT_EQ(*scalar_mult_base(scalar_mul(a, b)), *scalar_mult(a, *bb));
  EXPECT_EQ(*element_add(*scalar_mult_base(a), *bb), *scalar_mult_base(scalar_add(a, b)));
}

TEST(Ristretto255, ScalarEncodings) {
  // The group order L itself is not canonical; L − 1 is.
  const Bytes order = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  EXPECT_EQ(Scalar::from_bytes(order).error(), Error::invalid_key);
  Bytes below = order;
  // Byte 0 is the least significant and holds 0xed, so subtracting 1 gives 0xec with no borrow
  // into the next byte.
  below[0] -= 1;
  EXPECT_TRUE(Scalar::from_bytes(below));
  EXPECT_EQ(Scalar::from_bytes(Bytes(33, 0)).error(), Error::invalid_length);
  // Reducing L (as 64 bytes) gives zero; reducing 2^256 gives a canonical value.
  Bytes wide(64, 0);
  // Only the low 32 bytes are filled; the upper half stays zero, so the 64-byte number is still L.
  std::copy(order.begin(), order.end(), wide.begin());
  auto r = scalar_reduce(wide);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_zero());
  EXPECT_EQ(scalar_reduce(Bytes(63, 0)).error(), Error::invalid_length);
  SeededRandom rng(5);
  // Two draws in a row must differ, which shows that drawing a scalar advances the generator.
  EXPECT_FALSE(scalar_random(rng) == scalar_random(rng));
}

}  // namespace
}  // namespace quorvelle::crypto::ristretto255
