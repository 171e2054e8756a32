#include <gtest/gtest.h>

#include "quorvelle/core/keys/safety_number.hpp"

namespace quorvelle::core {
namespace {

// Fixture computed independently: key A = bytes 0..31, key B = bytes 255..224, each with the
// account identifier derived from it.
const std::string kIdA = "mmg42klgyqzwneiskrelxms3j72bfje4";
const std::string kIdB = "dbs4acbr447x5yr7ye6lfuhvrc44gqmd";

Bytes key_a() {
  Bytes k(32);
  for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}
Bytes key_b() {
  Bytes k(32);
  for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(0xff - i);
  return k;
}

TEST(SafetyNumber, FixtureFingerprints) {
  EXPECT_EQ(safety_fingerprint(key_a(), kIdA), "717276813940562563810177948929");  // "01779": leading zero kept
  EXPECT_EQ(safety_fingerprint(key_b(), kIdB), "844761197485020431832567669448");
}

TEST(SafetyNumber, SameFromBothSides) {
  const Bytes a = key_a(), b = key_b();
  const std::string mine = safety_number_digits({kIdA, a}, {kIdB, b});
  const std::string theirs = safety_number_digits({kIdB, b}, {kIdA, a});
  EXPECT_EQ(mine, theirs);
  EXPECT_EQ(mine, "844761197485020431832567669448717276813940562563810177948929");  // "dbs…" < "mmg…"
  auto groups = safety_number_groups(mine);
  ASSERT_EQ(groups.size(), 12u);
  EXPECT_EQ(groups[0], "84476");
  EXPECT_EQ(groups[11], "48929");
}

TEST(SafetyNumber, OrderOnPrefixesAndTies) {
  const Bytes a = key_a(), b = key_b();
  // The shorter identifier first when one is a prefix of the other; the first pair on a tie.
  EXPECT_EQ(safety_number_digits({"abc", a}, {"ab", b}), safety_fingerprint(b, "ab") + safety_fingerprint(a, "abc"));
  EXPECT_EQ(safety_number_digits({"same", a}, {"same", b}), safety_fingerprint(a, "same") + safety_fingerprint(b, "same"));
}

}  // namespace
}  // namespace quorvelle::core
