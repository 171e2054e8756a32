#include <gtest/gtest.h>

#include <string>

#include "quorvelle/json/json.hpp"

// The fast reader against the strict one: whatever the fast reader reads, the strict reader reads
// to the same record; what it leaves, `from_text` gets from the strict reader (a record or the
// strict reader's error text). Each case also says whether the fast reader must take the text,
// so that the texts the system writes do not silently fall back to the slow path.
namespace fast_sample {

using quorvelle::Bytes;
using quorvelle::Uuid;
namespace json = quorvelle::json;

struct A {
  std::int32_t x = 0;
};
QV_RECORD(A, req("x", &Self::x))
struct B {
  std::string y;
  std::optional<std::int64_t> z;
};
QV_RECORD(B, req("y", &Self::y), opt("z", &Self::z))
using U = std::variant<A, B>;
QV_UNION(U, "t", alt<A>("a", "A"), alt<B>("b", "B"))

enum class Shade { blue, green };
QV_ENUM(Shade, {Shade::blue, "blue"}, {Shade::green, "green"})

struct Origin {
  std::string origin;
};
QV_RECORD(Origin, def("origin", &Self::origin))

// A codec that reads value trees only: the fast reader hands it the value as a tree.
struct Upper {
  static void write(json::Writer& w, const std::string& v) { w.string(v); }
  static void read(const json::Value& v, std::string& out) {
    if (!v.is_string()) json::errors::invalid_type(v, "a text");
    out = v.get<std::string>();
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
};

struct Rec {
  Origin base;
  Uuid id;
  std::int32_t n = 0;
  std::uint8_t small = 0;
  double f = 0;
  std::string s;
  std::vector<std::string> tags;
  std::map<Uuid, int> by_id;
  std::map<std::int32_t, std::string> names;
  std::optional<U> u;
  Shade shade = Shade::blue;
  json::Value any;
  json::RawJson raw;
  std::pair<int, std::string> pair;
  Bytes bytes;
  Bytes b64;
  std::string upper;
  std::vector<U> list;
};
QV_RECORD(Rec,
          flat(&Self::base),
          req("id", &Self::id),
          def("n", &Self::n),
          def("small", &Self::small),
          def("f", &Self::f),
          def("s", &Self::s),
          def("tags", &Self::tags),
          def("by_id", &Self::by_id),
          def("names", &Self::names),
          opt("u", &Self::u),
          def("shade", &Self::shade),
          def("any", &Self::any),
          def("raw", &Self::raw),
          def("pair", &Self::pair),
          def<json::ByteArray>("bytes", &Self::bytes),
          def("b64", &Self::b64),
          def<Upper>("upper", &Self::upper),
          def("list", &Self::list))

struct Case {
  std::string text;
  bool fast;  // whether the fast reader must take it
};

const std::string kId = R"("id":"0f8fad5b-d9cb-469f-a165-70867728950e")";

std::string nested(int levels) { return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']'); }

void check(const Case& c) {
  SCOPED_TRACE(c.text);
  auto fast = json::from_text_fast<Rec>(c.text);
  auto strict = json::from_text_strict<Rec>(c.text);
  auto both = json::from_text<Rec>(c.text);
  EXPECT_EQ(fast.has_value(), c.fast);
  if (fast) {
    ASSERT_TRUE(strict) << strict.error().message;
    EXPECT_EQ(json::to_text(*fast), json::to_text(*strict));
  }
  ASSERT_EQ(both.has_value(), strict.has_value());
  if (strict) {
    EXPECT_EQ(json::to_text(*both), json::to_text(*strict));
  } else {
    EXPECT_EQ(both.error().message, strict.error().message);
  }
  // Read in place, the reader's room after the text filled with bytes that would change the
  // result if the reader took them for text.
  std::string in_room = c.text;
  for (std::size_t i = 0; i < json::kReadPadding; ++i) in_room.push_back(",\"}]1 \"\\"[i % 7]);
  const std::string_view text(in_room.data(), c.text.size());
  EXPECT_EQ(json::detail::read_fast_whole<Rec>(text, json::Reader::padded).has_value(), c.fast);
  auto padded = json::from_padded_text<Rec>(text);
  ASSERT_EQ(padded.has_value(), strict.has_value());
  if (strict) {
    EXPECT_EQ(json::to_text(*padded), json::to_text(*strict));
  } else {
    EXPECT_EQ(padded.error().message, strict.error().message);
  }
}

TEST(FastReader, ReadsWhatTheStrictReaderReads) {
  const std::vector<Case> cases = {
      {"{" + kId + "}", true},
      {"{" + kId + R"(,"origin":"o","n":-2147483648,"small":255,"f":-0,"s":"\ud83d\ude00 \"q\" \\","tags":["a",""],)"
           R"("by_id":{},"names":{"7":"x"},"u":{"t":"a","x":2147483647},"shade":"green","any":null,"raw":[1,"2"],)"
           R"("pair":[1,"one"],"bytes":[0,255],"b64":"AAE","upper":"abc","list":[["a",1],{"y":"v","t":"b"}]})",
       true},
      // Out of order, white space, escaped keys, unknown keys (also given twice) passed over.
      {" \n{ \"zz\" : {\"a\":[1,{\"b\":null}]},\"zz\":3, \"n\" : 5,\t\"\\u0069d\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\" } \r\n",
       true},
      // The tag anywhere; the array form; null for an optional union.
      {"{" + kId + R"(,"u":{"z":null,"y":"w","t":"b"}})", true},
      {"{" + kId + R"(,"u":["b","w",7]})", true},
      {"{" + kId + R"(,"u":null})", true},
      // A map keeps the later entry, also when one key is given in two spellings.
      {"{" + kId + R"(,"by_id":{"0F8FAD5B-D9CB-469F-A165-70867728950E":1,"0f8fad5b-d9cb-469f-a165-70867728950e":2}})", true},
      {"{" + kId + R"(,"by_id":{"0f8fad5b-d9cb-469f-a165-70867728950e":2,"{0F8FAD5B-D9CB-469F-A165-70867728950E}":1}})", true},
      {"{" + kId + R"(,"names":{"07":"a","7":"b"},"tags":[]})", true},
      // The enumeration's object form; any value with its number types and repeated keys.
      {"{" + kId + R"(,"shade":{"green":null}})", true},
      {"{" + kId + R"(,"any":{"a":1,"a":[-0,18446744073709551616,-5,5,1.5e3,0.1,true,"s"]},"raw":{"b":1,"a":[true]}})", true},
      // 127 levels in all are fine.
      {"{" + kId + R"(,"any":)" + nested(126) + "}", true},
      // A field given twice; union tags given twice, escaped (the strict reader finds it), missing.
      {"{" + kId + R"(,"n":1,"n":2})", false},
      {"{" + kId + "," + kId + "}", false},
      {"{" + kId + R"(,"origin":"a","origin":"b"})", false},
      {"{" + kId + R"(,"u":{"t":"a","x":1,"t":"a"}})", false},
      {"{" + kId + R"(,"u":{"\u0074":"a","x":1}})", false},
      {"{" + kId + R"(,"u":{"x":1}})", false},
      {"{" + kId + R"(,"u":{"t":"c"}})", false},
      {"{" + kId + R"(,"u":[]})", false},
      {"{" + kId + R"(,"shade":{"green":null,"green":null}})", false},
      {"{" + kId + R"(,"shade":"red"})", false},
      // Integer forms and ranges; numbers out of range.
      {"{" + kId + R"(,"n":-0})", false},
      {"{" + kId + R"(,"n":5.0})", false},
      {"{" + kId + R"(,"n":1e2})", false},
      {"{" + kId + R"(,"n":2147483648})", false},
      {"{" + kId + R"(,"n":-2147483649})", false},
      {"{" + kId + R"(,"small":256})", false},
      {"{" + kId + R"(,"small":-1})", false},
      {"{" + kId + R"(,"n":01})", false},
      {"{" + kId + R"(,"f":1e400})", false},
      {"{" + kId + R"(,"bytes":[1,256]})", false},
      {"{" + kId + R"(,"pair":[1]})", false},
      {"{" + kId + R"(,"pair":[1,"a",2]})", false},
      {"{" + kId + R"(,"by_id":{"nope":1}})", false},
      {"{" + kId + R"(,"names":{"+7":"a"}})", false},
      {"{" + kId + R"(,"b64":"AA=="})", false},
      {"{" + kId + R"(,"upper":5})", false},
      // Text rules: one value, no byte-order mark, no NUL, well-formed strings and UTF-8, depth.
      {"{" + kId + "} x", false},
      {"{" + kId + "}{}", false},
      {"{" + kId + "}" + std::string(1, '\0'), false},
      {"\xEF\xBB\xBF{" + kId + "}", false},
      {"{" + kId + ",\"s\":\"a\tb\"}", false},
      {"{" + kId + ",\"s\":\"\\ud800\"}", false},
      {"{" + kId + ",\"s\":\"\\udc00x\"}", false},
      {"{" + kId + ",\"s\":\"\xC0\xAF\"}", false},
      {"{" + kId + ",\"s\":\"\xED\xA0\x80\"}", false},
      {"{" + kId + ",\"zz\":[1,,2]}", false},
      {"{" + kId + ",\"zz\":[tru]}", false},
      {"{" + kId + ",\"zz\":{\"a\" 1}}", false},
      {"{" + kId + R"(,"any":)" + nested(127) + "}", false},
      {"{" + kId + ",}", false},
      {"{" + kId, false},
      {"{}", false},
      {"[]", false},
      {"\"text\"", false},
      {"", false},
  };
  for (const auto& c : cases) check(c);
}

