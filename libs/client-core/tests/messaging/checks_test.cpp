/*
 * Builds message contents on both sides of each limit, wraps them in a version 1 envelope and
 * checks whether validation accepts them. Small builders return a valid blob, attachment, poll or
 * call, and a case then changes the one part under test. The tables go through a shared runner
 * that also pins the error code and message. All refusals look the same from outside, so a refused
 * case proves its rule only if nothing else in that content is wrong.
 */
#include <gtest/gtest.h>

#include <functional>

#include "quorvelle/core/messaging/checks.hpp"

namespace quorvelle::core {
namespace {

// Parsed before main runs and dereferenced without a check, so the literal must stay a valid UUID.
const Uuid kId = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

// Counts units, not bytes: 255 times "ñ" is 255 characters but 510 bytes. The tests rely on this
// to tell character limits from byte limits.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// The defaults are the lengths validation accepts, 32 bytes each for key and digest. Passing 31 or
// 33 for one of them breaks that rule alone.
BlobRef blob(std::size_t key = 32, std::size_t digest = 32) { return BlobRef{kId, Bytes(key, 1), Bytes(digest, 2), 10}; }

// The five empty braces leave everything after the mime type unset, so the size limits on
// thumbnail and waveform do not come into play until a test fills them in.
Attachment file() { return Attachment{AttachmentKind::file, blob(), "a.txt", "text/plain", {}, {}, {}, {}, {}}; }

// Each call starts from a new valid attachment and lets the callback alter it, so no change leaks
// from one case into the next.
content::Attachment with_attachment(std::function<void(Attachment&)> change) {
  content::Attachment c{kId, file(), std::nullopt, std::nullopt, false, std::nullopt};
  change(c.attachment);
  return c;
}

content::Poll poll(std::string question, std::vector<std::string> options) {
  return content::Poll{kId, std::move(question), std::move(options), false, std::nullopt};
}

// The numbers make the options distinct and none is blank, so a poll built from them can fail on
// the option count alone.
std::vector<std::string> options(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back("option " + std::to_string(i));
  return out;
}

content::Call join(std::string participant) { return content::Call{kId, call_action::Join{std::move(participant)}}; }

struct Case {
  const char* what;
  Content content;
  bool accepted;
};

// Uses EXPECT rather than ASSERT so that one wrong case does not hide the ones after it. The label
// is the only hint to the case that failed, since the error text is shared by all kinds of
// content.
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Version 1 is needed here: with 0 or 2 the envelope would be refused whatever its content,
    // and the refused cases would pass for the wrong reason.
    Envelope e{1, 1700000000, c.content};
    auto r = e.validate();
    EXPECT_EQ(r.has_value(), c.accepted) << c.what;
    if (!r) {
      EXPECT_EQ(r.error().code(), "invalid_input") << c.what;
      EXPECT_EQ(r.error().message(), "message invalide") << c.what;
    }
  }
}

TEST(ContentChecks, TextAndEditBodies) {
  const std::string four_bytes = "\xF0\x9F\x98\x80";  // one character, four bytes
  // The limit is 4000 characters, not bytes: 4000 four-byte characters make 16000 bytes and still
  // pass. Spaces count too, so one space and 4000 letters are 4001 and fail, which shows that the
  // body is not trimmed first. A body made up of whitespace is refused, and that covers Unicode
  // spaces such as U+3000, U+00A0 and U+2028 as well as ASCII ones. Edits follow the same rules.
  expect_cases({
      {"3999 characters", content::Text{kId, repeat("a", 3999)}, true},
      {"4000 characters", content::Text{kId, repeat("a", 4000)}, true},
      {"4001 characters", content::Text{kId, repeat("a", 4001)}, false},
      {"4000 four-byte characters", content::Text{kId, repeat(four_bytes, 4000)}, true},
      {"4001 four-byte characters", content::Text{kId, repeat(four_bytes, 4001)}, false},
      {"one space then 4000 letters", content::Text{kId, " " + repeat("a", 4000)}, false},
      {"spaces, tab, line breaks", content::Text{kId, " \t\r\n "}, false},
      {"ideographic space alone", content::Text{kId, "\u3000"}, false},
      {"empty body", content::Text{kId, ""}, false},
      {"one letter in spaces", content::Text{kId, "  a  "}, true},
      {"edit of 4000", content::Edit{kId, repeat("é", 4000)}, true},
      {"edit of 4001", content::Edit{kId, repeat("é", 4001)}, false},
      {"blank edit", content::Edit{kId, "\u00a0\u2028"}, false},
  });
}

