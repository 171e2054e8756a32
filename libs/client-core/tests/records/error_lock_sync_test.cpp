/*
 * Checks the reading of server error bodies, lock settings, versioned encrypted blobs and quiz
 * answers. An error body that can't be read never surfaces as a parse failure in the cases here:
 * server_error_text turns it into a code and message built from the HTTP status. The other records
 * do report read errors, and their tables pin the exact message. Quiz answers are read through
 * From::value, from JSON that is already parsed, which changes how repeated keys behave.
 */
#include <gtest/gtest.h>

#include "quorvelle/core/records/error_body.hpp"
#include "quorvelle/core/records/lock_sync.hpp"
#include "record_cases.hpp"

namespace quorvelle::core {
namespace {

using testing::error_of;
using testing::expect_cases;
using testing::From;
using testing::outcome;

// Bodies that do not parse as a whole give the code "unknown" and the message "erreur" followed by
// the status, so 502 with a numeric code gives "erreur 502". Nothing is salvaged from a partly
// good body: the "Oups" message is dropped when the code is absent or of the wrong type.
TEST(ErrorBody, CodeAndMessageOrUnknown) {
  struct Case {
    std::uint16_t status;
    std::string_view body;
    std::string_view code;
    std::string_view message;
  };
  // A readable body is passed on as it stands: the spaces around " Unauthorized " stay and an
  // empty message is not replaced by the fallback. Text after the closing brace and a repeated
  // "code" both make the body unreadable.
  const Case cases[] = {
      {409, R"({"code":"username_taken","message":"Ce nom est pris."})", "username_taken", "Ce nom est pris."},
      {409, R"({"code":"username_taken","message":"Ce nom est pris.","request_id":"r-9"})", "username_taken", "Ce nom est pris."},
      {409, R"({"request_id":null,"message":"Ce nom est pris.","code":"username_taken","x":[{}]})", "username_taken",
       "Ce nom est pris."},
      {401, R"({"code":" Unauthorized ","message":""})", " Unauthorized ", ""},
      {400, R"(["bad","Mauvaise requête",null])", "bad", "Mauvaise requête"},
      {400, R"(["bad","Mauvaise requête","r-1"])", "bad", "Mauvaise requête"},
      {500, "", "unknown", "erreur 500"},
      {500, "<html>Bad gateway</html>", "unknown", "erreur 500"},
      {500, R"({"message":"Oups"})", "unknown", "erreur 500"},
      {502, R"({"code":5,"message":"Oups"})", "unknown", "erreur 502"},
      {400, R"(["bad","Mauvaise requête"])", "unknown", "erreur 400"},
      {400, R"({"code":"bad","message":"m"} x)", "unknown", "erreur 400"},
      {400, R"({"code":"bad","message":"m"}{})", "unknown", "erreur 400"},
      {503, R"("indisponible")", "unknown", "erreur 503"},
      {404, R"({"code":"bad","message":"m","code":"other"})", "unknown", "erreur 404"},
  };
  for (const auto& c : cases) {
    auto e = server_error_text(c.status, c.body);
    EXPECT_EQ(e.code, c.code) << c.body;
    EXPECT_EQ(e.message, c.message) << c.body;
  }
  // The body as received bytes, surrounded by white space.
  auto e = server_error_text(403, as_bytes(" \n{\"code\":\"forbidden\",\"message\":\"Non.\"}\r\n\t"));
  EXPECT_EQ(e.code, "forbidden");
  // This is the reason behind the two-element fallback above: request_id may be left out of an
  // object, but an array needs all three positions, with null for none.
  EXPECT_EQ(error_of<ErrorBody>(R"(["c","m"])"), "invalid length 2, expected struct ErrorBody with 3 elements");
}

TEST(LockConfig, ReadRulesAndWrittenForm) {
  const std::string salt(22, 's');
  const std::string wrapped(96, 'w');
  // Puts both text members in front of the tail. The tail is raw JSON without a leading comma,
  // since the comma is already there, and it must not be empty or the object would end in a stray
  // comma.
  auto all = [&](std::string_view tail) {
    return R"({"salt":")" + salt + R"(","wrapped":")" + wrapped + R"(",)" + std::string(tail) + "}";
  };
  // Only failed and wait_until have a default, 0, and it applies when they are absent, not when
  // they are null. An array may therefore stop after three elements, although one that is too
  // short is still reported against all five. 4294967295 is the largest unsigned 32-bit value, so
  // 4294967296 is refused.
  expect_cases<LockConfig>({
      {all(R"("auto_minutes":5)"), all(R"("auto_minutes":5,"failed":0,"wait_until":0)")},
      {all(R"("wait_until":-5,"auto_minutes":4294967295,"failed":3)"),
       all(R"("auto_minutes":4294967295,"failed":3,"wait_until":-5)")},
      {R"(["s","w",0])", R"({"salt":"s","wrapped":"w","auto_minutes":0,"failed":0,"wait_until":0})"},
      {R"(["s","w",0,2])", R"({"salt":"s","wrapped":"w","auto_minutes":0,"failed":2,"wait_until":0})"},
      // The texts are kept as they are: not decoded, not limited.
      {R"(["not base64!","=",1,0,0])", R"({"salt":"not base64!","wrapped":"=","auto_minutes":1,"failed":0,"wait_until":0})"},
      {R"(["s","w"])", "invalid length 2, expected struct LockConfig with 5 elements"},
      {R"(["s","w",1,0,0,0])", "invalid length 6, expected fewer elements in array"},
      {all(R"("failed":1)"), "missing field `auto_minutes`"},
      {all(R"("auto_minutes":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {all(R"("auto_minutes":-1)"), "invalid value: integer `-1`, expected u32"},
      {all(R"("auto_minutes":1,"failed":null)"), "invalid type: null, expected u32"},
      {all(R"("auto_minutes":1,"wait_until":1.5)"), "invalid type: floating point `1.5`, expected i64"},
  });
}

TEST(SyncBlob, SignedVersionAndLargeCiphertext) {
  // The two out-of-range versions fail differently. 9223372036854775808 is too large for i64 but
  // is still reported as an integer, while -9223372036854775809 is below the signed range and is
  // taken as a floating point number, hence the type error with a rounded value. Padding, as in
  // "AQ==", is refused.
  expect_cases<SyncBlob>({
      {R"({"ciphertext":"","version":-1})", R"({"version":-1,"ciphertext":""})"},
      {R"([9223372036854775807,"AQID"])", R"({"version":9223372036854775807,"ciphertext":"AQID"})"},
      {R"({"version":9223372036854775808,"ciphertext":""})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"version":-9223372036854775809,"ciphertext":""})", "invalid type: floating point `-9223372036854775808.0`, expected i64"},
      {R"([1])", "invalid length 1, expected struct SyncBlob with 2 elements"},
      {R"({"version":1})", "missing field `ciphertext`"},
      {R"({"version":1,"ciphertext":"AQ=="})", "base64url invalide"},
  });
  // Settings may grow well past the usual byte-field limit, up to 8 MiB.
  auto with_chars = [](std::size_t n) { return R"({"version":2,"ciphertext":")" + std::string(n, 'A') + R"("})"; };
  // Four characters carry three bytes, so 200000 characters give 150000 bytes.
  auto big = json::from_text<SyncBlob>(with_chars(200000));
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ(big->ciphertext.size(), 150000u);
  // The last A sits in the closing literal, so the ciphertext has exactly kSyncBlobMaxChars
  // characters.
  std::string max_text = R"({"version":2,"ciphertext":")" + std::string(kSyncBlobMaxChars - 1, 'A') + R"(A"})";
  auto max = json::from_text<SyncBlob>(max_text);
  ASSERT_TRUE(max) << max.error().message;
  // 8 MiB is 8388608 bytes, or 2796202 groups of three plus two bytes. Without padding that takes
  // 11184808 + 3 = 11184811 characters.
  EXPECT_EQ(max->ciphertext.size(), 8u * 1024 * 1024);
  // One more character makes the count a multiple of four, which is well-formed base64url, so only
  // the length limit can refuse it.
  EXPECT_EQ(json::from_text<SyncBlob>(with_chars(kSyncBlobMaxChars + 1)).error().message, "donnée binaire trop longue");
  // What is written reads back.
  SyncBlob blob{7, Bytes(100000, 0xab)};
  // 100000 bytes leave one byte after the groups of three, so the round trip also covers a short
  // final group.
  auto back = json::from_text<SyncBlob>(json::to_text(blob));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->version, 7);
  EXPECT_EQ(back->ciphertext, blob.ciphertext);
}

TEST(QuizAnswer, ReadFromArgumentValue) {
  const auto v = From::value;
  // Folds a result into one string, "index:word" on success or the error message, so that a failed
  // read shows its reason in the comparison.
  auto word_of = [](std::string_view input) {
    auto r = testing::read_as<QuizAnswer>(input, From::value);
    return r ? std::to_string(r->index) + ":" + std::string(r->word.view()) : r.error().message;
  };
  EXPECT_EQ(word_of(R"({"word":"abandon","index":0,"hint":"x"})"), "0:abandon");
  EXPECT_EQ(word_of(R"([5,"zoo"])"), "5:zoo");
  // The largest unsigned 64-bit value must survive without passing through a signed or floating
  // point number.
  EXPECT_EQ(word_of(R"({"index":18446744073709551615,"word":"w"})"), "18446744073709551615:w");
  // The later "word" wins because the duplicate is settled when the value is parsed, before the
  // record is read. An error body read from text refuses a repeated "code" instead.
  EXPECT_EQ(word_of(R"({"index":1,"word":"a","word":"b"})"), "1:b");
  expect_cases<QuizAnswer>(
      {
          {R"({"index":2.0,"word":"w"})", "invalid type: floating point `2.0`, expected u64"},
          {R"({"index":-1,"word":"w"})", "invalid value: integer `-1`, expected u64"},
          {R"([5])", "invalid length 1, expected struct QuizAnswer with 2 elements"},
          {R"([5,"w",1])", "invalid length 3, expected fewer elements in array"},
          {R"({"index":5})", "missing field `word`"},
          {R"({"word":"w"})", "missing field `index`"},
          {"null", "invalid type: null, expected struct QuizAnswer"},
      },
      v);
  // Object and array forms may be mixed within one list.
  EXPECT_EQ(outcome<std::vector<QuizAnswer>>(R"([[0,"a"],{"index":3,"word":"b"}])", v),
            R"([{"index":0,"word":"a"},{"index":3,"word":"b"}])");
}

}  // namespace
}  // namespace quorvelle::core
