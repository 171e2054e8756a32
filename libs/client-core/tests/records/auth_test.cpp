/*
 * Covers the records exchanged while signing in, registering, recovering and managing a session.
 * Tokens and login outcomes are read and written back, request bodies are built in C++ and only
 * written, and server replies are read under both object and array forms. One stored session text
 * ties the first tests together: it is the expected result for the token cases and is embedded in
 * the login outcomes. Unlike a filter or a change request read with From::value, a repeated key in
 * a token or login record is an error here.
 */
#include <gtest/gtest.h>

#include "quorvelle/core/records/auth.hpp"
#include "record_cases.hpp"

namespace quorvelle::core {
namespace {

using testing::expect_cases;
using testing::outcome;

// The one form in which tokens are written: five members in record order, with a lower-case,
// hyphenated device_id. The account_id has the 32 characters that the refusal test requires.
constexpr std::string_view kStored =
    R"({"access_token":"at","access_expires_in":3600,"refresh_token":"rt","account_id":"abcdefghijklmnopqrstuvwxyz234567","device_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})";

TEST(SessionTokens, ReadsAndWritesOneForm) {
  const std::string stored(kStored);
  // UUIDs are accepted in upper case, without hyphens, in braces and with the `urn:uuid:` prefix,
  // and all of these are written back in one form. access_expires_in is unsigned 64-bit: the rows
  // cover both ends, 0 and 18446744073709551615, so the value must not pass through a signed or
  // floating type on its way.
  expect_cases<SessionTokens>({
      {kStored, kStored},
      // Another order, extra members, the bare and the upper-case identifier forms: stored
      // back with exactly the five members, in order.
      {R"({"x":[{"a":1}],"device_id":"67E55044-10B1-426F-9247-BB680E5FE0C8","account_id":"abcdefghijklmnopqrstuvwxyz234567","refresh_token":"rt","access_expires_in":3600,"access_token":"at"})",
       kStored},
      {R"({"access_token":"at","access_expires_in":3600,"refresh_token":"rt","account_id":"abcdefghijklmnopqrstuvwxyz234567","device_id":"67e5504410b1426f9247bb680e5fe0c8"})",
       kStored},
      {R"(["at",3600,"rt","abcdefghijklmnopqrstuvwxyz234567","{67e55044-10b1-426f-9247-bb680e5fe0c8}"])", kStored},
      {R"({"access_token":"at","access_expires_in":0,"refresh_token":"rt","account_id":"abcdefghijklmnopqrstuvwxyz234567","device_id":"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"})",
       R"({"access_token":"at","access_expires_in":0,"refresh_token":"rt","account_id":"abcdefghijklmnopqrstuvwxyz234567","device_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"},
      {R"(["at",18446744073709551615,"rt","abcdefghijklmnopqrstuvwxyz234567","67e55044-10b1-426f-9247-bb680e5fe0c8"])",
       R"({"access_token":"at","access_expires_in":18446744073709551615,"refresh_token":"rt","account_id":"abcdefghijklmnopqrstuvwxyz234567","device_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"},
  });
}

TEST(SessionTokens, Refusals) {
  // One message serves for wrong length and wrong characters alike, and it does not repeat the
  // refused text.
  const std::string bad_id_error = "invalid value: string, expected an account identifier of 32 characters a-z, 2-7";
  // Builds a token object in which the account_id is the sole variable part, so a failure can come
  // from nothing else. The id is inserted without JSON escaping; an id holding a quote or a
  // backslash would change the JSON itself.
  auto with_account = [](std::string_view id) {
    return R"({"access_token":"at","access_expires_in":1,"refresh_token":"rt","account_id":")" + std::string(id) +
           R"(","device_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})";
  };
  // The identifier names the account's local files: only 32 characters of a-z and 2-7 pass.
  for (std::string_view id : {"abcdefghijklmnopqrstuvwxyz23456", "abcdefghijklmnopqrstuvwxyz2345677",
                              "Abcdefghijklmnopqrstuvwxyz234567", "abcdefghijklmnopqrstuvwxyz234561",
                              "abcdefghijklmnopqrstuvwxyz234568", "../../../../etc/passwd/aaaaaaaaa", "",
                              "abcdefghijklmnopqrstuvwxyz23456\u00e9"}) {
    // The ids fail for different reasons: 31 characters, 33 characters, a capital letter, a digit
    // outside 2-7, or nothing at all. The path-like one is exactly 32 characters long, so it is
    // the character set that stops it. The last has 31 valid characters plus one accented letter,
    // which makes 32 characters but 33 bytes in UTF-8. Since they share one expected message, the
    // id is printed to tell which one failed.
    EXPECT_EQ(outcome<SessionTokens>(with_account(id)), bad_id_error) << id;
  }
  // Numbers must be written as integers: 36e2 equals 3600 but is read as floating point and
  // reported as `3600.0`. A negative integer is an invalid value, not an invalid type. An
  // account_id of the wrong type gets a shorter message than one with wrong characters.
  // `Access_token` is an unknown key, so the real one counts as missing. In the row with
  // access_token twice, the repetition is reported although four other members are absent.
  expect_cases<SessionTokens>({
      {R"(["at",3600,"rt","abcdefghijklmnopqrstuvwxyz234567"])",
       "invalid length 4, expected struct SessionTokens with 5 elements"},
      {R"(["at",3600,"rt","abcdefghijklmnopqrstuvwxyz234567","67e55044-10b1-426f-9247-bb680e5fe0c8",1])",
       "invalid length 6, expected fewer elements in array"},
      {R"(["at",-1,"rt","abcdefghijklmnopqrstuvwxyz234567","67e55044-10b1-426f-9247-bb680e5fe0c8"])",
       "invalid value: integer `-1`, expected u64"},
      {R"(["at",3600.0,"rt","abcdefghijklmnopqrstuvwxyz234567","67e55044-10b1-426f-9247-bb680e5fe0c8"])",
       "invalid type: floating point `3600.0`, expected u64"},
      {R"(["at",36e2,"rt","abcdefghijklmnopqrstuvwxyz234567","67e55044-10b1-426f-9247-bb680e5fe0c8"])",
       "invalid type: floating point `3600.0`, expected u64"},
      {R"([null,1,"rt","abcdefghijklmnopqrstuvwxyz234567","67e55044-10b1-426f-9247-bb680e5fe0c8"])",
       "invalid type: null, expected a string"},
      {R"(["at",1,"rt",7,"67e55044-10b1-426f-9247-bb680e5fe0c8"])",
       "invalid type: integer `7`, expected an account identifier"},
      {R"(["at",1,"rt","abcdefghijklmnopqrstuvwxyz234567","67e55044-10b1-426f-9247-bb680e5fe0c"])",
       "invalid value: string, expected a UUID"},
      // Missing members are reported in the order of the record.
      {R"({"device_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","refresh_token":"rt"})", "missing field `access_token`"},
      {R"({"access_token":"at","refresh_token":"rt"})", "missing field `access_expires_in`"},
      {R"({"Access_token":"at","access_expires_in":1,"refresh_token":"rt","account_id":"abcdefghijklmnopqrstuvwxyz234567","device_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
       "missing field `access_token`"},
      {R"({"access_token":"a","access_token":"b"})", "duplicate field `access_token`"},
      {R"("at")", "invalid type: string, expected struct SessionTokens"},
  });
}

TEST(LoginOutcome, TagAnywhereCaseSensitiveAndArrayForms) {
  const std::string session = std::string(kStored);
  // Wraps the stored session in an outer object, with room for text before and after it, so the
  // tag can stand on either side. The caller supplies the commas: `before` must end with one and
  // `after` must begin with one, and an empty argument adds nothing.
  auto authenticated = [&](std::string_view before, std::string_view after) {
    return "{" + std::string(before) + R"("session":)" + session + std::string(after) + "}";
  };
  // The status decides how the remaining members are read, yet it may come last in an object, so
  // the reader cannot depend on seeing it first. In the array form it must be the first element.
  // The result has the status in front either way, and unknown members such as `hint` are dropped.
  expect_cases<LoginOutcome>({
      {R"({"challenge_id":"c-1","status":"totp_required","hint":{"x":[1]}})", R"({"status":"totp_required","challenge_id":"c-1"})"},
      {R"(["totp_required","c-2"])", R"({"status":"totp_required","challenge_id":"c-2"})"},
      {authenticated(R"("status":"authenticated",)", ""), R"({"status":"authenticated","session":)" + session + "}"},
      {authenticated("", R"(,"status":"authenticated")"), R"({"status":"authenticated","session":)" + session + "}"},
      // The session inside may take its own array form.
      {R"(["authenticated",["at",3600,"rt","abcdefghijklmnopqrstuvwxyz234567","67e55044-10b1-426f-9247-bb680e5fe0c8"]])",
       R"({"status":"authenticated","session":)" + session + "}"},
  });
  // Lengths in array errors leave out the tag: `["totp_required","c","d"]` is reported as length
  // 2. An empty array has no tag at all, so it gives a missing status instead of a length error.
  // Status names are matched exactly, with the underscore and in lower case, and so are keys:
  // `challengeId` does not stand for `challenge_id`.
  expect_cases<LoginOutcome>({
      {R"({"status":"Authenticated"})", "unknown variant `Authenticated`, expected `authenticated` or `totp_required`"},
      {R"({"status":"totp-required","challenge_id":"c"})",
       "unknown variant `totp-required`, expected `authenticated` or `totp_required`"},
      {R"({"status":"authenticated"})", "missing field `session`"},
      {R"({"status":"totp_required","challengeId":"c"})", "missing field `challenge_id`"},
      {R"({"challenge_id":"c"})", "missing field `status`"},
      {"[]", "missing field `status`"},
      {R"(["totp_required"])", "invalid length 0, expected struct variant LoginOutcome::TotpRequired with 1 element"},
      {R"(["authenticated"])", "invalid length 0, expected struct variant LoginOutcome::Authenticated with 1 element"},
      {R"(["totp_required","c","d"])", "invalid length 2, expected fewer elements in array"},
      {R"({"status":"totp_required","challenge_id":"c","status":"authenticated"})", "duplicate field `status`"},
      {R"({"status":true})", "invalid type: boolean `true`, expected variant identifier"},
      {"null", "invalid type: null, expected internally tagged enum LoginOutcome"},
      // An error inside the session names the session's own record.
      {R"({"status":"authenticated","session":["at",1,"rt","abcdefghijklmnopqrstuvwxyz234567"]})",
       "invalid length 4, expected struct SessionTokens with 5 elements"},
      {R"({"status":"authenticated","session":"x"})", "invalid type: string, expected struct SessionTokens"},
  });
}

TEST(AuthBodies, WrittenWithEveryMemberInOrder) {
  const DeviceRegistration device{"Ordinateur Windows", "windows"};
  // The result of parse is dereferenced without a check, so the literal has to be a valid UUID.
  const Uuid id = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  // These three bytes encode to `-_8B`, which contains both characters that differ between
  // base64url and plain base64. Bits 111110 111111 111100 000001 give 62, 63, 60 and 1.
  const Bytes key{0xfb, 0xff, 0x01};
  // Pairs a written body with its expected text. The body is owned as a string because it is
  // produced on the spot; the expected text can be a view, since it refers to a literal that lasts
  // for the whole program.
  struct Written {
    std::string text;
    std::string_view expect;
  };
  // The bodies are built by position, so the order of the initialisers must follow the order of
  // the members. Bytes are written as base64url without padding: the single byte 9 gives `CQ`, and
  // an empty list gives an empty string. An unset device_id or totp_code is written as null, not
  // left out. Codes are strings, which keeps the leading zero of "042042". The refresh token is
  // written as its plain text even though it is held in a SecretString.
  const Written cases[] = {
      {json::to_text(RegisterStartRequest{"alice", key, {1, 2, 3}}),
       R"({"username":"alice","identity_public_key":"-_8B","registration_request":"AQID"})"},
      {json::to_text(RegisterFinishRequest{"alice", key, {9}, {}, device}),
       R"({"username":"alice","identity_public_key":"-_8B","identity_signature":"CQ","registration_upload":"","device":{"name":"Ordinateur Windows","platform":"windows"}})"},
      {json::to_text(LoginStartRequest{"alice", {1, 2, 3}}), R"({"identifier":"alice","credential_request":"AQID"})"},
      {json::to_text(LoginFinishRequest{"l-1", {1}, std::nullopt, device}),
       R"({"login_id":"l-1","credential_finalization":"AQ","device_id":null,"device":{"name":"Ordinateur Windows","platform":"windows"}})"},
      {json::to_text(LoginFinishRequest{"l-1", {1}, id, device}),
       R"({"login_id":"l-1","credential_finalization":"AQ","device_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","device":{"name":"Ordinateur Windows","platform":"windows"}})"},
      {json::to_text(LoginTotpRequest{"c-1", "123456"}), R"({"challenge_id":"c-1","code":"123456"})"},
      {json::to_text(RefreshRequest{SecretString("rt")}), R"({"refresh_token":"rt"})"},
      {json::to_text(RecoverStartRequest{"alice"}), R"({"identifier":"alice"})"},
      {json::to_text(RecoverPasswordRequest{"r-1", {1, 2, 3}, {4}}),
       R"({"recover_id":"r-1","identity_signature":"AQID","registration_request":"BA"})"},
      {json::to_text(RecoverFinishRequest{"r-1", {1, 2, 3}, device}),
       R"({"recover_id":"r-1","registration_upload":"AQID","device":{"name":"Ordinateur Windows","platform":"windows"}})"},
      {json::to_text(DeleteAccountRequest{"alice", std::nullopt}), R"({"confirm_username":"alice","totp_code":null})"},
      {json::to_text(DeleteAccountRequest{"alice", "042042"}), R"({"confirm_username":"alice","totp_code":"042042"})"},
      {json::to_text(TotpCodeRequest{"123456"}), R"({"code":"123456"})"},
      {json::to_text(LinkStartResponse{"AB12CD34"}), R"({"code":"AB12CD34"})"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all the bodies that differ.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expect);
}

TEST(AuthReplies, ReadRules) {
  // Padding is refused: `AQID=` fails where `AQID` passes. The long text has 65537 characters, and
  // since 65537 = 4 × 16384 + 1 it could not be valid base64url either. That the size message is
  // expected shows that length is checked before the content is judged.
  expect_cases<RegisterStartResponse>({
      {R"({"registration_response":"AQID","extra":null})", R"({"registration_response":"AQID"})"},
      {R"(["AQID"])", R"({"registration_response":"AQID"})"},
      {"[]", "invalid length 0, expected struct RegisterStartResponse with 1 element"},
      {R"({"registration_response":"AQID="})", "base64url invalide"},
      {R"({"registration_response":")" + std::string(65537, 'A') + R"("})", "donnée binaire trop longue"},
  });
  expect_cases<LoginStartResponse>({
      {R"({"credential_response":"AQ","login_id":"l"})", R"({"login_id":"l","credential_response":"AQ"})"},
      {R"(["l"])", "invalid length 1, expected struct LoginStartResponse with 2 elements"},
      {R"({"login_id":"l"})", "missing field `credential_response`"},
  });
  // A single base64url character carries six bits, less than one byte, so the challenge `A` cannot
  // be decoded and is refused.
  expect_cases<RecoverStartResponse>({
      {R"(["r","AQID"])", R"({"recover_id":"r","challenge":"AQID"})"},
      {R"(["r"])", "invalid length 1, expected struct RecoverStartResponse with 2 elements"},
      {R"({"recover_id":"r","challenge":"A"})", "base64url invalide"},
  });
  // The address is kept as plain text, with no change to its characters, and the secret is written
  // before it whatever the input order.
  expect_cases<TotpSetupResponse>({
      {R"({"otpauth_uri":"otpauth://totp/Q:alice?secret=JBSW","secret":"JBSW"})",
       R"({"secret":"JBSW","otpauth_uri":"otpauth://totp/Q:alice?secret=JBSW"})"},
      {R"(["JBSW"])", "invalid length 1, expected struct TotpSetupResponse with 2 elements"},
  });
  // An empty list of codes is valid and stays in the output, but null does not stand for an empty
  // list. A wrong element inside the list is reported by its own type, here an integer where a
  // string is expected.
  expect_cases<TotpEnableResponse>({
      {R"({"backup_codes":["a1","b2"]})", R"({"backup_codes":["a1","b2"]})"},
      {R"({"backup_codes":[]})", R"({"backup_codes":[]})"},
      {R"({"backup_codes":null})", "invalid type: null, expected a sequence"},
      {R"({"backup_codes":"a1"})", "invalid type: string, expected a sequence"},
      {R"({"backup_codes":[1]})", "invalid type: integer `1`, expected a string"},
      {"[]", "invalid length 0, expected struct TotpEnableResponse with 1 element"},
  });
}

}  // namespace
}  // namespace quorvelle::core