TEST(ContentChecks, Reactions) {
  // A reaction needs 1 to 16 characters. Unlike a text body it may be a single space, because the
  // lower bound is on length and not on visible content. The remove flag grants no exception: an
  // empty emoji is refused with it set.
  expect_cases({
      {"15 characters", content::Reaction{kId, repeat("👍", 15), false}, true},
      {"16 characters", content::Reaction{kId, repeat("👍", 16), false}, true},
      {"17 characters", content::Reaction{kId, repeat("👍", 17), true}, false},
      {"empty", content::Reaction{kId, "", true}, false},
      {"one space", content::Reaction{kId, " ", false}, true},
  });
}

TEST(ContentChecks, Attachments) {
  // Names take 1 to 255 characters without control characters. U+0085 is still a control
  // character, while U+00A0 lies just past that range and passes. Mime types take 1 to 127 ASCII
  // characters. Thumbnails stop at 24576 bytes and waveforms at 128 entries, and key and digest
  // must be exactly 32 bytes. The U+007F name ends at its escape on purpose: a hex escape takes
  // all hex digits that follow, so a "b" after it would become part of the number.
  expect_cases({
      {"plain file", with_attachment([](Attachment&) {}), true},
      {"name of 254", with_attachment([](Attachment& a) { a.name = repeat("n", 254); }), true},
      {"name of 255", with_attachment([](Attachment& a) { a.name = repeat("ñ", 255); }), true},
      {"name of 256", with_attachment([](Attachment& a) { a.name = repeat("n", 256); }), false},
      {"empty name", with_attachment([](Attachment& a) { a.name = ""; }), false},
      {"name with a tab", with_attachment([](Attachment& a) { a.name = "a\tb"; }), false},
      {"name with U+0085", with_attachment([](Attachment& a) { a.name = "a\u0085b"; }), false},
      {"name with U+007F", with_attachment([](Attachment& a) { a.name = "a\x7f"; }), false},
      {"name with U+00A0", with_attachment([](Attachment& a) { a.name = "a\u00a0b"; }), true},
      {"mime of 126", with_attachment([](Attachment& a) { a.mime = repeat("m", 126); }), true},
      {"mime of 127", with_attachment([](Attachment& a) { a.mime = repeat("m", 127); }), true},
      {"mime of 128", with_attachment([](Attachment& a) { a.mime = repeat("m", 128); }), false},
      {"empty mime", with_attachment([](Attachment& a) { a.mime = ""; }), false},
      {"non-ASCII mime", with_attachment([](Attachment& a) { a.mime = "image/é"; }), false},
      {"thumbnail of 24575", with_attachment([](Attachment& a) { a.thumbnail = Bytes(24575); }), true},
      {"thumbnail of 24576", with_attachment([](Attachment& a) { a.thumbnail = Bytes(24576); }), true},
      {"thumbnail of 24577", with_attachment([](Attachment& a) { a.thumbnail = Bytes(24577); }), false},
      {"waveform of 127", with_attachment([](Attachment& a) { a.waveform = Bytes(127, 255); }), true},
      {"waveform of 128", with_attachment([](Attachment& a) { a.waveform = Bytes(128, 255); }), true},
      {"waveform of 129", with_attachment([](Attachment& a) { a.waveform = Bytes(129, 255); }), false},
      {"key of 31", with_attachment([](Attachment& a) { a.blob = blob(31); }), false},
      {"key of 33", with_attachment([](Attachment& a) { a.blob = blob(33); }), false},
      {"digest of 31", with_attachment([](Attachment& a) { a.blob = blob(32, 31); }), false},
      {"digest of 33", with_attachment([](Attachment& a) { a.blob = blob(32, 33); }), false},
  });
  // Captions share the 4000 limit of text bodies but may be blank or empty, since the attachment
  // itself is the content.
  auto captioned = [](std::string caption) {
    auto c = with_attachment([](Attachment&) {});
    c.caption = std::move(caption);
    return c;
  };
  expect_cases({
      {"caption of 3999", captioned(repeat("c", 3999)), true},
      {"caption of 4000", captioned(repeat("c", 4000)), true},
      {"caption of 4001", captioned(repeat("c", 4001)), false},
      {"blank caption", captioned("   "), true},
      {"empty caption", captioned(""), true},
  });
}

