/*
 * Checks the JSON form of messages, from the tagged content up to the envelope around it and the
 * separate system notices. Most content cases read a text, write the value back and compare
 * strings, so reading and writing are tested together; some build the value directly to test the
 * writer alone. The tag picks the kind, and the remaining fields are then read by name or by
 * position. Nothing here applies content limits, so a text that reads well may still fail
 * validation later.
 */
#include <gtest/gtest.h>

#include "quorvelle/core/messaging/envelope.hpp"

namespace quorvelle::core {
namespace {

// Unnamed namespaces keep this name local to its source file, so another test file can use the
// same name for a value of a different type.
constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kOther = "0f8fad5b-d9cb-469f-a165-70867728950e";
// A 32-byte key and digest in base64url.
constexpr const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// Key and digest hold the same text, which is enough for a round trip but would not reveal the two
// being swapped.
std::string blob_json() {
  return std::string(R"({"id":")") + kOther + R"(","key":")" + kKey + R"(","digest":")" + kKey + R"(","size":1234})";
}

// Folds success and failure into one string, so a table needs a single expected column. The
// "error: " prefix cannot be mistaken for a result, because written content begins with a brace.
std::string rewrite(std::string_view text) {
  auto c = json::from_text<Content>(text);
  if (!c) return "error: " + c.error().message;
  return json::to_text(*c);
}

TEST(Content, EveryKindWritesItsExactForm) {
  const std::string id = kId, other = kOther;
  // Each text is the canonical form: reading and writing it back gives the same bytes.
  const std::string cases[] = {
      R"({"t":"text","id":")" + id + R"(","body":"salut"})",
      R"({"t":"text","id":")" + id + R"(","body":"b","reply_to":")" + other + R"(","forwarded":true,"expires_in":60})",
      R"({"t":"text","id":")" + id + R"(","body":"b","forwarded":true})",
      R"({"t":"text","id":")" + id + R"(","body":"b","expires_in":0})",
      R"({"t":"edit","target":")" + id + R"(","body":"nouveau"})",
      R"({"t":"delete","target":")" + id + R"("})",
      R"({"t":"reaction","target":")" + id + R"(","emoji":"👍","remove":false})",
      R"({"t":"read","up_to":")" + id + R"("})",
      R"({"t":"typing","active":true})",
      R"({"t":"pin","target":")" + id + R"(","pinned":false})",
      R"({"t":"disappearing","seconds":null})",
      R"({"t":"disappearing","seconds":86400})",
      R"({"t":"attachment","id":")" + id + R"(","attachment":{"kind":"image","blob":)" + blob_json() +
          R"(,"name":"a.png","mime":"image/png"}})",
      R"({"t":"attachment","id":")" + id + R"(","attachment":{"kind":"voice","blob":)" + blob_json() +
          R"(,"name":"v.ogg","mime":"audio/ogg","width":1,"height":2,"duration_ms":3,"waveform":[0,255],"thumbnail":"AQID"},"caption":"","reply_to":")" +
          other + R"(","forwarded":true,"expires_in":5})",
      R"({"t":"group_info","name":"Équipe"})",
      R"({"t":"group_info","name":"g","description":"","avatar":)" + blob_json() + "}",
      R"({"t":"sticker","id":")" + id + R"(","sticker":"chat-1","fallback":"🐱"})",
      R"({"t":"sticker","id":")" + id + R"(","sticker":"chat-1","fallback":"🐱","reply_to":")" + other +
          R"(","expires_in":7})",
      R"({"t":"poll","id":")" + id + R"(","question":"Q?","options":["a","b"]})",
      R"({"t":"poll","id":")" + id + R"(","question":"Q?","options":["a","b"],"multiple":true,"expires_in":9})",
      R"({"t":"vote","target":")" + id + R"(","choices":[0,3]})",
      R"({"t":"vote","target":")" + id + R"(","choices":[]})",
      R"({"t":"call","call_id":")" + id + R"(","action":{"a":"ring","key":")" + kKey + R"(","video":true}})",
      R"({"t":"call","call_id":")" + id + R"(","action":{"a":"join","participant":"abc123"}})",
      R"({"t":"call","call_id":")" + id + R"(","action":{"a":"decline"}})",
      R"({"t":"call","call_id":")" + id + R"(","action":{"a":"leave"}})",
      R"({"t":"call","call_id":")" + id + R"(","action":{"a":"end"}})",
      R"({"t":"profile"})",
      R"({"t":"profile","avatar":)" + blob_json() + R"(,"banner":)" + blob_json() + "}",
  };
  for (const auto& text : cases) EXPECT_EQ(rewrite(text), text);
}

