/*
 * Pins down the JSON reading and writing rules on small sample records, a tagged union and an
 * enum. The declarations after each type tie its members to wire names, which from_text and
 * from_value read by and to_text writes by; parse and Writer are also tested on their own. A
 * failed read comes back as a result holding an error, and many tests compare its message word for
 * word, so rewording a message breaks them. The tests share the sample types and kDevice but no
 * mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quorvelle/json/json.hpp"

// Small records in the shapes the system's records take, to pin down the shared reading rules.
namespace sample {

using quorvelle::Bytes;
using quorvelle::Uuid;

struct Tokens {
  std::string access_token;
  std::int64_t expires_in = 0;
  std::string refresh_token;
  std::string account_id;
  Uuid device_id;
};
// The order of the entries matters as well as their names: the array form has no keys, so position
// 0 is access_token and position 4 is device_id. With five required entries, a shorter array is
// refused.
QV_RECORD(Tokens,
          req("access_token", &Self::access_token),
          req("expires_in", &Self::expires_in),
          req("refresh_token", &Self::refresh_token),
          req("account_id", &Self::account_id),
          req("device_id", &Self::device_id))

struct Folder {
  Uuid id;
  std::string name;
  std::string color;
  std::vector<Uuid> conversations;
  std::optional<std::string> note;
};
// The three kinds of entry differ when the key is absent: req fails, def takes the given default
// or else an empty value, and opt gives none. They differ again in the array form, where def
// entries may be left off the end but opt may not.
QV_RECORD(Folder,
          req("id", &Self::id),
          def("name", &Self::name),
          def("color", &Self::color, "blue"),
          def("conversations", &Self::conversations),
          opt("note", &Self::note))

struct Filter {
  std::optional<Uuid> conversation;
  std::optional<std::int64_t> from;
  bool deleted = false;
};
// The two optionals are written differently when they hold nothing: conversation disappears from
// the text, while from goes out as null.
QV_RECORD(Filter,
          opt("conversation", &Self::conversation).omit_if_none(),
          opt("from", &Self::from),
          def("deleted", &Self::deleted))

struct Blob {
  Bytes small;
  Bytes large;
  std::optional<Bytes> thumb;
};
// Three encodings side by side: small takes the usual base64url rules with their limit of 65536
// text bytes, large the same alphabet with a bound of its own, and thumb the standard alphabet
// with padding.
QV_RECORD(Blob,
          req("small", &Self::small),
          def<quorvelle::json::Base64Url<8 * 1024 * 1024>>("large", &Self::large),
          opt<quorvelle::json::Base64Std>("thumb", &Self::thumb))

struct Counters {
  std::uint32_t u32 = 0;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  std::uint8_t u8 = 0;
};
// Every entry has a default, so an empty object and an empty array both read. That lets the
// integer tests give one field at a time.
QV_RECORD(Counters,
          def("u32", &Self::u32),
          def("i64", &Self::i64),
          def("u64", &Self::u64),
          def("u8", &Self::u8))

struct Base {
  std::string username;
  std::string message_policy;
};
QV_RECORD(Base, req("username", &Self::username), def("message_policy", &Self::message_policy, "everyone"))

struct Account {
  Base base;
  bool totp = false;
};
// The members of base share one JSON object with totp instead of sitting under a key of their own.
// A record declared this way reads from an object only; an array is refused.
QV_RECORD(Account, flat(&Self::base), req("totp", &Self::totp))

namespace change {
struct Pin {
  Uuid conversation;
  bool pinned = false;
};
QV_RECORD(Pin, req("conversation", &Self::conversation), req("pinned", &Self::pinned))
struct QuickReactions {
  std::vector<std::string> reactions;
};
QV_RECORD(QuickReactions, req("reactions", &Self::reactions))
struct Reset {};
// A record without fields is still declared, so that it can be a member of the union below.
QV_RECORD(Reset)
}  // namespace change

using Change = std::variant<change::Pin, change::QuickReactions, change::Reset>;
namespace change {
// The first name of each alternative is the tag found in the text, the second the one shown in
// errors such as `Change::Pin`. Change is only an alias of std::variant, so argument-dependent
// lookup searches the namespace of its members, sample::change, and not sample itself; the
// declaration stands in the former.
QV_UNION(Change, "op",
         alt<Pin>("pin", "Pin"),
         alt<QuickReactions>("quick_reactions", "QuickReactions"),
         alt<Reset>("reset", "Reset"))
}  // namespace change

enum class Kind { file, image, voice_note };
// The error for an unknown name lists the names in the order given here, so reordering them
// changes that message.
QV_ENUM(Kind, {Kind::file, "file"}, {Kind::image, "image"}, {Kind::voice_note, "voice_note"})

struct Holder {
  Kind kind = Kind::file;
  std::map<Uuid, std::int64_t> seen;
  std::vector<Change> changes;
};
QV_RECORD(Holder, req("kind", &Self::kind), def("seen", &Self::seen), def("changes", &Self::changes))

}  // namespace sample

namespace quorvelle::json {
namespace {

using namespace sample;

// Reads a text that must fail and hands back the message. If the read succeeds, this records a
// failure showing the text and returns an empty string, so error() is not asked of a result that
// holds a value.
template <class T>
std::string error_of(std::string_view text) {
  auto r = from_text<T>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().message;
}

// Lower case with hyphens is the form to_string gives, so ids read from other spellings are
// compared with this one.
constexpr const char* kDevice = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Records, ObjectFormExactKeysUnknownSkipped) {
  // "ID" holds a text that is no UUID, yet the read succeeds: a key that does not match exactly is
  // passed over without checking its value. The nested "extra" shows that a whole subtree is
  // skipped, not just a scalar.
  auto f = from_text<Folder>(R"({"ID":"x","id":"67e55044-10b1-426f-9247-bb680e5fe0c8","extra":[{"a":[1,{"b":null}]}],"name ":"z"})");
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(f->id.to_string(), kDevice);
  EXPECT_EQ(f->name, "");      // "name " with a trailing space is another key
  EXPECT_EQ(f->color, "blue");  // default applied
  EXPECT_FALSE(f->note);
  // A key that differs only in case leaves a required field missing.
  EXPECT_EQ(error_of<Folder>(R"({"Id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"), "missing field `id`");
}

// Null counts as a value, not as an absent key. Only the opt field takes it; name and
// conversations have defaults, yet null does not bring those in.
TEST(Records, NullRules) {
  struct Case {
    const char* text;
    bool ok;
    const char* error;
  };
  const Case cases[] = {
      {R"({"id":null})", false, "invalid type: null, expected a UUID"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","note":null})", true, ""},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":null})", false, "invalid type: null, expected a string"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","conversations":null})", false,
       "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = from_text<Folder>(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) {
      // Compared only after a failed read. A row that should fail but reads is caught by the
      // has_value check above.
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
}

TEST(Records, KeyGivenTwiceInText) {
  // A record's field or a union's tag given twice is refused, also inside an embedded record or
  // deep in a list.
  EXPECT_EQ(error_of<Folder>(R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"a","name":"b"})"),
            "duplicate field `name`");
  // username belongs to the embedded record and totp to the outer one, so these two lines check
  // that repeats are noticed on both levels of a flattened record.
  EXPECT_EQ(error_of<Account>(R"({"totp":true,"username":"a","username":"b"})"), "duplicate field `username`");
  EXPECT_EQ(error_of<Account>(R"({"totp":true,"totp":true,"username":"a"})"), "duplicate field `totp`");
  EXPECT_EQ(error_of<Holder>(R"({"kind":"file","changes":[{"op":"reset"},{"op":"reset","op":"pin"}]})"),
            "duplicate field `op`");
  EXPECT_EQ(error_of<Holder>(R"({"kind":"file","changes":[{"op":"pin","pinned":true,"pinned":false}]})"),
            "duplicate field `pinned`");
  // A map keeps the later entry; an unknown key given twice is skipped like any unknown key.
  auto h = from_text<Holder>(
      R"({"kind":"file","seen":{"67e55044-10b1-426f-9247-bb680e5fe0c8":1,"67e55044-10b1-426f-9247-bb680e5fe0c8":2},"x":1,"x":[2]})");
  ASSERT_TRUE(h) << h.error().message;
  // The written text shows three things at once: the entry with value 2 won, x left no trace, and
  // the absent changes became an empty list that is still written.
  EXPECT_EQ(to_text(*h), R"({"kind":"file","seen":{"67e55044-10b1-426f-9247-bb680e5fe0c8":2},"changes":[]})");
  // The earlier value of a repeated key held an object with a repeated field; a later object
  // with that field given once is not mistaken for it.
  auto later = from_text<Holder>(
      R"({"kind":"file","y":{"reactions":1,"reactions":2},"y":0,"changes":[{"op":"quick_reactions","reactions":[]}]})");
  // Both the repeated "y" and the repeated "reactions" inside it lie under an unknown key, so
  // neither is an error. A repeat noted by field name alone would wrongly hit the "reactions" in
  // changes.
  EXPECT_TRUE(later) << later.error().message;
  // The plain reader refuses any repetition: the text is then not one value.
  EXPECT_FALSE(parse(R"({"x":{"k":1,"k":2}})"));
  // A parsed value cannot hold a repeated key: the same keys given once read fine.
  Value v = Value::object();
  v["id"] = kDevice;
  EXPECT_TRUE(from_value<Folder>(v));
}

// Elements are matched to fields by position, in declaration order. The id is given in upper case
// to show that it is normalised here too.
TEST(Records, ArrayForm) {
  auto t = from_text<Tokens>(R"(["a",3600,"r","acc","67E55044-10B1-426F-9247-BB680E5FE0C8"])");
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->expires_in, 3600);
  EXPECT_EQ(t->device_id.to_string(), kDevice);

  EXPECT_EQ(error_of<Tokens>(R"(["a",3600,"r","acc"])"),
            "invalid length 4, expected struct Tokens with 5 elements");
  EXPECT_EQ(error_of<Tokens>(R"(["a",3600,"r","acc","67e55044-10b1-426f-9247-bb680e5fe0c8",1])"),
            "invalid length 6, expected fewer elements in array");
  // Trailing defaulted fields may be left out; an optional field without default may not.
  auto f = from_text<Folder>(R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","n"])");
  // Two elements cover id and name. color and conversations could fall back to their defaults, but
  // note, the fifth entry, is an opt and must be present, so the message asks for all five.
  EXPECT_EQ(f.has_value(), false);
  EXPECT_EQ(f.error().message, "invalid length 2, expected struct Folder with 5 elements");
  auto g = from_text<Folder>(R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","n","red",[],null])");
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(g->color, "red");
  // Every field of Filter is optional or defaulted: an empty array reads, but "from" has no default.
  EXPECT_EQ(error_of<Filter>("[]"), "invalid length 0, expected struct Filter with 3 elements");
  auto c = from_text<Counters>("[]");
  ASSERT_TRUE(c);
  // A text that is neither an object nor an array is refused by its type, before fields or lengths
  // come into play.
  EXPECT_EQ(error_of<Tokens>(R"("tokens")"), "invalid type: string, expected struct Tokens");
  EXPECT_EQ(error_of<Tokens>("5"), "invalid type: integer `5`, expected struct Tokens");
}

// Fields go out in declaration order, whatever order they were set or read in. Values equal to
// their default, such as "blue", are written too unless the entry says to omit them.
TEST(Records, WriterOrderAndOmission) {
  Folder f;
  // The braced upper-case spelling is accepted, and the text below shows it written back in the
  // plain lower-case form.
  f.id = *Uuid::parse("{67E55044-10B1-426F-9247-BB680E5FE0C8}");
  f.name = "Travail \"ici\"\n";
  f.color = "blue";
  EXPECT_EQ(to_text(f), R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Travail \"ici\"\n","color":"blue","conversations":[],"note":null})");
  Filter empty;
  EXPECT_EQ(to_text(empty), R"({"from":null,"deleted":false})");
  Filter some;
  some.conversation = f.id;
  EXPECT_EQ(to_text(some), R"({"conversation":"67e55044-10b1-426f-9247-bb680e5fe0c8","from":null,"deleted":false})");
}

TEST(Records, FlattenedRecord) {
  // The inner braces fill base and the last value is totp. Written out, the embedded fields come
  // first because flat is the first entry.
  Account a{{"alice", "contacts"}, true};
  EXPECT_EQ(to_text(a), R"({"username":"alice","message_policy":"contacts","totp":true})");
  auto r = from_text<Account>(R"({"totp":false,"username":"bob","zzz":1})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->base.username, "bob");
  EXPECT_EQ(r->base.message_policy, "everyone");
  EXPECT_EQ(error_of<Account>(R"(["bob","everyone",true])"), "invalid type: sequence, expected struct Account");
  EXPECT_EQ(error_of<Account>(R"({"totp":false})"), "missing field `username`");
  // The record's own fields are checked before what the embedded record lacks.
  EXPECT_EQ(error_of<Account>(R"({"message_policy":"x"})"), "missing field `totp`");
  // username has the wrong type here, yet the missing totp is what gets reported: the embedded
  // record's values are judged only after the outer record's own fields.
  EXPECT_EQ(error_of<Account>(R"({"username":1})"), "missing field `totp`");
}

TEST(Records, SecretTexts) {
  auto r = from_text<std::tuple<quorvelle::SecretString, std::string>>(R"(["t\u00e9","x"])");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(std::get<0>(*r).view(), "t\xc3\xa9");
  EXPECT_EQ(to_text(*r), "[\"t\xc3\xa9\",\"x\"]");
  EXPECT_EQ(error_of<std::tuple<quorvelle::SecretString>>("[null]"), "invalid type: null, expected a string");
}

// In an object the tag may follow the fields it gives meaning to, so the member type cannot be
// chosen until it has been found. In an array the tag must be the first element, with the member's
// fields after it.
TEST(Unions, TagAnywhereAndArrayForm) {
  auto first = from_text<Change>(R"({"op":"pin","conversation":"67e55044-10b1-426f-9247-bb680e5fe0c8","pinned":true})");
  auto last = from_text<Change>(R"({"conversation":"67e55044-10b1-426f-9247-bb680e5fe0c8","pinned":true,"op":"pin"})");
  auto array = from_text<Change>(R"(["pin","67e55044-10b1-426f-9247-bb680e5fe0c8",true])");
  for (auto* r : {&first, &last, &array}) {
    ASSERT_TRUE(*r) << r->error().message;
    ASSERT_TRUE(std::holds_alternative<change::Pin>(**r));
    EXPECT_TRUE(std::get<change::Pin>(**r).pinned);
  }
  // Read from a text with the tag last, but written with the tag first.
  EXPECT_EQ(to_text(*last), R"({"op":"pin","conversation":"67e55044-10b1-426f-9247-bb680e5fe0c8","pinned":true})");
}

TEST(Unions, Errors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Lengths in the array form leave out the tag: `["pin", id]` has two elements but is reported as
  // length 1 against Pin's 2 fields, and `["reset",1]` as length 1 against none. Tags are matched
  // exactly, so `Pin`, the name used in messages, is not accepted as one.
  const Case cases[] = {
      {R"(["pin","67e55044-10b1-426f-9247-bb680e5fe0c8"])",
       "invalid length 1, expected struct variant Change::Pin with 2 elements"},
      {"[]", "missing field `op`"},
      {R"({"pinned":true})", "missing field `op`"},
      {R"({"op":"Pin"})", "unknown variant `Pin`, expected one of `pin`, `quick_reactions`, `reset`"},
      {R"({"op":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"("pin")", "invalid type: string, expected internally tagged enum Change"},
      {R"({"op":"pin","op":"reset"})", "duplicate field `op`"},
      {R"({"op":"quick_reactions"})", "missing field `reactions`"},
      {R"(["reset",1])", "invalid length 1, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Change>(c.text), c.error) << c.text;
}

TEST(Unions, MemberWithoutFields) {
  // pinned is a field of another member; for Reset it is an unknown key, so its value, a list
  // where Pin wants a boolean, is skipped unchecked.
  auto r = from_text<Change>(R"({"a":1,"op":"reset","pinned":[1,2]})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<change::Reset>(*r));
  EXPECT_TRUE(from_text<Change>(R"(["reset"])"));
  EXPECT_EQ(to_text(Change{change::Reset{}}), R"({"op":"reset"})");
}

// An enum value reads from its name or from an object with that name as its single key and null as
// its value. A second key or a value other than null makes the object invalid. The writer uses the
// plain name.
TEST(Enums, NamesAndObjectForm) {
  auto h = from_text<Holder>(R"({"kind":"voice_note"})");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->kind, Kind::voice_note);
  auto o = from_text<Holder>(R"({"kind":{"image":null}})");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->kind, Kind::image);
  EXPECT_EQ(error_of<Holder>(R"({"kind":{"image":null,"file":null}})"), "invalid type: map, expected enum Kind");
  EXPECT_EQ(error_of<Holder>(R"({"kind":{"image":1}})"), "invalid type: map, expected enum Kind");
  EXPECT_EQ(error_of<Holder>(R"({"kind":"sound"})"), "unknown variant `sound`, expected one of `file`, `image`, `voice_note`");
  // From an already parsed value the same two forms read.
  Value parsed = Value::object();
  parsed["kind"] = Value::object();
  parsed["kind"]["voice_note"] = nullptr;
  auto from_parsed = from_value<Holder>(parsed);
  ASSERT_TRUE(from_parsed) << from_parsed.error().message;
  EXPECT_EQ(from_parsed->kind, Kind::voice_note);
  // Adding a second key turns the value that has just been read into one that must be refused.
  parsed["kind"]["image"] = nullptr;
  EXPECT_FALSE(from_value<Holder>(parsed));
  EXPECT_EQ(to_text(Holder{Kind::image, {}, {}}), R"({"kind":"image","seen":{},"changes":[]})");
}

TEST(Uuids, MapKeysInEveryForm) {
  // Map keys take the same spellings as id values, here the urn:uuid: prefix in upper case, and
  // are written back in the plain form. A key that is no UUID fails the whole record instead of
  // being dropped.
  auto h = from_text<Holder>(R"({"kind":"file","seen":{"URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8":7}})");
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(to_text(*h), R"({"kind":"file","seen":{"67e55044-10b1-426f-9247-bb680e5fe0c8":7},"changes":[]})");
  EXPECT_FALSE(from_text<Holder>(R"({"kind":"file","seen":{"nope":7}})"));
}

TEST(Uuids, MapKeepsTheLaterOfTwoSpellings) {
  // One id in two spellings is one entry: the one given later in the text, whichever of the two
  // spellings sorts first as a text.
  struct Case {
    const char* text;
    std::int64_t kept;
  };
  // In the first row the upper-case spelling sorts before the lower-case one, since 'E' comes
  // before 'e' in ASCII. Filling the map in sorted key order would set 2 and then overwrite it
  // with 1; the expected 2 shows that the order of the text decides. The other rows swap the
  // spellings or the order, so no fixed sorting passes them all.
  const Case cases[] = {
      {R"({"kind":"file","seen":{"67e55044-10b1-426f-9247-bb680e5fe0c8":1,"67E55044-10B1-426F-9247-BB680E5FE0C8":2}})", 2},
      {R"({"kind":"file","seen":{"67E55044-10B1-426F-9247-BB680E5FE0C8":1,"67e55044-10b1-426f-9247-bb680e5fe0c8":2}})", 2},
      {R"({"kind":"file","seen":{"67e55044-10b1-426f-9247-bb680e5fe0c8":1,"{67e55044-10b1-426f-9247-bb680e5fe0c8}":2}})", 2},
      {R"({"kind":"file","seen":{"{67e55044-10b1-426f-9247-bb680e5fe0c8}":1,"67e55044-10b1-426f-9247-bb680e5fe0c8":2}})", 2},
      // A spelling given twice counts where it was given last.
      {R"({"kind":"file","seen":{"67E55044-10B1-426F-9247-BB680E5FE0C8":1,"67e55044-10b1-426f-9247-bb680e5fe0c8":2,"67E55044-10B1-426F-9247-BB680E5FE0C8":3}})", 3},
      {R"({"kind":"file","seen":{"67e55044-10b1-426f-9247-bb680e5fe0c8":1,"67E55044-10B1-426F-9247-BB680E5FE0C8":2,"67e55044-10b1-426f-9247-bb680e5fe0c8":3}})", 3},
      // Three spellings, and another map of the same text read beside it.
      {R"({"kind":"file","seen":{"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8":1,"67e55044-10b1-426f-9247-bb680e5fe0c8":2,"{67E55044-10B1-426F-9247-BB680E5FE0C8}":3},"changes":[]})", 3},
  };
  for (const auto& c : cases) {
    auto h = from_text<Holder>(c.text);
    ASSERT_TRUE(h) << c.text << ": " << h.error().message;
    // The size is asserted first because the lines below dereference begin().
    ASSERT_EQ(h->seen.size(), 1u) << c.text;
    EXPECT_EQ(h->seen.begin()->second, c.kept) << c.text;
    EXPECT_EQ(h->seen.begin()->first.to_string(), kDevice);
  }
  // Two maps in one text each keep their own later entry.
  auto pair = from_text<std::tuple<std::map<Uuid, std::int64_t>, std::map<Uuid, std::int64_t>>>(
      R"([{"67E55044-10B1-426F-9247-BB680E5FE0C8":1,"67e55044-10b1-426f-9247-bb680e5fe0c8":2},)"
      R"({"67e55044-10b1-426f-9247-bb680e5fe0c8":3,"67E55044-10B1-426F-9247-BB680E5FE0C8":4}])");
  ASSERT_TRUE(pair) << pair.error().message;
  // The spellings come in opposite orders in the two maps, so order noted for one and applied to
  // the other would give a wrong value in at least one of them.
  EXPECT_EQ(std::get<0>(*pair).begin()->second, 2);
  EXPECT_EQ(std::get<1>(*pair).begin()->second, 4);
}

TEST(Bytes, Base64UrlRulesAndTexts) {
  // The text is pasted into the JSON unescaped, so a backslash sequence in it is resolved by the
  // JSON reader before the base64 rules see it.
  auto read_small = [](const std::string& b64) { return from_text<Blob>(R"({"small":")" + b64 + R"("})"); };
  auto ok = read_small("AQID");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->small, (quorvelle::Bytes{1, 2, 3}));
  // Two characters carry 12 bits: one byte, and four left over that must be zero. "AQ" is 000000
  // 010000, which gives the byte 1 and leaves 0000.
  EXPECT_EQ(read_small("AQ")->small, (quorvelle::Bytes{1}));
  EXPECT_TRUE(read_small("")->small.empty());
  // In turn: padding, a character of the standard alphabet, a lone character with only 6 bits,
  // leftover bits that are not zero (R is 010001, so 0001 remains), and a space.
  for (const char* bad : {"AQID=", "AQ/D", "A", "AR", "AQ D"})
    EXPECT_EQ(read_small(bad).error().message, "base64url invalide") << bad;

  std::string max(65536, 'A');
  auto big = read_small(max);
  ASSERT_TRUE(big);
  // Four characters give three bytes, so the longest text allowed, 65536 characters, decodes to
  // 65536 / 4 * 3 = 49152 bytes.
  EXPECT_EQ(big->small.size(), 49152u);
  EXPECT_EQ(read_small(max + "A").error().message, "donnée binaire trop longue");
  // The limit applies before decoding: an over-long text of bad characters gives the length text.
  EXPECT_EQ(read_small(std::string(65537, '=')).error().message, "donnée binaire trop longue");
  // It counts the UTF-8 bytes of the text once its escapes are resolved: one two-byte character
  // at the end is over it, written plainly or as an escape, and escaped letters count once each.
  EXPECT_EQ(read_small(std::string(65535, 'A') + "\xc3\xa9").error().message, "donnée binaire trop longue");
  EXPECT_EQ(read_small(std::string(65535, 'A') + "\\u00e9").error().message, "donnée binaire trop longue");
  // 65534 letters and two escapes make 65536 bytes once resolved, exactly at the limit, although
  // the source text is longer. In the lines above, 65535 letters and a two-byte character make
  // 65537.
  auto escaped = read_small(std::string(65534, 'A') + "\\u0041\\u0041");
  ASSERT_TRUE(escaped) << escaped.error().message;
  EXPECT_EQ(escaped->small.size(), 49152u);
  // A byte field is a string and nothing else.
  EXPECT_EQ(from_text<Blob>(R"({"small":[1,2,3]})").error().message, "invalid type: sequence, expected a base64url string");
  // A field with its own bound reads past the usual one.
  auto large = from_text<Blob>(R"({"small":"","large":")" + std::string(100000, 'A') + R"("})");
  ASSERT_TRUE(large) << large.error().message;
  EXPECT_EQ(large->large.size(), 75000u);

  // The bytes fb ff split into 111110, 111111 and 1111 filled up with 00, which are the values 62,
  // 63 and 60. The first two are where the alphabets differ: "-_8" in base64url without padding,
  // "+/8=" in the standard one.
  Blob b{{0xfb, 0xff}, {}, quorvelle::Bytes{0xfb, 0xff}};
  EXPECT_EQ(to_text(b), R"({"small":"-_8","large":"","thumb":"+/8="})");
}

TEST(Integers, RangeAndFractionRules) {
  struct Case {
    const char* text;
    const char* error;  // empty: reads
  };
  // "invalid value" is for an integer outside the field's range, "invalid type" for anything that
  // is not an integer. A number written with a fraction or an exponent counts as floating point
  // even when it is whole, and the message shows its parsed form, so 5e0 appears as `5.0`.
  const Case cases[] = {
      {R"({"u32":4294967295})", ""},
      {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"u32":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"u32":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"i64":5.0})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"i64":5e0})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"i64":-9223372036854775808})", ""},
      {R"({"i64":9223372036854775807})", ""},
      {R"({"i64":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"u64":18446744073709551615})", ""},
      {R"({"u8":256})", "invalid value: integer `256`, expected u8"},
      {R"({"u8":"1"})", "invalid type: string, expected u8"},
      {R"({"u8":true})", "invalid type: boolean `true`, expected u8"},
      // Zero has no sign: -0 reads as a floating point number, like 0.0.
      {R"({"u64":0})", ""},
      {R"({"i64":0})", ""},
      {R"({"u64":-0})", "invalid type: floating point `-0.0`, expected u64"},
      {R"({"i64":-0})", "invalid type: floating point `-0.0`, expected i64"},
      {R"({"u32":-0})", "invalid type: floating point `-0.0`, expected u32"},
      {R"({"u8":-0})", "invalid type: floating point `-0.0`, expected u8"},
      {"{\"i64\":\n-0\n}", "invalid type: floating point `-0.0`, expected i64"},
  };
  for (const auto& c : cases) {
    auto r = from_text<Counters>(c.text);
    if (*c.error == 0) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().message;
    } else {
      EXPECT_EQ(r ? std::string("read") : r.error().message, c.error) << c.text;
    }
  }
  // The largest u64 must arrive exactly. A double on the way would round it to 2^64, which does
  // not fit.
  EXPECT_EQ(from_text<Counters>(R"({"u64":18446744073709551615})")->u64, 18446744073709551615ull);
  // A floating point field keeps the sign of -0, and the written form reads back as it.
  auto negative_zero = from_text<double>("-0");
  ASSERT_TRUE(negative_zero) << negative_zero.error().message;
  // -0.0 compares equal to 0.0, so only the sign bit tells them apart.
  EXPECT_TRUE(std::signbit(*negative_zero));
  EXPECT_EQ(to_text(*negative_zero), "-0.0");
  // The same holds for a number inside a parsed tree: a zero stored as an integer would come out
  // as `[0]`.
  auto tree = parse("[-0]");
  ASSERT_TRUE(tree);
  Writer w;
  w.value(*tree);
  EXPECT_EQ(w.str(), "[-0.0]");
}

TEST(Text, OneValueDepthAndEncoding) {
  // Whitespace around the one value is fine. Refused are a second value, trailing characters,
  // empty text, a byte order mark, a byte that is not UTF-8, a lone surrogate escape, a trailing
  // comma, single quotes and NaN.
  EXPECT_TRUE(parse(" {\"a\":1} \n\t"));
  EXPECT_FALSE(parse("{} {}"));
  EXPECT_FALSE(parse("{}x"));
  EXPECT_FALSE(parse(""));
  EXPECT_FALSE(parse("\xEF\xBB\xBF{}"));
  EXPECT_FALSE(parse("\"\xff\""));
  EXPECT_FALSE(parse("\"\\ud800\""));
  EXPECT_FALSE(parse("[1,]"));
  EXPECT_FALSE(parse("{'a':1}"));
  EXPECT_FALSE(parse("NaN"));

  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(127)));
  // The limit lies between 127 and 128 nested arrays. The far deeper text below must come back as
  // an error too.
  auto deep = parse(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  EXPECT_FALSE(parse(nested(100000)));
}

TEST(Text, NulBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    const char* error;  // empty: reads
  };
  // The s suffix keeps each literal's full length; a string built from a plain char pointer would
  // stop at the first NUL and hide what is being tested. Columns count from 1: `{"n":1}` takes
  // seven, so a NUL right after it is at column 8. After a complete value the message names the
  // NUL, while before or inside a value it speaks of the end of the input.
  const Case cases[] = {
      {"{}\0"s, "parse error at line 1, column 3: syntax error while parsing value - unexpected NUL byte; expected end of input"},
      {"{\"n\":1}\0garbage"s,
       "parse error at line 1, column 8: syntax error while parsing value - unexpected NUL byte; expected end of input"},
      {"{\"n\":1}\0{\"n\":2}"s,
       "parse error at line 1, column 8: syntax error while parsing value - unexpected NUL byte; expected end of input"},
      {"{\"n\":1}\n \0"s,
       "parse error at line 2, column 2: syntax error while parsing value - unexpected NUL byte; expected end of input"},
      {"\0{\"n\":1}"s,
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"{\"n\":1\0}"s,
       "parse error at line 1, column 7: syntax error while parsing object - unexpected end of input; expected '}'"},
      {"{\"n\":1,\"s\":\"a\0b\"}"s,
       "parse error at line 1, column 14: syntax error while parsing value - invalid string: control character U+0000 "
       "(NUL) must be escaped to \\u0000; last read: '\"a<U+0000>'"},
      {R"({"n":1,"s":"a\u0000b"})", ""},
  };
  for (const auto& c : cases) {
    auto plain = parse(c.text);
    // Both readers are held to the same verdict and the same message.
    auto noting = parse_noting_repeats(c.text);
    if (*c.error == 0) {
      ASSERT_TRUE(plain) << plain.error().message;
      EXPECT_TRUE(noting);
      EXPECT_EQ((*plain)["s"].get<std::string>(), "a\0b"s);
      // The NUL is written back escaped.
      Writer w;
      w.value(*plain);
      EXPECT_EQ(w.str(), R"({"n":1,"s":"a\u0000b"})");
    } else {
      EXPECT_EQ(plain ? std::string("read") : plain.error().message, c.error) << c.text;
      EXPECT_EQ(noting ? std::string("read") : noting.error().message, c.error) << c.text;
    }
  }
}

TEST(Writer, EscapesAndNumbers) {
  Writer w;
  w.begin_array();
  // The length 7 covers the whole literal. Only control characters below 0x20 are escaped; 0x7f,
  // the slash and the two UTF-8 bytes go out unchanged.
  w.string(std::string("a\x01\x1f\x7f/\xc3\xa9", 7));
  // A whole double keeps its ".0", so it reads back as floating point and not as an integer.
  w.number(1.0);
  w.number(0.5);
  w.integer(-3);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  EXPECT_EQ(w.str(), "[\"a\\u0001\\u001f\x7f/\xc3\xa9\",1.0,0.5,-3,{},[]]");
  // Whatever the writer produces, the strict reader reads back.
  EXPECT_TRUE(parse(w.str()));
}

// Field names go out as they stand when they need no escaping, escaped otherwise; the text read
// while writing is the text so far, and writing goes on after it.
struct OddNames {
  int plain = 0;
  int quote = 0;
  int tab = 0;
};
// The second name contains a quote, the third a tab and a final backslash. Both have to be escaped
// when written and matched in their unescaped form when read.
QV_RECORD(OddNames, req("plain", &Self::plain), req("quo\"te", &Self::quote), def("t\tab\\", &Self::tab))

TEST(Writer, FieldNamesAndTheTextSoFar) {
  const std::string text = to_text(OddNames{1, 2, 3});
  EXPECT_EQ(text, R"({"plain":1,"quo\"te":2,"t\tab\\":3})");
  auto back = from_text<OddNames>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->quote, 2);
  EXPECT_EQ(back->tab, 3);

  Writer w;
  w.begin_array();
  w.integer(1);
  // Taken while the array is still open. The copy must stay "[1" while the long string that
  // follows makes the writer's text grow.
  const std::string so_far = w.str();
  w.string(std::string(300, 'x'));
  w.end_array();
  EXPECT_EQ(so_far, "[1");
  EXPECT_EQ(w.str(), "[1,\"" + std::string(300, 'x') + "\"]");
}

TEST(Writer, WritesAfterWhatItsBufferHoldsInTheSameMemory) {
  std::string buffer;
  // Room for 4096 characters puts the text on the heap and leaves enough space for all that
  // follows. Moving the string then hands over that same memory, whereas a short string kept
  // inside the object would change its address.
  buffer.reserve(4096);
  buffer = "HEAD";
  const char* memory = buffer.data();
  Writer w(std::move(buffer));
  w.begin_object();
  w.key("a");
  w.string("b\"");
  w.end_object();
  const std::string out = w.take();
  EXPECT_EQ(out, R"(HEAD{"a":"b\""})");
  // The same address means that nothing was reallocated or copied between handing the buffer over
  // and taking it back.
  EXPECT_EQ(out.data(), memory);

  // Past the buffer's room it moves to a larger one, the text whole.
  Writer small(std::string("H"));
  small.begin_array();
  std::string expected = "H[";
  // Each newline is one byte going in and two coming out, and the number of them varies from 0 to
  // 39, so the buffer runs out at different points within strings and numbers. The turn for i = 2
  // adds `,"\n\n",-2`.
  for (int i = 0; i < 300; ++i) {
    small.string(std::string(i % 40, '\n'));
    small.integer(-i);
    expected += (i ? "," : "") + std::string("\"");
    for (int k = 0; k < i % 40; ++k) expected += "\\n";
    expected += "\"," + std::to_string(-i);
  }
  small.end_array();
  EXPECT_EQ(small.str(), expected + "]");
}

TEST(Records, RoundTripNested) {
  Holder h;
  h.kind = Kind::image;
  h.seen[*Uuid::parse(kDevice)] = -4;
  h.changes.push_back(change::Pin{*Uuid::parse(kDevice), true});
  h.changes.push_back(change::QuickReactions{{"👍", "❤"}});
  auto text = to_text(h);
  auto back = from_text<Holder>(text);
  ASSERT_TRUE(back) << back.error().message;
  // Equal texts stand for equal records, covering an enum, a map with a negative value, two union
  // members and characters outside ASCII.
  EXPECT_EQ(to_text(*back), text);
}

}  // namespace
}  // namespace quorvelle::json

// Fields that other clients expect to be left out when they hold nothing, and that the array
// form may then leave off its end.
namespace sample {
struct Note {
  std::string body;
  std::optional<quorvelle::Uuid> reply_to;
  bool forwarded = false;
  std::map<std::int64_t, std::uint32_t> per_day;
};
// reply_to is an optional declared with def, not opt, which is what lets the array form stop
// before it. Each omit rule leaves a field out of the written object when it holds just what an
// absent key reads as, so nothing is lost.
QV_RECORD(Note,
          req("body", &Self::body),
          def("reply_to", &Self::reply_to).omit_if_none(),
          def("forwarded", &Self::forwarded).omit_if_default(),
          def("per_day", &Self::per_day).omit_if_empty())
}  // namespace sample

namespace quorvelle::json {
namespace {

TEST(Records, OmittedDefaultsAndShortArrays) {
  EXPECT_EQ(to_text(Note{"a", std::nullopt, false, {}}), R"({"body":"a"})");
  EXPECT_EQ(to_text(Note{"a", std::nullopt, true, {}}), R"({"body":"a","forwarded":true})");
  // Three of four elements: per_day is left off the end and starts empty, so it is missing from
  // the text written below as well.
  auto full = from_text<Note>(R"(["a","67e55044-10b1-426f-9247-bb680e5fe0c8",true])");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_TRUE(full->forwarded);
  EXPECT_EQ(to_text(*full), R"({"body":"a","reply_to":"67e55044-10b1-426f-9247-bb680e5fe0c8","forwarded":true})");
  auto shortest = from_text<Note>(R"(["a"])");
  ASSERT_TRUE(shortest) << shortest.error().message;
  EXPECT_FALSE(shortest->reply_to);
  // A defaulted optional still reads null as none; a defaulted flag does not.
  EXPECT_TRUE(from_text<Note>(R"({"body":"a","reply_to":null})"));
  EXPECT_EQ(error_of<Note>(R"({"body":"a","forwarded":null})"), "invalid type: null, expected a boolean");
}

TEST(Records, IntegerMapKeysInNumericOrder) {
  auto n = from_text<Note>(R"({"body":"","per_day":{"100":1,"-3":2,"20":3}})");
  ASSERT_TRUE(n) << n.error().message;
  // Sorted as texts, "100" would come before "20". The keys are turned into integers first, so the
  // order is -3, 20, 100.
  EXPECT_EQ(to_text(*n), R"({"body":"","per_day":{"-3":2,"20":3,"100":1}})");
  // A key must be an integer from its first character to its last: letters, a leading plus, an
  // empty key and a trailing space are all refused, with a message that does not repeat the key.
  for (const char* bad : {R"({"body":"","per_day":{"x":1}})", R"({"body":"","per_day":{"+1":1}})",
                          R"({"body":"","per_day":{"":1}})", R"({"body":"","per_day":{"1 ":1}})"})
    EXPECT_EQ(error_of<Note>(bad), "invalid value: string, expected i64") << bad;
}

}  // namespace
}  // namespace quorvelle::json
