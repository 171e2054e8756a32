/*
 * Tests Personal::apply, which takes a personal record, one Change, the time and a random source,
 * and gives either a new record or a CommandError. applied() and refused() wrap it for the two
 * outcomes, so each test reads as a chain of records and changes. The tests go through ordinary
 * use and then the limits, where some changes are refused with an error and others are ignored,
 * giving back an equal record. The last test checks the text cleaning on its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "personal/personal.hpp"
#include "quorvelle/base/texts.hpp"

namespace quorvelle::app {
namespace {

using core::Change;
namespace change = core::change;

constexpr std::int64_t kNow = 1'700'000'000;

// Two bytes are needed because the limits run into the thousands: id(1000) ends in 03 e8.
Uuid id(std::uint16_t n) {
  std::array<std::uint8_t, 16> b{};
  b[14] = static_cast<std::uint8_t>(n >> 8);
  b[15] = static_cast<std::uint8_t>(n);
  return Uuid(b);
}

std::vector<Uuid> ids(std::uint16_t from, std::uint16_t count) {
  std::vector<Uuid> out;
  // Adding two 16-bit values gives an int, hence the cast. ids(1000, 2000) covers 1000 to 2999.
  for (std::uint16_t i = 0; i < count; ++i) out.push_back(id(static_cast<std::uint16_t>(from + i)));
  return out;
}

core::Personal applied(const core::Personal& p, const Change& c) {
  SeededRandom random(7);
  auto r = Personal::apply(p, c, kNow, random);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  // After an unexpected refusal the input comes back instead of an empty result being
  // dereferenced; the failure is already recorded.
  return r ? *r : p;
}

// A refused change gives the error, and the record it was given stays as it was.
CommandError refused(const core::Personal& p, const Change& c) {
  const core::Personal before = p;
  SeededRandom random(7);
  auto r = Personal::apply(p, c, kNow, random);
  EXPECT_FALSE(r);
  EXPECT_EQ(p, before);
  // If the change was accepted after all, an empty error is returned, so the caller's comparison
  // has something to work on.
  return r ? CommandError{} : r.error();
}

TEST(PersonalApply, PinsAndArchive) {
  core::Personal p;
  p.pinned = ids(1, 50);
  EXPECT_EQ(refused(p, change::Pin{id(99), true}),
            CommandError::with_code("limit_pins", "Nombre maximal de conversations épinglées atteint."));
  // Re-pinning one of the fifty moves it to the front.
  auto moved = applied(p, change::Pin{id(30), true});
  // The count stays at fifty, so a pin already present is moved and not held against the limit.
  ASSERT_EQ(moved.pinned.size(), 50u);
  EXPECT_EQ(moved.pinned.front(), id(30));
  EXPECT_EQ(std::count(moved.pinned.begin(), moved.pinned.end(), id(30)), 1);

  // Archive and pin take each other's place; unpinning does not archive.
  core::Personal q;
  q.pinned = {id(1), id(2)};
  q.archived = {id(3)};
  // Archiving adds at the end and pinning at the front: archiving id(1) turns the archive {3} into
  // {3, 1}, and pinning id(3) turns the pins {1, 2} into {3, 1, 2}.
  auto archived = applied(q, change::Archive{id(1), true});
  EXPECT_EQ(archived.pinned, std::vector<Uuid>{id(2)});
  EXPECT_EQ(archived.archived, (std::vector<Uuid>{id(3), id(1)}));
  auto pinned = applied(q, change::Pin{id(3), true});
  EXPECT_EQ(pinned.pinned, (std::vector<Uuid>{id(3), id(1), id(2)}));
  EXPECT_TRUE(pinned.archived.empty());
  auto unpinned = applied(q, change::Pin{id(2), false});
  EXPECT_EQ(unpinned.pinned, std::vector<Uuid>{id(1)});
  EXPECT_EQ(unpinned.archived, std::vector<Uuid>{id(3)});

  // The 2,001st archive is ignored without error, and leaves the pin alone.
  core::Personal full;
  full.archived = ids(1000, 2000);
  full.pinned = {id(1)};
  auto ignored = applied(full, change::Archive{id(1), true});
  // Comparing the whole record matters: had the pin been removed although the archive was full,
  // the conversation would end up in neither list.
  EXPECT_EQ(ignored, full);
  // Archiving one already archived moves it last, also at the limit.
  auto again = applied(full, change::Archive{id(1000), true});
  EXPECT_EQ(again.archived.back(), id(1000));
  EXPECT_EQ(again.archived.size(), 2000u);
}

TEST(PersonalApply, Mutes) {
  core::Personal p;
  // The three ends mark the boundary: 0 has no end, kNow already counts as passed, and kNow + 1 is
  // still running.
  p.muted = {{id(1), 0}, {id(2), kNow}, {id(3), kNow + 1}};
  // A passed mute goes at the next "mute", whichever conversation it names; 0 never ends.
  auto next = applied(p, change::Mute{id(9), kNow + 60});
  EXPECT_EQ(next.muted, (std::map<Uuid, std::int64_t>{{id(1), 0}, {id(3), kNow + 1}, {id(9), kNow + 60}}));
  auto unmuted = applied(p, change::Mute{id(3), std::nullopt});
  // id(2) disappears as well, because unmuting clears passed mutes just as muting does.
  EXPECT_EQ(unmuted.muted, (std::map<Uuid, std::int64_t>{{id(1), 0}}));

  // At 2,000 entries a new conversation is ignored, an existing one still changes.
  core::Personal full;
  // With every end at 0 no mute has passed, so clearing passed ones cannot free a place.
  for (auto c : ids(100, 2000)) full.muted[c] = 0;
  EXPECT_EQ(applied(full, change::Mute{id(1), 0}), full);
  EXPECT_EQ(applied(full, change::Mute{id(100), kNow + 5}).muted.at(id(100)), kNow + 5);
}

TEST(PersonalApply, Folders) {
  core::Personal p;
  auto made = applied(p, change::SaveFolder{std::nullopt, "  Travail  ", {id(2), id(1), id(2)}});
  ASSERT_EQ(made.folders.size(), 1u);
  EXPECT_EQ(made.folders[0].name, "Travail");
  // The conversations come out sorted and without repeats: {2, 1, 2} becomes {1, 2}.
  EXPECT_EQ(made.folders[0].conversations, (std::vector<Uuid>{id(1), id(2)}));
  // The text form is eight digits, a dash, four digits and a dash, so index 14 is the first digit
  // of the third group, which holds the version.
  EXPECT_EQ(made.folders[0].id.to_string()[14], '4');  // a fresh version-4 identifier

  // Forty characters (two bytes each) keep their first thirty-two.
  std::string name;
  for (int i = 0; i < 40; ++i) name += "é";
  auto cut = applied(p, change::SaveFolder{id(5), name, {}});
  EXPECT_EQ(cut.folders.at(0).name, name.substr(0, 64));
  // An id the record does not hold yet creates a folder under that same id.
  EXPECT_EQ(cut.folders.at(0).id, id(5));

  // The ideographic space U+3000 counts as blank too, so trimming goes beyond ASCII.
  for (const char* blank : {"", "   ", "\t\u3000"}) {
    EXPECT_EQ(refused(p, change::SaveFolder{std::nullopt, blank, {}}),
              CommandError::invalid_input("Donne un nom au dossier."))
        << blank;
  }

  // With thirty folders an existing id is replaced; a new one is refused.
  core::Personal thirty;
  for (auto f : ids(1, 30)) thirty.folders.push_back({f, "f", {}});
  auto replaced = applied(thirty, change::SaveFolder{id(7), "sept", ids(200, 2100)});
  ASSERT_EQ(replaced.folders.size(), 30u);
  EXPECT_EQ(replaced.folders[6].name, "sept");
  // The folder keeps its place at index 6, and its 2,100 conversations are cut to the first 2,000
  // without an error, unlike a folder too many.
  EXPECT_EQ(replaced.folders[6].conversations, ids(200, 2000));
  const auto limit = CommandError::with_code("limit_folders", "Nombre maximal de dossiers atteint.");
  EXPECT_EQ(refused(thirty, change::SaveFolder{id(99), "neuf", {}}), limit);
  EXPECT_EQ(refused(thirty, change::SaveFolder{std::nullopt, "neuf", {}}), limit);

  auto deleted = applied(thirty, change::DeleteFolder{id(3)});
  EXPECT_EQ(deleted.folders.size(), 29u);
  EXPECT_EQ(applied(thirty, change::DeleteFolder{id(99)}), thirty);
}

TEST(PersonalApply, Contacts) {
  core::Personal p;
  const std::string long_name(40, 'u');
  auto saved = applied(p, change::SaveContact{"acc", " " + long_name, "   ", "  une note  "});
  // The username is cut to 32 characters but not trimmed, so its leading space takes one of them
  // and 31 letters remain. The blank nickname becomes empty and the note loses its outer spaces.
  EXPECT_EQ(saved.contacts.at("acc"), (core::Contact{" " + long_name.substr(0, 31), std::nullopt, "une note"}));
  auto nulls = applied(saved, change::SaveContact{"acc", "bob", std::nullopt, std::string(310, 'n')});
  // Saving replaces the whole contact: the missing nickname stays empty, and the note of 310
  // characters keeps 300.
  EXPECT_EQ(nulls.contacts.at("acc"), (core::Contact{"bob", std::nullopt, std::string(300, 'n')}));
  EXPECT_EQ(applied(nulls, change::SaveContact{"acc", "bob", std::string(50, 'k'), std::nullopt}).contacts.at("acc").nickname,
            std::string(48, 'k'));
  EXPECT_TRUE(applied(saved, change::RemoveContact{"acc"}).contacts.empty());
  EXPECT_EQ(applied(saved, change::RemoveContact{"other"}), saved);

  core::Personal full;
  // The names run from a0 to a1999, so "a7" below updates an existing contact while "new" would be
  // one too many.
  for (int i = 0; i < 2000; ++i) full.contacts["a" + std::to_string(i)] = {"u", std::nullopt, std::nullopt};
  EXPECT_EQ(refused(full, change::SaveContact{"new", "u", std::nullopt, std::nullopt}),
            CommandError::invalid_input("Trop de contacts."));
  EXPECT_EQ(applied(full, change::SaveContact{"a7", "seven", std::nullopt, std::nullopt}).contacts.at("a7").username,
            "seven");
}

TEST(PersonalApply, QuickReactionsAndStyles) {
  // Eight entries, one empty and one of 17 characters: the first six of the six others.
  const std::string seventeen(17, 'x');
  // Sixteen characters but 64 bytes: it is kept, which shows that the length limit counts
  // characters.
  const std::string sixteen_emoji = [] {
    std::string s;
    for (int i = 0; i < 16; ++i) s += "😀";
    return s;
  }();
  core::Personal p;
  p.quick_reactions = {"old"};
  auto kept = applied(p, change::QuickReactions{{"👍", "", "❤️", seventeen, sixteen_emoji, "😂", "👍", "🎉"}});
  // Order and repeats are preserved, so the thumbs-up appears twice, and the new list replaces
  // "old" entirely.
  EXPECT_EQ(kept.quick_reactions, (std::vector<std::string>{"👍", "❤️", sixteen_emoji, "😂", "👍", "🎉"}));
  auto seven = applied(p, change::QuickReactions{{"1", "2", "3", "4", "5", "6", "7"}});
  EXPECT_EQ(seven.quick_reactions, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));

  core::ConversationStyle style;
  style.color = "#ff0000";
  style.typing = false;
  auto styled = applied(p, change::Style{id(1), style});
  EXPECT_EQ(styled.styles.at(id(1)), style);
  auto cleared = applied(styled, change::Style{id(1), core::ConversationStyle{}});
  // A style equal to the default removes the entry instead of being stored as an empty one.
  EXPECT_TRUE(cleared.styles.empty());
}

TEST(PersonalApply, CleanOptionalText) {
  struct Case {
    std::optional<std::string> in;
    std::size_t n;
    std::optional<std::string> out;
  };
  // Trimming comes before cutting, and the result is not trimmed again: " ab cd " becomes "ab cd",
  // and its first three characters are "ab " with the space. Text left empty by trimming gives no
  // value at all.
  const Case cases[] = {
      {std::nullopt, 5, std::nullopt},       {"", 5, std::nullopt},        {" \n\t ", 5, std::nullopt},
      {"  abc  ", 5, "abc"},                 {"abcdefgh", 3, "abc"},       {" ab cd ", 3, "ab "},
      {"\u00a0élan\u2003", 4, "élan"},      {"日本語テキスト", 3, "日本語"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_optional_text(c.in, c.n), c.out) << c.in.value_or("<none>");
}

}  // namespace
}  // namespace quorvelle::app
