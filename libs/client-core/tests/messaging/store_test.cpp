/*
 * Feeds JSON text to the stored types and checks either the text they write back or the exact
 * error message, so both the on-disk form and the wording of errors are pinned. Most tests read
 * with json::from_text or Store::deserialize and write with json::to_text or Store::serialize.
 * Objects and arrays are both accepted as input for a struct, and many cases check which trailing
 * array elements may be left out. The last test leaves JSON aside and checks how unread_count
 * treats our read mark.
 */
#include <gtest/gtest.h>

#include "quorvelle/core/messaging/store.hpp"

namespace quorvelle::core {
namespace {

// Written in lower case on purpose: the parsed id is compared with this text after writing, and
// one test feeds the same id in upper case.
constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// An empty result means the text was accepted, so a check against "" is a check for success.
std::string store_error(std::string_view text) {
  auto s = Store::deserialize(text);
  return s ? std::string() : s.error().message;
}

// A stored message with only its required keys.
std::string message_json(std::string_view extra = "") {
  // Keep reactions as the last key: the map tests cut the final 15 characters, which are
  // "reactions":{} and the closing brace, and put their own reactions after the comma that
  // remains.
  return std::string(R"({"id":")") + kId +
         R"(","author":"alice","mine":false,"body":"b","forwarded":false,"sent_at":5,"edited":false,"deleted":false,"reactions":{})" +
         std::string(extra) + "}";
}

std::string written(const StoredMessage& m) { return json::to_text(m); }

TEST(Store, OnlyConversationsIsEnough) {
  auto s = Store::deserialize(R"({"conversations":{}})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(s->conversations.empty());
  EXPECT_TRUE(s->profiles.empty());
  EXPECT_FALSE(s->my_profile.avatar);
  EXPECT_EQ(s->personal, PersonalState{});
  EXPECT_TRUE(s->drafts.empty());
  EXPECT_TRUE(s->scheduled.empty());
  // Writing gives all six keys even though a single one was read. The personal part is taken from
  // a default PersonalState, so this test does not depend on its layout.
  EXPECT_EQ(s->serialize(), R"({"conversations":{},"profiles":{},"my_profile":{"avatar":null,"banner":null},"personal":)" +
                                json::to_text(PersonalState{}) + R"(,"drafts":{},"scheduled":[]})");

  EXPECT_EQ(store_error("{}"), "missing field `conversations`");
  // An absent my_profile takes its default, but an explicit null is an error, because the field is
  // a struct and not an optional.
  EXPECT_EQ(store_error(R"({"conversations":{},"my_profile":null})"),
            "invalid type: null, expected struct Profile");
  // An array is read by position. Conversations comes first and has no default, so [] fails, while
  // [{}] is enough and the other five elements take their defaults.
  EXPECT_EQ(store_error("[]"), "invalid length 0, expected struct Store with 6 elements");
  EXPECT_EQ(store_error("[{}]"), "");
  EXPECT_EQ(store_error(R"({"conversations":{},"version":3})"), "");
  // Map keys are parsed as UUIDs too, so one bad key rejects the whole store instead of being
  // skipped.
  EXPECT_EQ(store_error(R"({"conversations":{"nope":{"messages":[],"pinned":[]}}})"),
            "invalid value: string, expected a UUID");
  EXPECT_EQ(store_error(R"({"conversations":{},"drafts":{"nope":"x"}})"), "invalid value: string, expected a UUID");
}

TEST(Store, RoundTripKeepsEverything) {
  Store s;
  auto& c = s.conversations[*Uuid::parse(kId)];
  StoredMessage m;
  m.id = *Uuid::parse(kId);
  m.author = "alice";
  m.body = "salut";
  m.reactions = {{"👍", {"bob", "alice"}}};
  m.expires_at = -1;
  // The two 32-byte values are filled with different bytes, so a reader or writer that swapped
  // them would fail the final comparison.
  m.attachment = Attachment{AttachmentKind::voice, BlobRef{m.id, Bytes(32, 1), Bytes(32, 2), 9}, "v.ogg", "audio/ogg"};
  m.attachment->waveform = Bytes{1, 2};
  m.poll = Poll{{"a", "b"}, true, {{"bob", {0, 1}}}};
  m.sticker = "s";
  m.starred = true;
  c.messages.push_back(m);
  c.pinned.push_back(m.id);
  // Zero must come back as a present value; a writer that treated it as unset would lose it here.
  c.disappearing = 0;
  c.read_by["bob"] = m.id;
  c.group = GroupMeta{"g", std::nullopt, m.attachment->blob};
  s.profiles["bob"].banner = m.attachment->blob;
  s.drafts[m.id] = "brouillon";
  s.scheduled.push_back(Scheduled{m.id, m.id, "plus tard", -7});
  s.personal.version = 3;
  s.personal.dirty = true;
  auto back = Store::deserialize(s.serialize());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
}

TEST(StoredMessage, LeftOutAndNullFields) {
  struct Case {
    std::string text;
    std::string written;  // or the error text
  };
  // The canonical form of a minimal message: reply_to, expires_at and attachment are written as
  // null, while poll, sticker and starred are left out when they hold their defaults.
  const std::string plain = std::string(R"({"id":")") + kId +
                            R"(","author":"alice","mine":false,"body":"b","reply_to":null,"forwarded":false,"sent_at":5,)"
                            R"("edited":false,"deleted":false,"reactions":{},"expires_at":null,"attachment":null})";
  // Drops the closing brace, appends the extra keys and closes the object again, which works
  // because those keys are written last.
  auto plain_with = [&](std::string_view tail) { return plain.substr(0, plain.size() - 1) + std::string(tail) + "}"; };
  // In array form, 11 elements reach as far as expires_at and suffice, since the last four have
  // defaults. With 10, expires_at itself is missing and that is an error, although an object may
  // omit it. When reply_to is dropped, false moves into its place and is refused as a UUID.
  const Case cases[] = {
      {message_json(), plain},
      {message_json(R"(,"starred":false,"poll":null,"sticker":null)"), plain},
      {message_json(R"(,"starred":true)"), plain_with(R"(,"starred":true)")},
      {message_json(R"(,"sticker":"chat")"), plain_with(R"(,"sticker":"chat")")},
      {std::string(R"({"id":")") + kId + R"(","author":"a","mine":true,"body":"","forwarded":false,"sent_at":0,"edited":false,"deleted":false})",
       "missing field `reactions`"},
      {message_json(R"(,"reactions":{})"), "duplicate field `reactions`"},
      {std::string(R"([")") + kId + R"(","alice",false,"b",null,false,5,false,false,{},null])", plain},
      {std::string(R"([")") + kId + R"(","alice",false,"b",null,false,5,false,false,{}])",
       "invalid length 10, expected struct StoredMessage with 15 elements"},
      {std::string(R"([")") + kId + R"(","alice",false,"b",false,5,false,false,{},null])",
       "invalid type: boolean `false`, expected a UUID"},
  };
  for (const auto& c : cases) {
    auto m = json::from_text<StoredMessage>(c.text);
    // A parsed message is compared by its rewritten text and a failed one by its error, so one
    // column serves both outcomes.
    EXPECT_EQ(m ? written(*m) : m.error().message, c.written) << c.text;
  }
}

TEST(StoredMessage, OrderedMapsWriteKeysInByteOrder) {
  auto m = json::from_text<StoredMessage>(message_json().substr(0, message_json().size() - 15) +
                                          R"("reactions":{"😀":["a"],"+":["b"],"Z":["c"]}})");
  ASSERT_TRUE(m) << m.error().message;
  // The order follows the UTF-8 bytes: + is 0x2B, Z is 0x5A and the emoji starts with 0xF0.
  EXPECT_NE(written(*m).find(R"("reactions":{"+":["b"],"Z":["c"],"😀":["a"]})"), std::string::npos) << written(*m);
  // The same emoji or voter given twice keeps the later list.
  auto twice = json::from_text<StoredMessage>(message_json().substr(0, message_json().size() - 15) +
                                              R"("reactions":{"👍":["a"],"❤":["b"],"👍":["c","d"]}})");
  ASSERT_TRUE(twice) << twice.error().message;
  // The later list replaces the earlier one and is not merged with it. A repeated struct field, by
  // contrast, is an error.
  EXPECT_EQ(twice->reactions, (std::map<std::string, std::vector<std::string>>{{"👍", {"c", "d"}}, {"❤", {"b"}}}));
  auto revote = json::from_text<Poll>(R"({"options":["x","y"],"multiple":true,"votes":{"ann":[0],"ann":[1]}})");
  ASSERT_TRUE(revote) << revote.error().message;
  EXPECT_EQ(revote->votes, (std::map<std::string, Bytes>{{"ann", {1}}}));
  auto p = json::from_text<Poll>(R"({"options":[],"multiple":false,"votes":{"zed":[],"Ann":[0,255]}})");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(json::to_text(*p), R"({"options":[],"multiple":false,"votes":{"Ann":[0,255],"zed":[]}})");
  // Votes are option indexes held as bytes, so 255 is the largest accepted and 256 is refused, not
  // wrapped to 0.
  EXPECT_EQ(json::from_text<Poll>(R"({"options":[],"multiple":false,"votes":{"a":[256]}})").error().message,
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(json::from_text<Poll>(R"({"options":[],"multiple":false})").error().message, "missing field `votes`");
}

TEST(Conversation, DefaultsAndRanges) {
  struct Case {
    const char* text;
    std::string error;
  };
  // The field disappearing must fit 32 bits, so 4294967296 (2 to the 32nd) is the first value too
  // large. In array form five elements are enough, because read_by and group have defaults; the
  // three optionals before them must be given, if only as null.
  const Case cases[] = {
      {R"({"messages":[],"pinned":[]})", ""},
      {R"({"messages":[]})", "missing field `pinned`"},
      {R"({"messages":[],"pinned":[],"disappearing":0})", ""},
      {R"({"messages":[],"pinned":[],"disappearing":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"messages":[],"pinned":[],"disappearing":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"messages":[],"pinned":[],"disappearing":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"([[],[],null,null,null])", ""},
      {R"([[],[],null,null])", "invalid length 4, expected struct Conversation with 7 elements"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<Conversation>(c.text);
    EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.text;
  }
  auto zero = json::from_text<Conversation>(R"({"messages":[],"pinned":[],"disappearing":0})");
  ASSERT_TRUE(zero);
  // Zero stays distinct from unset, both in memory and in the written text, where unset would be
  // null.
  EXPECT_EQ(zero->disappearing, 0u);
  EXPECT_EQ(json::to_text(*zero),
            R"({"messages":[],"pinned":[],"disappearing":0,"peer_read_up_to":null,"my_read_up_to":null,"read_by":{},"group":null})");
}

TEST(SmallRecords, ProfileScheduledGroupMeta) {
  EXPECT_TRUE(json::from_text<Profile>("[null,null]"));
  EXPECT_TRUE(json::from_text<Profile>("{}"));
  // Both images may be missing from an object, but an array must hold both elements, even when
  // they are null.
  EXPECT_EQ(json::from_text<Profile>("[]").error().message, "invalid length 0, expected struct Profile with 2 elements");
  EXPECT_EQ(json::from_text<Profile>("[null]").error().message, "invalid length 1, expected struct Profile with 2 elements");
  auto s = json::from_text<Scheduled>(std::string(R"({"id":"67E55044-10B1-426F-9247-BB680E5FE0C8","conversation":")") +
                                      kId + R"(","body":"x","send_at":-1})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(json::to_text(*s), std::string(R"({"id":")") + kId + R"(","conversation":")" + kId +
                                   R"(","body":"x","send_at":-1})");
  EXPECT_EQ(json::from_text<Scheduled>(std::string(R"({"id":")") + kId + R"(","body":"x","send_at":1})").error().message,
            "missing field `conversation`");
  // 1.7e9 is a whole number, yet the exponent makes it a floating point value, which an integer
  // field refuses.
  auto whole_in_exponent = json::from_text<Scheduled>(std::string(R"({"id":")") + kId + R"(","conversation":")" +
                                                      kId + R"(","body":"x","send_at":1.7e9})");
  ASSERT_FALSE(whole_in_exponent);
  // Just the start of the message is checked, so the way the number is printed stays free.
  EXPECT_TRUE(whole_in_exponent.error().message.starts_with("invalid type: floating point")) << whole_in_exponent.error().message;
  EXPECT_EQ(json::to_text(GroupMeta{"g"}), R"({"name":"g","description":null,"avatar":null})");
}

TEST(UnreadCount, CountsAfterOurMarkOrEverything) {
  Conversation c;
  // Appends a message whose id ends in n and returns that id, so that it can serve as the read
  // mark.
  auto add = [&](std::uint8_t n, bool mine, bool deleted) {
    StoredMessage m;
    std::array<std::uint8_t, 16> b{};
    b[15] = n;
    m.id = Uuid(b);
    m.mine = mine;
    m.deleted = deleted;
    c.messages.push_back(m);
    return m.id;
  };
  add(1, false, false);
  auto mark = add(2, false, false);
  add(3, true, false);
  add(4, false, true);
  add(5, false, false);
  // Without a mark, messages 1, 2 and 5 count; 3 is our own and 4 is deleted. With the mark on 2,
  // just 5 remains.
  EXPECT_EQ(unread_count(c), 3u);
  c.my_read_up_to = mark;
  EXPECT_EQ(unread_count(c), 1u);
  // A mark that matches no message is treated like no mark, so the count goes back to 3 and not to
  // 0.
  c.my_read_up_to = *Uuid::parse(kId);  // no longer in the history
  EXPECT_EQ(unread_count(c), 3u);
}

}  // namespace
}  // namespace quorvelle::core
