/*
 * Checks the chat helpers on small hand-made values: names and poll options, devices and key
 * packages, search hits, scheduled messages, export and votes. The builders below give identifiers
 * and times that follow one small number, so an expected result can be written as a list of
 * numbers. Most cases turn on what is left out and in which order the rest comes back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "chat/conversation_views.hpp"
#include "chat/history.hpp"
#include "lib/helpers.hpp"
#include "quorvelle/base/clock.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::app {
namespace {

using namespace quorvelle::core;

// Only the last byte is set, so identifiers sort in the order of `n`.
Uuid id(std::uint8_t n) {
  std::array<std::uint8_t, 16> b{};
  b[15] = n;
  return Uuid(b);
}

// `n` is both identifier and time: messages made with rising numbers are already in history order.
StoredMessage message(std::uint8_t n, std::string body) {
  StoredMessage m;
  m.id = id(n);
  m.author = "bob";
  m.body = std::move(body);
  m.sent_at = n;
  return m;
}

Attachment file(std::string name, AttachmentKind kind = AttachmentKind::file) {
  return Attachment{kind, BlobRef{id(99), Bytes(32), Bytes(32), 5}, std::move(name), "application/pdf"};
}

// Keeps the conversation with each message, since a hit is identified by the pair; order is
// preserved, so comparisons also check it.
std::vector<std::pair<Uuid, Uuid>> hit_ids(const std::vector<MessageHit>& hits) {
  std::vector<std::pair<Uuid, Uuid>> out;
  for (const auto& h : hits) out.emplace_back(h.conversation_id, h.message.id);
  return out;
}

TEST(Helpers, MemberNamesAndPollOptions) {
  // Only ASCII letters are lower-cased: the accented capital stays.
  EXPECT_EQ(normalize_member_names({"  AbC2 ", "\xC3\x89LODIE", "", "me", " ME\t", "abc2"}, "me"),
            (std::vector<std::string>{"abc2", "\xC3\x89lodie", "", "abc2"}));
  // Here blanks are dropped but duplicates still stay, and the ideographic space U+3000 is trimmed
  // like an ordinary one.
  EXPECT_EQ(collect_poll_options({" oui ", "   ", "\u3000non", "oui", ""}),
            (std::vector<std::string>{"oui", "non", "oui"}));
}

TEST(Helpers, DevicesAndKeyPackages) {
  std::vector<VerifiedDevice> verified = {{"acc", "d1", Bytes{1}}, {"acc", "d2", Bytes{2}}, {"acc", "d3", Bytes{3}}};
  // Matching is exact: "D3" does not cover "d3", so that device is reported along with "d1".
  EXPECT_EQ(collect_unmatched_names(verified, {"d2", "D3"}), (std::vector<std::string>{"d1", "d3"}));
  std::vector<ClaimedKeyPackage> peer = {{id(1), Bytes{1}}, {id(2), Bytes{2}}};
  // Peer packages come first, then our own in their order, without the device passed as third
  // argument (9).
  std::vector<ClaimedKeyPackage> own = {{id(3), Bytes{3}}, {id(9), Bytes{9}}, {id(4), Bytes{4}}};
  std::vector<Uuid> chained;
  for (const auto& p : collect_chained_records(peer, own, id(9))) chained.push_back(p.device_id);
  EXPECT_EQ(chained, (std::vector<Uuid>{id(1), id(2), id(3), id(4)}));
}

TEST(Helpers, SearchFilesAndStarredHits) {
  Store store;
  auto& a = store.conversations[id(1)].messages;
  a.push_back(message(1, "On se voit DEMAIN"));
  auto pdf = message(2, "");
  pdf.attachment = file("Demain.pdf");
  pdf.starred = true;
  // Matches in text, file name and star alike, so each collector below must leave it out because
  // it is deleted.
  a.push_back(pdf);
  auto gone = message(3, "demain");
  gone.deleted = true;
  gone.starred = true;
  gone.attachment = file("demain.txt");
  a.push_back(gone);
  auto& b = store.conversations[id(2)].messages;
  b.push_back(message(4, "demain https://exemple.fr"));
  b.push_back(message(5, "rien"));

  const SearchFilter none;
  // Message 2 has an empty body and is found by its file name. Hits follow conversation and
  // message order here, not newest first.
  EXPECT_EQ(hit_ids(collect_search_hits(store, std::nullopt, "Demain", none)),
            (std::vector<std::pair<Uuid, Uuid>>{{id(1), id(1)}, {id(1), id(2)}, {id(2), id(4)}}));
  // An empty query matches each message that is not deleted, within the chosen conversation.
  EXPECT_EQ(hit_ids(collect_search_hits(store, id(2), "", none)),
            (std::vector<std::pair<Uuid, Uuid>>{{id(2), id(4)}, {id(2), id(5)}}));
  SearchFilter links;
  links.kind = "link";
  EXPECT_EQ(hit_ids(collect_search_hits(store, std::nullopt, "", links)),
            (std::vector<std::pair<Uuid, Uuid>>{{id(2), id(4)}}));
  EXPECT_TRUE(collect_search_hits(store, id(7), "", none).empty());

  EXPECT_EQ(hit_ids(collect_file_hits(store, std::nullopt)), (std::vector<std::pair<Uuid, Uuid>>{{id(1), id(2)}}));
  EXPECT_TRUE(collect_file_hits(store, id(2)).empty());
  auto starred = collect_starred_hits(store);
  EXPECT_EQ(hit_ids(starred), (std::vector<std::pair<Uuid, Uuid>>{{id(1), id(2)}}));
  ASSERT_TRUE(starred[0].message.attachment);
  EXPECT_EQ(starred[0].message.attachment->name, "Demain.pdf");
}

// Equal times across conversations and more than 100 hits: the kept hits are those of a stable
// sort of every hit, newest first, cut to 100, in that order.
TEST(Helpers, SearchKeepsTheNewestHitsInTheStableOrder) {
  Store store;
  // 3 conversations of 90 messages share only 40 distinct times, so ties occur both inside and
  // between conversations. The conversation number in byte 14 keeps the identifiers distinct.
  for (std::uint8_t c = 1; c <= 3; ++c)
    for (std::uint8_t i = 0; i < 90; ++i) {
      std::array<std::uint8_t, 16> b{};
      b[14] = c;
      b[15] = i;
      StoredMessage m;
      m.id = Uuid(b);
      m.body = i % 5 == 0 ? "autre chose" : "Réunion n°" + std::to_string(i);
      m.sent_at = (i * 7 + c * 3) % 40;
      m.deleted = i % 11 == 0;
      store.conversations[id(c)].messages.push_back(m);
    }
  const SearchFilter none;
  auto expected = collect_search_hits(store, std::nullopt, "réunion", none);
  // Per conversation, 18 of 90 bodies differ and 9 messages are deleted, 2 of them both (0 and
  // 55), leaving 65 hits: 195 in all, well over the limit.
  ASSERT_GT(expected.size(), 150u);
  std::stable_sort(expected.begin(), expected.end(),
                   [](const MessageHit& x, const MessageHit& y) { return x.message.sent_at > y.message.sent_at; });
  expected.resize(chat::kMaxSearchHits);
  const auto kept = chat::search_store(store, "réunion", none);
  EXPECT_EQ(hit_ids(kept), hit_ids(expected));
  // Identifiers alone would not reveal a hit with the wrong body or other wrong fields.
  EXPECT_EQ(json::to_text(kept), json::to_text(expected));

  // Fewer hits than the limit: all of them.
  SearchFilter second;
  // Without this restriction the three conversations would give 24 hits instead of 8.
  second.conversation = id(2);
  // 8 and 80 to 89, but 80 and 85 say something else and 88 is deleted.
  EXPECT_EQ(chat::search_store(store, "n°8", second).size(), 8u);
}

TEST(Helpers, DueScheduledMessages) {
  std::vector<Scheduled> scheduled = {{id(1), id(9), "a", 100}, {id(2), id(9), "b", 101}, {id(3), id(9), "c", -5}};
  // A time equal to now is due (100), a later one is not (101), and a negative one is long due.
  // The result keeps the list's order and the list itself keeps its entries.
  auto due = collect_due_scheduled(scheduled, 100);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].id, id(1));
  EXPECT_EQ(due[1].id, id(3));
  EXPECT_EQ(scheduled.size(), 3u);
}

TEST(Helpers, AddScheduledKeepsTheLimitAndTheOrder) {
  ManualClock clock;  // frozen: every identifier is made within one millisecond
  SeededRandom random(3);
  UuidV7Generator generator(clock, random);
  // Captures the generator by reference, so both lists below draw from one sequence of
  // identifiers.
  const std::function<Uuid()> ids = [&] { return generator.next(); };

  std::vector<Scheduled> list;
  // Times run from 1000 to 1098, so the hundredth entry, at 500, has to be inserted in front.
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(add_scheduled(list, id(9), "m" + std::to_string(i), 1000 + i, ids));
  EXPECT_TRUE(add_scheduled(list, id(9), "la centième", 500, ids));
  ASSERT_EQ(list.size(), 100u);
  const auto full = list;
  // Time 0 would sort first, yet a full list refuses it instead of pushing out a later entry.
  EXPECT_FALSE(add_scheduled(list, id(9), "de trop", 0, ids));
  EXPECT_EQ(list, full) << "refused: unchanged";

  // An earlier time goes first; an equal one after the entries already there.
  EXPECT_EQ(list.front().body, "la centième");
  std::vector<Scheduled> ordered;
  ASSERT_TRUE(add_scheduled(ordered, id(1), "b", 20, ids));
  ASSERT_TRUE(add_scheduled(ordered, id(1), "c", 30, ids));
  ASSERT_TRUE(add_scheduled(ordered, id(2), "a", 10, ids));
  ASSERT_TRUE(add_scheduled(ordered, id(2), "b2", 20, ids));
  std::vector<std::string> bodies;
  for (const auto& s : ordered) bodies.push_back(s.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"a", "b", "b2", "c"}));
  EXPECT_EQ(ordered[2].conversation, id(2));
  EXPECT_EQ(ordered[2].send_at, 20);

  // Version-7 identifiers, distinct and ascending in the order made, under the frozen clock.
  std::vector<Uuid> made;
  for (const auto& s : full) made.push_back(s.id);
  std::sort(made.begin(), made.end(), [](const Uuid& x, const Uuid& y) { return x.bytes() < y.bytes(); });
  // After sorting, equal identifiers would be neighbours, so one pass finds a duplicate.
  EXPECT_EQ(std::adjacent_find(made.begin(), made.end()), made.end()) << "distinct";
  // Apart from the front entry, list order is creation order, so each neighbour must have a larger
  // identifier.
  for (std::size_t i = 0; i + 1 < full.size(); ++i) {
    if (full[i].send_at == 500) continue;  // the one added last sorts first by time
    EXPECT_LT(full[i].id.bytes(), full[i + 1].id.bytes()) << i;
  }
  // The upper half of byte 6 holds the UUID version.
  EXPECT_EQ(full.front().id.bytes()[6] >> 4, 7);
}

TEST(Helpers, ExportEntries) {
  auto kept = message(1, "texte");
  kept.edited = true;
  kept.attachment = file("a.pdf");
  kept.poll = Poll{{"x", "y"}, false, {{"bob", {1}}}};
  auto unknown_author = message(2, "autre");
  unknown_author.author = "zed";
  auto gone = message(3, "");
  gone.deleted = true;
  // Having an expiry is enough to be left out of the export, as is being deleted.
  auto disappearing = message(4, "secret");
  disappearing.expires_at = 10;
  // "bob" has a display name and "zed" does not, so the latter is exported as is. Votes keep the
  // account name: "bob", not "Bob".
  auto entries = collect_export_entries({kept, gone, disappearing, unknown_author}, {{"bob", "Bob"}});
  EXPECT_EQ(json::to_text(entries),
            R"([{"author":"Bob","date":1,"edited":true,"file":"a.pdf","poll":{"options":["x","y"],"multiple":false,"votes":{"bob":[1]}},"text":"texte"},)"
            R"({"author":"zed","date":2,"edited":false,"file":null,"poll":null,"text":"autre"}])");
  EXPECT_TRUE(collect_export_entries({gone, disappearing}, {}).empty());
}

TEST(Helpers, VoteChoicesAndDevice) {
  // Only out-of-range choices go; the repeated 0 stays here. With no options, nothing is in range.
  EXPECT_EQ(filter_vote_choices({0, 7, 0}, {"a", "b", "c"}), (Bytes{0, 0}));
  EXPECT_EQ(filter_vote_choices({2, 3}, {}), Bytes{});

  EXPECT_EQ(device_name_and_platform(), (std::pair<std::string_view, std::string_view>{"Ordinateur Windows", "windows"}));
}

}  // namespace
}  // namespace quorvelle::app
