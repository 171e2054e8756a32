#include <gtest/gtest.h>

#include "quorvelle/base/clock.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/uuid.hpp"

namespace quorvelle {
namespace {

TEST(Uuid, FourFormsReadEqual) {
  const char* canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
      "Urn:Uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const char* f : forms) {
    auto u = Uuid::parse(f);
    ASSERT_TRUE(u) << f;
    EXPECT_EQ(u->to_string(), canonical) << f;
  }
}

TEST(Uuid, OtherTextsRefused) {
  const char* refused[] = {
      "",
      "67e55044-10b1-426f-9247-bb680e5fe0c",     // 35
      "67e55044-10b1-426f-9247-bb680e5fe0c8a",   // 37
      "67e5504410b1-426f-9247-bb680e5fe0c8-",    // hyphens misplaced
      "67e55044_10b1_426f_9247_bb680e5fe0c8",
      "g7e55044-10b1-426f-9247-bb680e5fe0c8",
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
      "{67e5504410b1426f9247bb680e5fe0c8}",
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
      "uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const char* r : refused) EXPECT_FALSE(Uuid::parse(r)) << r;
}

TEST(Uuid, V4AndV7Layout) {
  SeededRandom rng(7);
  ManualClock clock(1'700'000'000);
  auto a = Uuid::v4(rng);
  EXPECT_EQ(a.version(), 4);
  EXPECT_EQ(a.bytes()[8] & 0xc0, 0x80);
  auto first = Uuid::v7(clock, rng);
  clock.advance_millis(1);
  auto second = Uuid::v7(clock, rng);
  EXPECT_EQ(first.version(), 7);
  EXPECT_LT(first, second) << "v7 identifiers sort by creation time";
  // The first 48 bits hold the milliseconds.
  std::uint64_t ms = 0;
  for (int i = 0; i < 6; ++i) ms = ms << 8 | first.bytes()[static_cast<std::size_t>(i)];
  EXPECT_EQ(ms, 1'700'000'000'000ull);
}

}  // namespace
}  // namespace quorvelle
