/*
 * Checks the text helpers by exact input and output: the two character filters, truncation,
 * trimming and lower-casing, then the moves of the two secret buffers. Non-ASCII input is spelled
 * as UTF-8 byte escapes, so limits counted in characters can be told apart from sizes counted in
 * bytes.
 */
#include <gtest/gtest.h>

#include "quorvelle/base/secret.hpp"
#include "quorvelle/base/text.hpp"

namespace quorvelle::text {
namespace {

TEST(FileNameFilter, Table) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  // The literals are split after \x7f and \x85 because a hex escape takes in every hex digit that
  // follows, so the d or e would become part of it.
  const Case cases[] = {
      {"abc", 0, ""},
      {"a/b\\c", 200, "a/b\\c"},
      {"a\tb\nc\x7f" "d\xc2\x85" "e", 200, "abcde"},
      {"\xc2\xa0\xc3\xa9", 200, "\xc2\xa0\xc3\xa9"},  // U+00A0 and U+00E9 kept
      {"a\"b*c:d<e>f?g|h", 200, "abcdefgh"},
      {"..rapport .pdf", 200, "..rapport .pdf"},
      {"abcdef", 3, "abc"},
      {"::abc", 2, "ab"},  // refused characters do not use up the limit
  };
  for (const auto& c : cases) EXPECT_EQ(keep_file_name_chars_max(c.in, c.limit), c.out) << c.in;
}

TEST(FileNameFilter, LimitCountsKeptCharacters) {
  std::string in;
  // Ten rounds of 25 with 6 refused each. If refused characters used up the limit, input would
  // stop at 200 and only 152 would be kept; if bytes did, 190 two-byte characters (380 bytes)
  // would not fit.
  for (int i = 0; i < 250; ++i) in += (i % 25 < 6) ? "?" : "\xc3\xa9";  // 60 refused, 190 kept
  auto out = keep_file_name_chars_max(in, 200);
  EXPECT_EQ(char_count(out), 190u);
}

TEST(AlnumFilter, Table) {
  EXPECT_EQ(keep_alnum_max("\xc3\x89quipe-Work 2", 32), "quipeWork2");
  EXPECT_EQ(to_lower(keep_alnum_max("\xc3\x89quipe-Work 2", 32)), "quipework2");
  EXPECT_EQ(keep_alnum_max("!!!", 32), "");
  EXPECT_EQ(keep_alnum_max(std::string(40, 'a'), 32), std::string(32, 'a'));
  EXPECT_EQ(keep_alnum_max("abc", 0), "");
  EXPECT_EQ(keep_alnum("AbC-123"), "AbC123");
  // U+0416 is a letter but not an ASCII one, so it is dropped.
  EXPECT_EQ(keep_alnum("\xd0\x96z9"), "z9");
}

TEST(Truncate, CountsScalarValues) {
  EXPECT_EQ(truncate_chars("h\xc3\xa9llo", 3), "h\xc3\xa9l");
  // One byte for h, two for U+00E9 and one for l: three characters, four bytes.
  EXPECT_EQ(truncate_chars("h\xc3\xa9llo", 3).size(), 4u);
  EXPECT_EQ(truncate_chars("abc", 0), "");
  EXPECT_EQ(truncate_chars("abc", 10), "abc");
  std::string emoji = "\xf0\x9f\x98\x80\xf0\x9f\x98\x81\xf0\x9f\x98\x82";
  for (std::size_t n = 0; n <= 3; ++n) {
    auto t = truncate_chars(emoji, n);
    // Each emoji takes four bytes, so a cut inside a sequence would miss both this size and the
    // UTF-8 check.
    EXPECT_EQ(t.size(), 4 * n);
    EXPECT_TRUE(is_valid_utf8(t));
  }
}

TEST(Trim, UnicodeWhiteSpace) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\xe3\x80\x80x\xc2\xa0"), "x");  // U+3000 and U+00A0 are White_Space
  EXPECT_EQ(trim("\xe2\x80\x8bx"), "\xe2\x80\x8bx");  // U+200B is not
  EXPECT_TRUE(is_blank(" \xe2\x80\xa8 "));
  EXPECT_FALSE(is_blank(" . "));
  EXPECT_EQ(trim(""), "");
}

TEST(Lower, FullCaseMapping) {
  EXPECT_EQ(to_lower("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");
  // U+0130 (I with dot above) lower-cases to two code points in the root locale.
  EXPECT_EQ(to_lower("\xc4\xb0"), "i\xcc\x87");
}

TEST(Secret, MoveLeavesSourceEmpty) {
  SecretBytes a{1, 2, 3};
  SecretBytes b = std::move(a);
  // Reading the moved-from object is deliberate: being empty after a move is part of what these
  // types must keep.
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.size(), 3u);
  SecretString s("code-secret");
  SecretString t = std::move(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(t.view(), "code-secret");
  EXPECT_TRUE(t == SecretString("code-secret"));
}

}  // namespace
}  // namespace quorvelle::text