TEST(Content, LeftOutFieldsReadAsNothing) {
  auto c = json::from_text<Content>(std::string(R"({"t":"text","id":")") + kId + R"(","body":"x"})");
  ASSERT_TRUE(c) << c.error().message;
  // A reference into the result, so c has to outlive it.
  const auto& t = std::get<content::Text>(*c);
  EXPECT_FALSE(t.reply_to);
  EXPECT_FALSE(t.forwarded);
  EXPECT_FALSE(t.expires_in);

  // Written from values: false and none are left out, so "forwarded" follows "body" directly.
  content::Text forwarded{*Uuid::parse(kId), "x", std::nullopt, true, std::nullopt};
  EXPECT_EQ(json::to_text(Content{forwarded}),
            std::string(R"({"t":"text","id":")") + kId + R"(","body":"x","forwarded":true})");
  content::Poll poll{*Uuid::parse(kId), "q", {"a", "b"}, false, std::nullopt};
  EXPECT_EQ(json::to_text(Content{poll}),
            std::string(R"({"t":"poll","id":")") + kId + R"(","question":"q","options":["a","b"]})");
  // "seconds" is the one none that is written.
  EXPECT_EQ(json::to_text(Content{content::Disappearing{}}), R"({"t":"disappearing","seconds":null})");
  // Reading is more lenient than writing here: the key may be missing in the object form and still
  // gives none.
  auto d = json::from_text<Content>(R"({"t":"disappearing"})");
  ASSERT_TRUE(d);
  EXPECT_FALSE(std::get<content::Disappearing>(*d).seconds);
}

TEST(Content, CallKeyIsBase64UrlInsideAMessage) {
  Bytes key(32);
  // The cast wraps after 0xff, so the bytes run f8 to ff and then 00 to 17. The first six, f8 to
  // fd, are "+Pn6+/z9" in standard base64 and "-Pn6-_z9" in base64url, so the wrong alphabet
  // cannot go unnoticed.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xf8 + i);  // +/ in std base64
  content::Call call{*Uuid::parse(kId), call_action::Ring{key, false}};
  auto text = json::to_text(Content{call});
  EXPECT_NE(text.find(R"("key":")" + base64url_encode(key) + "\""), std::string::npos) << text;
  // Searching the whole message is enough, because no other part of it contains these three
  // characters. Standard base64 would end a 32-byte key with one "=".
  EXPECT_EQ(text.find('='), std::string::npos);
  EXPECT_EQ(text.find('+'), std::string::npos);
  EXPECT_EQ(text.find('/'), std::string::npos);
  // Padded standard base64 is refused in a message.
  EXPECT_FALSE(json::from_text<Content>(std::string(R"({"t":"call","call_id":")") + kId +
                                        R"(","action":{"a":"ring","key":")" + base64_encode(key) + R"(","video":false}})"));
}

TEST(Content, ReadingForms) {
  const std::string id = kId;
  struct Case {
    std::string text;
    std::string expect;  // rewritten form, or "error: ..." text
  };
  const std::string plain = R"({"t":"text","id":")" + id + R"(","body":"x"})";
  // In the array form the tag is taken off before counting, so the lengths in the errors are one
  // less than the array's: a tag and an id report length 1, and seven elements report 6. Too few
  // and too many elements give different messages. A duplicate key is refused even when it repeats
  // the same value, and variant names are case-sensitive. The call actions follow the same scheme
  // one level down, with "a" as their tag.
  const Case cases[] = {
      // The tag may stand anywhere; unknown keys are skipped; identifiers in any form.
      {R"({"id":")" + id + R"(","body":"x","t":"text"})", plain},
      {R"({"zz":[1,{"a":2}],"t":"text","id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}","body":"x"})", plain},
      {R"({"t":"text","id":"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8","body":"x"})", plain},
      {R"({"t":"text","id":"67e5504410b1426f9247bb680e5fe0c8","body":"x"})", plain},
      // Array form: the tag first, then the fields by position; left-out fields only at the end.
      {R"(["text",")" + id + R"(","x"])", plain},
      {R"(["text",")" + id + R"(","x",null,false,null])", plain},
      {R"(["text",")" + id + "\"]", "error: invalid length 1, expected struct variant Content::Text with 5 elements"},
      {R"(["text",")" + id + R"(","x",null,false,null,1])", "error: invalid length 6, expected fewer elements in array"},
      {"[]", "error: missing field `t`"},
      {R"({"t":"text","t":"text","id":")" + id + R"(","body":"x"})", "error: duplicate field `t`"},
      {R"({"t":"text","body":"x","id":")" + id + R"(","body":"y"})", "error: duplicate field `body`"},
      {R"({"id":")" + id + R"(","body":"x"})", "error: missing field `t`"},
      {R"({"t":"Text","id":")" + id + R"(","body":"x"})",
       "error: unknown variant `Text`, expected one of `text`, `edit`, `delete`, `reaction`, `read`, `typing`, `pin`, "
       "`disappearing`, `attachment`, `group_info`, `sticker`, `poll`, `vote`, `call`, `profile`"},
      {R"({"t":3})", "error: invalid type: integer `3`, expected variant identifier"},
      {R"("text")", "error: invalid type: string, expected internally tagged enum Content"},
      {R"({"t":"text","id":"67e55044-10b1-426f-9247","body":"x"})", "error: invalid value: string, expected a UUID"},
      // "seconds" is always written, so the array form must hold it.
      {R"(["disappearing"])", "error: invalid length 0, expected struct variant Content::Disappearing with 1 element"},
      {R"(["disappearing",null])", R"({"t":"disappearing","seconds":null})"},
      {R"({"t":"disappearing","seconds":-1})", "error: invalid value: integer `-1`, expected u32"},
      // Call actions: extra keys skipped beside a tag without fields, extra values refused.
      {R"({"t":"call","call_id":")" + id + R"(","action":{"a":"end","video":true}})",
       R"({"t":"call","call_id":")" + id + R"(","action":{"a":"end"}})"},
      {R"({"t":"call","call_id":")" + id + R"(","action":["end",true]})",
       "error: invalid length 1, expected fewer elements in array"},
      {R"({"t":"call","call_id":")" + id + R"(","action":["ring","AA"]})",
       "error: invalid length 1, expected struct variant CallAction::Ring with 2 elements"},
      {R"({"t":"vote","target":")" + id + R"(","choices":[256]})", "error: invalid value: integer `256`, expected u8"},
      {R"({"t":"reaction","target":")" + id + R"(","emoji":"x","remove":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({"t":"attachment","id":")" + id + R"(","attachment":{"kind":"image","blob":)" + blob_json() +
           R"(,"name":"a","mime":"b","thumbnail":"+/8="}})",
       "error: base64url invalide"},
  };
  // The input text is printed on failure, since the cases have no labels.
  for (const auto& c : cases) EXPECT_EQ(rewrite(c.text), c.expect) << c.text;
}

