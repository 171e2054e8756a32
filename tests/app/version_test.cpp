/*
 * Checks which texts parse as a semantic version, how one is split into its parts, and that
 * equality also looks at the pre-release and build parts.
 */
#include <gtest/gtest.h>

#include "platform/version.hpp"

namespace quorvelle::app {
namespace {

TEST(SemVer, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
  };
  // A leading zero is refused in a numeric part, as in "01.2.3" and "1.2.3-01"; "0A" is not
  // numeric, so "1.0.0-0A.is.legal" parses.
  const Case cases[] = {
      {"0.3.0", true},        {"1.2.3-beta.1+build.5", true}, {"10.20.30", true}, {"1.0.0-0A.is.legal", true},
      {"1.2", false},         {"01.2.3", false},               {"1.2.3-", false},  {"1.2.3+", false},
      {"1.2.3-01", false},    {"v1.2.3", false},               {"1.2.3.4", false}, {"", false},
      {"1.2.3-a..b", false},  {"1.2.3-a_b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SemVer::parse(c.text).has_value(), c.ok) << c.text;
  auto v = *SemVer::parse("1.2.3-rc.1+sha.9");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.pre, "rc.1");
  EXPECT_EQ(v.build, "sha.9");
}

TEST(SemVer, AnyDifferenceCounts) {
  auto current = *SemVer::parse("0.3.0");
  EXPECT_EQ(current, *SemVer::parse("0.3.0"));
  for (const char* other : {"0.3.1", "0.2.9", "0.3.0-rc.1", "0.3.0+build.2", "1.3.0"})
    EXPECT_NE(current, *SemVer::parse(other)) << other;
}

}  // namespace
}  // namespace quorvelle::app