// The array form of a record and of a union member, with trailing defaulted fields left out.
struct Pairish {
  std::string name;
  std::int64_t at = 0;
  bool flag = false;
};
QV_RECORD(Pairish, req("name", &Self::name), req("at", &Self::at), def("flag", &Self::flag))

TEST(FastReader, ArrayFormOfRecords) {
  struct ArrayCase {
    std::string text;
    bool fast;
  };
  const std::vector<ArrayCase> cases = {
      {R"(["a",1,true])", true}, {R"(["a",1])", true},   {R"(["a"])", false},
      {R"(["a",1,true,4])", false}, {R"({"name":"a","at":1})", true}, {R"([])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto fast = json::from_text_fast<Pairish>(c.text);
    auto strict = json::from_text_strict<Pairish>(c.text);
    EXPECT_EQ(fast.has_value(), c.fast);
    if (fast) {
      ASSERT_TRUE(strict);
      EXPECT_EQ(json::to_text(*fast), json::to_text(*strict));
    }
    auto both = json::from_text<Pairish>(c.text);
    ASSERT_EQ(both.has_value(), strict.has_value());
    if (!strict) {
      EXPECT_EQ(both.error().message, strict.error().message);
    }
  }
}

// A reader inside a reader (a codec that reads a text of its own) gets a parser of its own.
struct Inner {
  std::string text;
};
QV_RECORD(Inner, req("text", &Self::text))
struct Wrapped {
  Inner inner;
};
struct InnerText {
  static void write(json::Writer& w, const Inner& v) { w.string(json::to_text(v)); }
  static void read(json::Reader& r, Inner& out) {
    auto inner = json::from_text_fast<Inner>(r.string());
    if (!inner) throw json::Reader::Refused{};
    out = *inner;
  }
  static void read(const json::Value& v, Inner& out) {
    auto inner = json::from_text<Inner>(v.get<std::string>());
    if (!inner) json::errors::custom(inner.error().message);
    out = *inner;
  }
};
QV_RECORD(Wrapped, req<InnerText>("inner", &Self::inner))

TEST(FastReader, NestedReaders) {
  auto w = json::from_text_fast<Wrapped>(R"({"inner":"{\"text\":\"deep\"}","after":[1,2,3]})");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->inner.text, "deep");
}

// Texts over a megabyte share one parser, kept between reads: a read after a refused one, a
// large reader inside a large reader, and texts of other sizes all read as the strict reader
// reads them.
TEST(FastReader, LargeTextsReadAlikeThroughTheSharedParser) {
  std::string tags;
  for (int i = 0; i < 60000; ++i) tags += (i ? ",\"" : "\"") + std::string(20, static_cast<char>('a' + i % 26)) + "\"";
  const std::string large = "{" + kId + R"(,"s":"\u00e9t\u00e9","tags":[)" + tags + "]}";
  const std::string larger = "{" + kId + R"(,"tags":[)" + tags + "," + tags + R"(],"n":7})";
  const std::string refused = "{" + kId + R"(,"tags":[)" + tags + R"(],"n":1,"n":2})";
  ASSERT_GT(large.size(), std::size_t{1} << 20);
  const std::vector<Case> cases = {{large, true},  {refused, false},        {large, true},
                                    {larger, true}, {"{" + kId + "}", true}, {large, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    auto strict = json::from_text_strict<Rec>(c.text);
    auto fast = json::from_text_fast<Rec>(c.text);
    ASSERT_EQ(fast.has_value(), c.fast);
    if (fast) {
      EXPECT_EQ(json::to_text(*fast), json::to_text(*strict));
    }
    auto both = json::from_text<Rec>(c.text);
    ASSERT_EQ(both.has_value(), strict.has_value());
    if (!strict) {
      EXPECT_EQ(both.error().message, strict.error().message);
    }
  }
  const Wrapped w{Inner{std::string(std::size_t{1} << 21, 'x')}};
  auto read = json::from_text_fast<Wrapped>(json::to_text(w));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->inner.text, w.inner.text);
}

// Maps of records read side by side through a Parallel: the same record, or the same refusal and
// the strict reader's error, as read in order, whatever order the runner takes the values in.
class ReversedRunner final : public quorvelle::Parallel {
 public:
  void run(std::size_t count, const std::function<void(std::size_t)>& job) const override {
    jobs += count;
    for (std::size_t i = count; i-- > 0;) job(i);
  }
  mutable std::size_t jobs = 0;
};

struct Shelf {
  std::map<Uuid, Rec> recs;
  std::map<std::string, Pairish> named;
  std::map<Uuid, std::string> notes;
};
QV_RECORD(Shelf, req("recs", &Self::recs), def("named", &Self::named), def("notes", &Self::notes))

TEST(FastReader, MapsOfRecordsReadSideBySideAsInOrder) {
  const std::string k1 = R"("0f8fad5b-d9cb-469f-a165-70867728950e")";
  const std::string k2 = R"("7c9e6679-7425-40de-944b-e07fc1f90ae7")";
  const std::string k1_upper = R"("{0F8FAD5B-D9CB-469F-A165-70867728950E}")";
  const std::string r1 = "{" + kId + R"(,"n":1,"s":"\u00e9","by_id":{)" + k2 + R"(:3},"u":{"t":"b","y":"w"}})";
  const std::string r2 = "{" + kId + R"(,"n":2,"tags":["a"]})";
  struct ShelfCase {
    std::string text;
    bool fast;
    std::size_t jobs;  // values read through the runner when the fast reader takes the text
  };
  const std::vector<ShelfCase> cases = {
      {R"({"recs":{}})", true, 0},
      {R"({"recs":{)" + k1 + ":" + r1 + "," + k2 + ":" + r2 + "}}", true, 2},
      // White space around the values, an escaped key, values in the array form.
      {"{\"recs\" : { \"\\u0030f8fad5b-d9cb-469f-a165-70867728950e\" :\n " + r1 + " ,\t" + k2 + ":" + r2 + "\n} }", true, 2},
      {R"({"recs":{},"named":{"a":["x",1],"b":{"name":"y","at":2,"flag":true}}})", true, 2},
      // One key in two spellings: the later value is kept.
      {R"({"recs":{)" + k1 + ":" + r1 + "," + k1_upper + ":" + r2 + "}}", true, 2},
      {R"({"recs":{)" + k1_upper + ":" + r2 + "," + k1 + ":" + r1 + "}}", true, 2},
      // A map of texts reads in order as before.
      {R"({"recs":{},"notes":{)" + k1 + R"(:"a",)" + k2 + R"(:"b"}})", true, 0},
      // 127 levels in all: the depth a value has in the whole text counts (one value alone needs
      // no runner).
      {R"({"recs":{)" + k1 + ":{" + kId + R"(,"any":)" + nested(124) + "}}}", true, 0},
      {R"({"recs":{)" + k1 + ":" + r1 + "," + k2 + ":{" + kId + R"(,"any":)" + nested(124) + "}}}", true, 2},
      {R"({"recs":{)" + k1 + ":" + r1 + "," + k2 + ":{" + kId + R"(,"any":)" + nested(125) + "}}}", false, 0},
      {R"({"recs":{)" + k1 + ":{" + kId + R"(,"any":)" + nested(125) + "}}}", false, 0},
      // A value that fails, or is no record at all, leaves the text to the strict reader.
      {R"({"recs":{)" + k1 + ":" + r1 + "," + k2 + ":{" + kId + R"(,"n":1e2}}})", false, 0},
      {R"({"recs":{)" + k1 + ":" + r1 + "," + k2 + ":{" + kId + R"(,"n":1,"n":2}}})", false, 0},
      {R"({"recs":{)" + k1 + ":5}}", false, 0},
      {R"({"recs":{)" + k1 + R"(:"x"}})", false, 0},
      {R"({"recs":{)" + k1 + ":{" + kId + R"(,"zz":{"a" 1}}}})", false, 0},
      {R"({"recs":{)" + k1 + ":{" + kId + R"(,"zz":[1,,2]}}})", false, 0},
      {R"({"recs":{"nope":)" + r1 + "}}", false, 0},
      {R"({"recs":{)" + k1 + ":" + r1 + "}} x", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto strict = json::from_text_strict<Shelf>(c.text);
    std::string in_room = c.text;
    for (std::size_t i = 0; i < json::kReadPadding; ++i) in_room.push_back(",\"}]1 \"\\"[i % 7]);
    const std::string_view text(in_room.data(), c.text.size());
    const ReversedRunner runner;
    auto side_by_side = json::detail::read_fast_whole<Shelf>(text, json::Reader::padded, &runner);
    EXPECT_EQ(side_by_side.has_value(), c.fast);
    if (side_by_side) {
      ASSERT_TRUE(strict) << strict.error().message;
      EXPECT_EQ(json::to_text(*side_by_side), json::to_text(*strict));
      EXPECT_EQ(runner.jobs, c.jobs);
    }
    EXPECT_EQ(json::detail::read_fast_whole<Shelf>(text, json::Reader::padded).has_value(), c.fast) << "in order";
    auto both = json::from_padded_text<Shelf>(text, &runner);
    ASSERT_EQ(both.has_value(), strict.has_value());
    if (strict) {
      EXPECT_EQ(json::to_text(*both), json::to_text(*strict));
    } else {
      EXPECT_EQ(both.error().message, strict.error().message);
    }
  }
}

}  // namespace fast_sample