TEST(Envelope, ReadsAndWritesTheThreeFields) {
  const std::string content = std::string(R"({"t":"typing","active":false})");
  // Texts that read successfully must all carry these same values, because the loop compares each
  // of them, once written back, with this one string.
  const std::string canonical = R"({"v":1,"sent_at":1700000000,"content":)" + content + "}";
  struct Case {
    std::string text;
    bool ok;
    // Empty on a refused case means that the wording is not checked, as with the JSON parser's own
    // complaint about trailing text.
    std::string error;
  };
  // Whitespace after the value is fine but further text is not. The version must fit a u8, so 256
  // is refused instead of wrapping to 0, and 1.5 is refused instead of being cut to 1. Unknown
  // keys are skipped by name, yet a fourth array element is an error, since a position cannot be
  // recognised as unknown.
  const Case cases[] = {
      {canonical, true, ""},
      {R"({"content":)" + content + R"(,"x":1,"sent_at":1700000000,"v":1})", true, ""},
      {"[1,1700000000," + content + "]", true, ""},
      {canonical + " \n", true, ""},
      {canonical + " x", false, ""},
      {"[1,1700000000]", false, "invalid length 2, expected struct Envelope with 3 elements"},
      {"[1,1700000000," + content + ",1]", false, "invalid length 4, expected fewer elements in array"},
      {R"({"v":1,"v":1,"sent_at":0,"content":)" + content + "}", false, "duplicate field `v`"},
      {R"({"v":256,"sent_at":0,"content":)" + content + "}", false, "invalid value: integer `256`, expected u8"},
      {R"({"v":-1,"sent_at":0,"content":)" + content + "}", false, "invalid value: integer `-1`, expected u8"},
      {R"({"v":1,"sent_at":1.5,"content":)" + content + "}", false,
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"v":1,"sent_at":0})", false, "missing field `content`"},
      {"true", false, "invalid type: boolean `true`, expected struct Envelope"},
  };
  for (const auto& c : cases) {
    auto e = Envelope::deserialize(c.text);
    EXPECT_EQ(e.has_value(), c.ok) << c.text;
    if (e) {
      // Key order, extra keys, array form and trailing whitespace are all gone after one read and
      // write.
      EXPECT_EQ(e->serialize(), canonical);
    } else if (!c.error.empty()) {
      EXPECT_EQ(e.error().message, c.error) << c.text;
    }
  }
  // A version this client does not write still reads; the content checks refuse it later.
  auto v2 = Envelope::deserialize(R"({"v":2,"sent_at":-5,"content":)" + content + "}");
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->v, 2);
  EXPECT_EQ(v2->sent_at, -5);
}

TEST(SystemNotice, ReadsBothKinds) {
  // The tag comes second here, so the notice cannot be read in a single pass that expects the type
  // first.
  auto left = read_system_notice(R"({"account_id":"abc","type":"left"})");
  ASSERT_TRUE(left) << left.error().message;
  EXPECT_EQ(std::get<system_notice::Left>(*left).account_id, "abc");
  // The extra key is skipped, because this kind has no fields to read.
  auto roster = read_system_notice(R"({"type":"roster_changed","conversation":"x"})");
  ASSERT_TRUE(roster);
  EXPECT_TRUE(std::holds_alternative<system_notice::RosterChanged>(*roster));
  EXPECT_EQ(read_system_notice(R"({"type":"joined"})").error().message,
            "unknown variant `joined`, expected `left` or `roster_changed`");
  EXPECT_EQ(read_system_notice(R"({"type":"left"})").error().message, "missing field `account_id`");
  // The array form is stricter than the object form: a kind without fields refuses any element
  // after its tag, where an object may carry extra keys.
  EXPECT_FALSE(read_system_notice(R"(["roster_changed",1])"));
}

}  // namespace
}  // namespace quorvelle::core