TEST(ContentChecks, GroupInformation) {
  // Description and avatar default to none, so the name cases test the name by itself.
  auto info = [](std::string name, std::optional<std::string> description = std::nullopt,
                 std::optional<BlobRef> avatar = std::nullopt) {
    return content::GroupInfo{std::move(name), std::move(description), std::move(avatar)};
  };
  // The name must be 1 to 64 characters and not blank, whereas the description may be empty and
  // stops at 500. An avatar is optional, but once present its key and digest must be 32 bytes
  // each, as for an attachment.
  expect_cases({
      {"name of 63", info(repeat("g", 63)), true},
      {"name of 64", info(repeat("g", 64)), true},
      {"name of 65", info(repeat("g", 65)), false},
      {"blank name", info("\t "), false},
      {"description of 499", info("g", repeat("d", 499)), true},
      {"description of 500", info("g", repeat("d", 500)), true},
      {"description of 501", info("g", repeat("d", 501)), false},
      {"empty description", info("g", ""), true},
      {"avatar of 32/32", info("g", std::nullopt, blob()), true},
      {"avatar key of 31", info("g", std::nullopt, blob(31)), false},
      {"avatar digest of 33", info("g", std::nullopt, blob(32, 33)), false},
  });
}

TEST(ContentChecks, Stickers) {
  auto sticker = [](std::string id, std::string fallback = "🐱") {
    return content::Sticker{kId, std::move(id), std::move(fallback), std::nullopt, std::nullopt};
  };
  // An id has 1 to 40 characters out of lower-case letters, digits and dashes. The second case
  // reaches the limit with all three sorts: 13 times "a-9" is 39 characters, plus "z" makes 40.
  // The fallback follows the reaction rule, 1 to 16 characters with a lone space allowed, and "é"
  // shows that it counts characters rather than bytes.
  expect_cases({
      {"id of 39", sticker(repeat("a", 39)), true},
      {"id of 40 letters, digits, dashes", sticker(repeat("a-9", 13) + "z"), true},
      {"id of 41", sticker(repeat("a", 41)), false},
      {"empty id", sticker(""), false},
      {"id with upper case", sticker("Chat"), false},
      {"id with underscore", sticker("chat_1"), false},
      {"id with space", sticker("chat 1"), false},
      {"fallback of 15", sticker("s", repeat("é", 15)), true},
      {"fallback of 16", sticker("s", repeat("é", 16)), true},
      {"fallback of 17", sticker("s", repeat("é", 17)), false},
      {"empty fallback", sticker("s", ""), false},
      {"fallback of one space", sticker("s", " "), true},
  });
  // The length rule can also be called on its own, and must agree with validation on the same
  // edge: 16 fits, 17 does not.
  EXPECT_FALSE(sticker_fallback_too_long(repeat("x", 16)));
  EXPECT_TRUE(sticker_fallback_too_long(repeat("x", 17)));
}

