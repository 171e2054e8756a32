#include <gtest/gtest.h>

#include "quorvelle/core/messaging/invite_code.hpp"

namespace quorvelle::core {
namespace {

TEST(InviteCode, EveryPastedShapeReducesToTheCode) {
  const struct {
    const char* text;
    const char* code;
  } cases[] = {
      {" AB12cd ", "AB12cd"},
      {"https://x/i/AB-12 ", "AB12"},
      {"https://x/j?c=Xy9", "Xy9"},
      {"abc/", ""},
      {"abc=", ""},
      {"Équipe7", "quipe7"},
      {"", ""},
      {"\u00a0\tQw-3_r\u3000", "Qw3r"},  // Unicode white space trimmed, punctuation dropped
      {"https://x/a=b/cd", "cd"},         // the last of either separator
  };
  for (const auto& c : cases) EXPECT_EQ(invite_code_from_text(c.text), c.code) << c.text;
}

}  // namespace
}  // namespace quorvelle::core
