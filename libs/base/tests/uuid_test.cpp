/*
 * Checks how identifiers are parsed and printed, how versions 4 and 7 are laid out, and how the
 * version-7 generator keeps its order. Seeded randomness and a clock moved by hand make each run
 * repeat the same values, so the timestamps can be compared exactly.
 */
#include <gtest/gtest.h>

#include <vector>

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
  // Whatever the accepted spelling, printing gives the lower-case hyphenated form.
  for (const char* f : forms) {
    auto u = Uuid::parse(f);
    ASSERT_TRUE(u) << f;
    EXPECT_EQ(u->to_string(), canonical) << f;
  }
}

TEST(Uuid, OtherTextsRefused) {
  // Several entries differ from an accepted form in one respect only. The one with misplaced
  // hyphens still has 36 characters and four hyphens, and braces or the urn prefix are accepted
  // around the hyphenated form but not around the 32 bare digits.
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
  // The top two bits of byte 8 are the variant and must be binary 10.
  EXPECT_EQ(a.bytes()[8] & 0xc0, 0x80);
  auto first = Uuid::v7(clock, rng);
  // One millisecond apart, the two timestamps differ, so the order does not rest on the random
  // bits.
  clock.advance_millis(1);
  auto second = Uuid::v7(clock, rng);
  EXPECT_EQ(first.version(), 7);
  EXPECT_LT(first, second) << "v7 identifiers sort by creation time";
  // The first 48 bits hold the milliseconds.
  std::uint64_t ms = 0;
  // The timestamp is stored most significant byte first, which is what lets byte order follow
  // time.
  for (int i = 0; i < 6; ++i) ms = ms << 8 | first.bytes()[static_cast<std::size_t>(i)];
  EXPECT_EQ(ms, 1'700'000'000'000ull);
}

// One generator's identifiers strictly increase whatever the clock does: many in one
// millisecond (past the counter's room), a clock set back, a clock that jumps ahead; each keeps
// the version-7 layout and the millisecond it was made in (or the last one used).
TEST(Uuid, GeneratorIncreasesStrictly) {
  SeededRandom rng(11);
  ManualClock clock(1'700'000'000);
  // The generator and the previous identifier outlive the steps, so the first identifier of a
  // batch is also compared with the last one of the batch before.
  UuidV7Generator ids(clock, rng);
  auto millis_of = [](const Uuid& u) {
    std::uint64_t ms = 0;
    for (int i = 0; i < 6; ++i) ms = ms << 8 | u.bytes()[static_cast<std::size_t>(i)];
    return ms;
  };
  struct Step {
    const char* what;
    std::int64_t clock_ms;  // set before the batch
    int count;
  };
  const std::vector<Step> steps = {
      {"one millisecond", 1'700'000'000'000, 3},
      {"more than the counter holds in one millisecond", 1'700'000'000'000, 5000},
      {"the clock set back", 1'699'999'999'000, 10},
      {"the clock jumps ahead", 1'700'000'100'000, 2},
  };
  // The default value must sort below the first identifier made.
  Uuid previous;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // Starting from zero makes the advance an absolute time in milliseconds, which also lets a
    // step move the clock backwards.
    clock.set_unix(0);
    clock.advance_millis(step.clock_ms);
    for (int i = 0; i < step.count; ++i) {
      Uuid id = ids.next();
      ASSERT_LT(previous, id);
      ASSERT_EQ(id.version(), 7);
      ASSERT_EQ(id.bytes()[8] & 0xc0, 0x80);
      // Not an equality with the clock: in the third step the clock stands a second behind the
      // timestamps already used, and these must not fall with it.
      ASSERT_GE(millis_of(id), millis_of(previous));
      previous = id;
    }
  }
  EXPECT_EQ(millis_of(previous), 1'700'000'100'000u) << "a clock ahead of the last one used is followed again";
}

}  // namespace
}  // namespace quorvelle