TEST(ContentChecks, PollsAndVotes) {
  // A poll needs a non-blank question of at most 200 characters and 2 to 10 options, each
  // non-blank and at most 200 characters. A vote holds up to ten choices, each from 0 to 9,
  // matching ten options. It carries no option count of its own poll, so 9 passes here even if
  // that poll has two options. No choices and repeated choices are both accepted.
  expect_cases({
      {"question of 199", poll(repeat("q", 199), options(2)), true},
      {"question of 200", poll(repeat("q", 200), options(2)), true},
      {"question of 201", poll(repeat("q", 201), options(2)), false},
      {"blank question", poll(" ", options(2)), false},
      {"one option", poll("q", options(1)), false},
      {"two options of 199", poll("q", {repeat("o", 199), repeat("p", 199)}), true},
      {"two options of 200", poll("q", {repeat("o", 200), repeat("p", 200)}), true},
      {"nine options", poll("q", options(9)), true},
      {"option of 201", poll("q", {repeat("o", 201), "p"}), false},
      {"ten options", poll("q", options(10)), true},
      {"eleven options", poll("q", options(11)), false},
      {"option of one space", poll("q", {"a", " "}), false},
      {"no choices", content::Vote{kId, {}}, true},
      {"choices 0 and 9", content::Vote{kId, {0, 9}}, true},
      {"choice 10", content::Vote{kId, {10}}, false},
      {"ten choices", content::Vote{kId, Bytes(10, 1)}, true},
      {"eleven choices", content::Vote{kId, Bytes(11, 1)}, false},
      {"the same choice twice", content::Vote{kId, {3, 3}}, true},
  });
  EXPECT_TRUE(any_poll_option_invalid({"a", "\u3000", repeat("x", 500)}));
  // An empty list has no invalid option, so this helper says nothing about having too few. The
  // lower bound of two is enforced when the whole poll is validated.
  EXPECT_FALSE(any_poll_option_invalid({}));
}

TEST(ContentChecks, CallsAndProfiles) {
  // A ring key must be exactly 32 bytes; the 16-byte case makes sure that a shorter common key
  // size is refused as well. Participants are 1 to 32 ASCII letters or digits in either case. The
  // other three actions carry no data to check. Both profile images are optional, and each is
  // checked by itself when present.
  expect_cases({
      {"ring key of 32", content::Call{kId, call_action::Ring{Bytes(32), true}}, true},
      {"ring key of 16", content::Call{kId, call_action::Ring{Bytes(16), true}}, false},
      {"ring key of 31", content::Call{kId, call_action::Ring{Bytes(31), true}}, false},
      {"ring key of 33", content::Call{kId, call_action::Ring{Bytes(33), false}}, false},
      {"participant of 31", join(repeat("A", 30) + "9"), true},
      {"participant of 32", join(repeat("z", 32)), true},
      {"participant of 33", join(repeat("z", 33)), false},
      {"empty participant", join(""), false},
      {"participant with dash", join("a-b"), false},
      {"participant with space", join("a b"), false},
      {"participant with non-ASCII letter", join("é"), false},
      {"decline", content::Call{kId, call_action::Decline{}}, true},
      {"leave", content::Call{kId, call_action::Leave{}}, true},
      {"end", content::Call{kId, call_action::End{}}, true},
      {"profile without images", content::Profile{}, true},
      {"profile with both", content::Profile{blob(), blob()}, true},
      {"profile avatar key of 31", content::Profile{blob(31), std::nullopt}, false},
      {"profile banner digest of 33", content::Profile{std::nullopt, blob(32, 33)}, false},
  });
}

TEST(ContentChecks, VersionComesLastAndKindsWithoutRules) {
  const Content kinds_without_rules[] = {content::Delete{kId}, content::Read{kId}, content::Typing{true},
                                         content::Pin{kId, true}, content::Disappearing{0}};
  for (const auto& c : kinds_without_rules) {
    // Neither a negative time nor zero seconds is refused, so the version decides the outcome
    // here. The extra parentheses are needed because the preprocessor does not treat braces as
    // grouping and would split the macro argument at the commas.
    EXPECT_TRUE((Envelope{1, -5, c}.validate()));
    EXPECT_FALSE((Envelope{0, 0, c}.validate()));
    EXPECT_FALSE((Envelope{2, 0, c}.validate()));
  }
  EXPECT_FALSE((Envelope{2, 0, content::Text{kId, "ok"}}.validate()));
}

}  // namespace
}  // namespace quorvelle::core
