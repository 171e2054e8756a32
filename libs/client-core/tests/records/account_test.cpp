/*
 * Runs JSON texts through the account records and compares what comes out, either the record
 * written back or the exact error message. The rows are pairs of input and expected result, handed
 * to expect_cases with the record type as template argument. The bare profile text is shared: the
 * profile test uses it directly and the account test builds its own expected text on it. Cases
 * passed with From::value differ in one visible way: a repeated key keeps its last value, where
 * the default run answers with a duplicate field error.
 */
#include <gtest/gtest.h>

#include "quorvelle/core/records/account.hpp"
#include "record_cases.hpp"

namespace quorvelle::core {
namespace {

using testing::expect_cases;
using testing::From;

// The shortest form a profile is written in. display_name, bio and status_text stay as null, and
// the account test below cuts off the final brace to append members, so the text must end with
// exactly one `}`.
constexpr std::string_view kBare = R"({"account_id":"a1","username":"alice","display_name":null,"bio":null,"status_text":null})";
// Holds a value in each of the ten members, in written order, so it serves both as input and as
// the expected result of the reordered and array inputs.
constexpr std::string_view kFull =
    R"({"account_id":"a1","username":"alice","display_name":"Alice","bio":"Bio","status_text":"Là","badges":["early","dev"],"color":"#ff0000","link":"https://example.org","emoji":"🦊","effect":"snow"})";

TEST(PublicProfile, OmissionRulesAndArrayForm) {
  // Empty badges and a null color or link vanish from the output, while a null display_name
  // remains. Badges may be absent or empty but not null, unlike color, which accepts null. The
  // array limits are checked on both sides: four elements are too few, and the message then names
  // the full count of 10, while eleven are one too many. The unknown member `avatar` is skipped,
  // even though its value is an object.
  expect_cases<PublicProfile>({
      {R"({"username":"alice","account_id":"a1"})", kBare},
      {R"({"account_id":"a1","username":"alice","display_name":null,"badges":[],"color":null,"link":null})", kBare},
      {kFull, kFull},
      {R"({"effect":"snow","emoji":"🦊","link":"https://example.org","color":"#ff0000","badges":["early","dev"],"status_text":"Là","bio":"Bio","display_name":"Alice","username":"alice","account_id":"a1","avatar":{"id":1}})",
       kFull},
      {R"({"account_id":"a1","username":"alice","badges":["early"]})",
       R"({"account_id":"a1","username":"alice","display_name":null,"bio":null,"status_text":null,"badges":["early"]})"},
      {R"({"account_id":"a1","username":"alice","emoji":"🦊"})",
       R"({"account_id":"a1","username":"alice","display_name":null,"bio":null,"status_text":null,"emoji":"🦊"})"},
      // The array form may stop after the fifth position, or any later one.
      {R"(["a1","alice",null,null,null])", kBare},
      {R"(["a1","alice",null,null,null,[],null,null,"🦊"])",
       R"({"account_id":"a1","username":"alice","display_name":null,"bio":null,"status_text":null,"emoji":"🦊"})"},
      {R"(["a1","alice","Alice","Bio","Là",["early","dev"],"#ff0000","https://example.org","🦊","snow"])", kFull},
      {R"(["a1","alice",null,null])", "invalid length 4, expected struct PublicProfile with 10 elements"},
      {R"(["a1","alice",null,null,null,[],null,null,null,null,null])", "invalid length 11, expected fewer elements in array"},
      {R"({"account_id":"a1","username":"alice","badges":null})", "invalid type: null, expected a sequence"},
      {R"({"account_id":"a1","username":"alice","bio":5})", "invalid type: integer `5`, expected a string"},
      {"{}", "missing field `account_id`"},
      {R"({"account_id":"a1"})", "missing field `username`"},
  });
}

TEST(MyAccount, EmbeddedProfileDefaultsAndObjectOnly) {
  // Drops the closing brace of kBare and continues the same object, because the profile's members
  // sit beside the account's own instead of in a nested object. The last two members carry the
  // defaults expected when the input leaves them out: "everyone" and true.
  const std::string written = std::string(kBare.substr(0, kBare.size() - 1)) +
                              R"(,"created_at":1700000000,"totp_enabled":false,"message_policy":"everyone","discoverable":true})";
  // The defaults for message_policy and discoverable apply to absent members; an explicit null is
  // refused. created_at may be negative, as the row with -1 shows. The array row lists ten profile
  // values followed by four account values and is still refused, since this record is read from an
  // object alone.
  expect_cases<MyAccount>({
      {R"({"account_id":"a1","username":"alice","created_at":1700000000,"totp_enabled":false})", written},
      {R"({"totp_enabled":false,"avatar":{"blob":"x"},"created_at":1700000000,"username":"alice","account_id":"a1"})", written},
      {R"({"account_id":"a1","username":"alice","created_at":-1,"totp_enabled":true,"message_policy":"nobody","discoverable":false,"badges":["b"],"link":"l"})",
       R"({"account_id":"a1","username":"alice","display_name":null,"bio":null,"status_text":null,"badges":["b"],"link":"l","created_at":-1,"totp_enabled":true,"message_policy":"nobody","discoverable":false})"},
      {R"({"account_id":"a1","username":"alice","totp_enabled":false})", "missing field `created_at`"},
      {R"({"account_id":"a1","username":"alice","created_at":1})", "missing field `totp_enabled`"},
      // The account's own members are checked before the profile's.
      {R"({"username":"alice"})", "missing field `created_at`"},
      {R"({"username":"alice","created_at":1,"totp_enabled":true})", "missing field `account_id`"},
      {R"({"account_id":"a1","username":"alice","created_at":1,"totp_enabled":true,"message_policy":null})",
       "invalid type: null, expected a string"},
      {R"({"account_id":"a1","username":"alice","created_at":1,"totp_enabled":true,"discoverable":null})",
       "invalid type: null, expected a boolean"},
      {R"({"account_id":"a1","username":"alice","created_at":1,"totp_enabled":true,"badges":null})",
       "invalid type: null, expected a sequence"},
      {R"(["a1","alice",null,null,null,[],null,null,null,null,1,false,"everyone",true])",
       "invalid type: sequence, expected struct MyAccount"},
      {R"({"account_id":"a1","username":"alice","created_at":1,"totp_enabled":true,"username":"bob"})",
       "duplicate field `username`"},
  });
}

TEST(UpdateProfileRequest, OnlyGivenMembersInRecordOrder) {
  // A change request treats null like an absent member, so `{"bio":null}` becomes `{}`. An empty
  // string and false are real values and survive, which lets a caller clear a text or switch a
  // flag off. Members come out in record order whatever the input order was. An array may stop
  // early: `["alice",null,"bio"]` sets the first and third members, and an empty one gives `{}`.
  expect_cases<UpdateProfileRequest>(
      {
          {"{}", "{}"},
          {R"({"bio":null})", "{}"},
          {R"({"bio":""})", R"({"bio":""})"},
          {R"({"discoverable":false,"username":"alice","avatar":"x"})", R"({"username":"alice","discoverable":false})"},
          {R"({"effect":"keys","message_policy":"communities","display_name":"A","status_text":"s","emoji":"e","link":"l","color":"c"})",
           R"({"display_name":"A","status_text":"s","color":"c","link":"l","emoji":"e","effect":"keys","message_policy":"communities"})"},
          {R"({"bio":"a","bio":"b"})", R"({"bio":"b"})"},
          {"[]", "{}"},
          {R"(["alice",null,"bio"])", R"({"username":"alice","bio":"bio"})"},
          {R"({"discoverable":"true"})", "invalid type: string, expected a boolean"},
          {R"({"username":1})", "invalid type: integer `1`, expected a string"},
          {R"([null,null,null,null,null,null,null,null,null,null,null])", "invalid length 11, expected fewer elements in array"},
          {"null", "invalid type: null, expected struct UpdateProfileRequest"},
          {R"("alice")", "invalid type: string, expected struct UpdateProfileRequest"},
      },
      From::value);
}

TEST(AccountEvent, NullsWrittenAndArrayNeedsAllFour) {
  // device_name and platform may be left out of an object and are then written as null, but the
  // array form has to spell them out: three elements are refused. `at` takes negative integers but
  // not 1.0, because a number with a fraction part counts as floating point even when it is whole.
  expect_cases<AccountEvent>({
      {R"({"at":1700000000,"kind":"login"})", R"({"kind":"login","device_name":null,"platform":null,"at":1700000000})"},
      {R"({"kind":"device_removed","device_name":"Ordinateur Windows","platform":"windows","at":5,"ip":"x"})",
       R"({"kind":"device_removed","device_name":"Ordinateur Windows","platform":"windows","at":5})"},
      {R"(["login",null,null,-1])", R"({"kind":"login","device_name":null,"platform":null,"at":-1})"},
      {R"(["login",null,null])", "invalid length 3, expected struct AccountEvent with 4 elements"},
      {R"({"device_name":"x"})", "missing field `kind`"},
      {R"({"kind":"login"})", "missing field `at`"},
      {R"({"kind":"login","at":1.0})", "invalid type: floating point `1.0`, expected i64"},
  });
  // List elements follow the same reading rules as a single event, so array-form elements come
  // back as objects with their nulls written. An empty list stays `[]`.
  expect_cases<std::vector<AccountEvent>>({{"[]", "[]"}, {R"([["a",null,null,1],["b","d","p",2]])",
                                                          R"([{"kind":"a","device_name":null,"platform":null,"at":1},{"kind":"b","device_name":"d","platform":"p","at":2}])"}});
}

}  // namespace
}  // namespace quorvelle::core
