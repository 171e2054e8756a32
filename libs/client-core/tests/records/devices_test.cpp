/*
 * Checks how device, key, directory and linking records are read from JSON and written back.
 * Tables passed to expect_cases pair an input with one expected text, which is either the JSON the
 * record writes or the message of the error that stopped the read. Inputs come both as objects,
 * with members in free order, and as arrays, where position decides the member. Request bodies are
 * built in code and compared with the text from json::to_text, so they are checked in the writing
 * direction only.
 */
#include <gtest/gtest.h>

#include "quorvelle/core/records/device_link.hpp"
#include "quorvelle/core/records/devices.hpp"
#include "record_cases.hpp"

namespace quorvelle::core {
namespace {

using testing::expect_cases;

// Already in written form, so the same text serves as input and as expected output. It is also
// embedded as an array element in the directory test, so changing it changes both tests.
constexpr std::string_view kDeviceKey =
    R"({"device_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","mls_signature_key":"AQID","certificate":"BAUG"})";

// Builds the object by pasting raw JSON. A non-empty middle must start with its own comma, because
// it lands right after identity_public_key, and devices must be a complete JSON value. For
// example, directory("", "null") ends in ,"devices":null} and directory("") ends in
// ,"devices":[]}.
std::string directory(std::string_view middle, std::string_view devices = "[]") {
  return R"({"account_id":"abcdefghijklmnopqrstuvwxyz234567","identity_public_key":"AQID")" + std::string(middle) +
         R"(,"devices":)" + std::string(devices) + "}";
}

TEST(DeviceInfo, ReadThenWrittenWithAllSixMembers) {
  // Member order here is the order of writing, which is also the order of positions in the array
  // form. The negative created_at shows that times are signed.
  const std::string written =
      R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Ordinateur Windows","platform":"windows","created_at":-5,"last_seen_at":1700000000,"current":true})";
  // The accepted inputs all lead to the same text: members are reordered, the unknown "model" is
  // dropped, and an identifier in upper case or without hyphens comes out in lower case with
  // hyphens. An array one element short is reported by its length, while an object names the
  // absent member.
  expect_cases<DeviceInfo>({
      {written, written},
      {R"({"current":true,"platform":"windows","last_seen_at":1700000000,"created_at":-5,"name":"Ordinateur Windows","id":"67E55044-10B1-426F-9247-BB680E5FE0C8","model":"x"})",
       written},
      {R"(["67e5504410b1426f9247bb680e5fe0c8","Ordinateur Windows","windows",-5,1700000000,true])", written},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","platform":"p","created_at":1,"last_seen_at":2})",
       "missing field `current`"},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","n","p",1,2])", "invalid length 5, expected struct DeviceInfo with 6 elements"},
      {R"({"id":"nope","name":"n","platform":"p","created_at":1,"last_seen_at":2,"current":false})",
       "invalid value: string, expected a UUID"},
  });
  // The same record given twice stays twice, as a list does not merge equal elements.
  expect_cases<std::vector<DeviceInfo>>({{"[]", "[]"}, {"[" + written + "," + written + "]", "[" + written + "," + written + "]"}});
}

TEST(KeyRecords, IntegerAndByteRules) {
  // 9223372036854775807 is the largest signed 64-bit value and is kept exactly, while one more is
  // refused. A whole number written as 5.0 is still a floating point value and is not converted,
  // and 1 does not count as true. Negative counts such as -3 are read without complaint.
  expect_cases<KeyStatus>({
      {R"({"key_packages":9223372036854775807,"device_certified":false,"signing_key":true})",
       R"({"signing_key":true,"device_certified":false,"key_packages":9223372036854775807})"},
      {R"([true,true,-3])", R"({"signing_key":true,"device_certified":true,"key_packages":-3})"},
      {R"({"signing_key":true,"device_certified":true,"key_packages":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"signing_key":true,"device_certified":true,"key_packages":5.0})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"signing_key":1,"device_certified":true,"key_packages":5})", "invalid type: integer `1`, expected a boolean"},
      {R"([true,true])", "invalid length 2, expected struct KeyStatus with 3 elements"},
  });
  expect_cases<KeyPackageCount>({
      {R"({"available":100})", R"({"available":100})"},
      {"[7]", R"({"available":7})"},
      {"[]", "invalid length 0, expected struct KeyPackageCount with 1 element"},
  });
  // The plus sign in "AQ+D" belongs to the standard base64 alphabet. The URL form uses - and _ in
  // place of + and /, so the text is refused.
  expect_cases<DeviceKey>({
      {kDeviceKey, kDeviceKey},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","AQID","BAUG"])", kDeviceKey},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","AQID"])", "invalid length 2, expected struct DeviceKey with 3 elements"},
      {R"({"device_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","mls_signature_key":"AQ+D","certificate":""})", "base64url invalide"},
  });
}

TEST(AccountDirectory, OptionalSigningKeyAndNestedDevices) {
  const std::string none = directory(R"(,"signing_public_key":null,"signing_signature":null)");
  // "BQ" and "Bg" are two characters each, which is one byte without padding.
  const std::string one = directory(R"(,"signing_public_key":"BQ","signing_signature":"Bg")", "[" + std::string(kDeviceKey) + "]");
  // Leaving out the signing members works only in the object form. In an array they must be given
  // as null to hold their positions, so four elements are too few. When several members are
  // absent, the error names the first one in record order: an object holding only devices is
  // reported for account_id, not for identity_public_key.
  expect_cases<AccountDirectory>({
      // Absent and null signing members read alike: both none, written as null.
      {directory(""), none},
      {none, none},
      {one, one},
      {R"(["abcdefghijklmnopqrstuvwxyz234567","AQID",null,null,[]])", none},
      {R"(["abcdefghijklmnopqrstuvwxyz234567","AQID",null,null])", "invalid length 4, expected struct AccountDirectory with 5 elements"},
      {R"({"account_id":"abcdefghijklmnopqrstuvwxyz234567","identity_public_key":"AQID"})", "missing field `devices`"},
      {R"({"devices":[]})", "missing field `account_id`"},
      {R"({"devices":[],"account_id":"a"})", "missing field `identity_public_key`"},
      {directory("", "null"), "invalid type: null, expected a sequence"},
      // One broken device fails the whole directory.
      {directory("", R"([{"device_id":"67e55044","mls_signature_key":"AQID","certificate":"BAUG"}])"),
       "invalid value: string, expected a UUID"},
      {directory("", R"([["67e55044-10b1-426f-9247-bb680e5fe0c8","AQID"]])"),
       "invalid length 2, expected struct DeviceKey with 3 elements"},
  });
}

TEST(ClaimResponse, NestedRecordsAndMissingOrder) {
  const std::string dir = directory(R"(,"signing_public_key":null,"signing_signature":null)");
  const std::string claimed = R"({"device_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","key_package":"AQID"})";
  const std::string full = R"({"directory":)" + dir + R"(,"key_packages":[)" + claimed + "]}";
  // The second input puts key_packages first and leaves the signing members out of its directory,
  // yet it must produce the same text as the first. Errors from nested records surface with the
  // inner record's own message, such as the UUID error of a device inside the directory.
  expect_cases<ClaimResponse>({
      {full, full},
      {R"({"key_packages":[["67e55044-10b1-426f-9247-bb680e5fe0c8","AQID"]],"directory":)" + directory("") + "}", full},
      {R"({"directory":)" + dir + "}", "missing field `key_packages`"},
      {R"({"x":1})", "missing field `directory`"},
      {R"({"directory":)" + dir + R"(,"key_packages":[{"device_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}]})",
       "missing field `key_package`"},
      {R"({"directory":)" + directory("", R"([{"device_id":"x","mls_signature_key":"","certificate":""}])") +
           R"(,"key_packages":[]})",
       "invalid value: string, expected a UUID"},
      {"[" + dir + "]", "invalid length 1, expected struct ClaimResponse with 2 elements"},
  });
  expect_cases<ClaimedKeyPackage>({{R"(["67e55044-10b1-426f-9247-bb680e5fe0c8"])",
                                    "invalid length 1, expected struct ClaimedKeyPackage with 2 elements"}});
}

TEST(KeyBodies, WrittenInOrder) {
  // The bytes 0xfb 0xff are chosen to reach the characters that differ from standard base64. Their
  // bits split into 111110, 111111 and 1111 padded to 111100, that is 62, 63 and 60, written as -
  // _ 8 with no trailing =.
  EXPECT_EQ(json::to_text(PublishSigningKeyRequest{{1, 2, 3}, {0xfb, 0xff}}),
            R"({"signing_public_key":"AQID","identity_signature":"-_8"})");
  EXPECT_EQ(json::to_text(PublishDeviceKeyRequest{{1}, {2}}), R"({"mls_signature_key":"AQ","certificate":"Ag"})");
  // An empty list is still written as [], so the member is present in the body even when there is
  // nothing to publish.
  EXPECT_EQ(json::to_text(PublishKeyPackagesRequest{}), R"({"key_packages":[]})");
  // The outer braces make the request, the next the list, and the inner ones each package. An
  // empty package keeps its place as "".
  EXPECT_EQ(json::to_text(PublishKeyPackagesRequest{{{1}, {}, {2, 3}}}), R"({"key_packages":["AQ","","AgM"]})");
  EXPECT_EQ(json::to_text(DeviceRegistration{"Ordinateur Windows", "windows"}),
            R"({"name":"Ordinateur Windows","platform":"windows"})");
}

TEST(DeviceLink, RequestsAndReplies) {
  EXPECT_EQ(json::to_text(LinkStartRequest{{1, 2, 3}}), R"({"public_key":"AQID"})");
  EXPECT_EQ(json::to_text(LinkApproveRequest{{0xfb, 0xff}}), R"({"sealed":"-_8"})");
  // The unknown ttl is ignored on reading and does not come back on writing.
  expect_cases<LinkStartResponse>({
      {R"({"code":"AB12CD34","ttl":60})", R"({"code":"AB12CD34"})"},
      {R"(["AB12CD34"])", R"({"code":"AB12CD34"})"},
      {"[]", "invalid length 0, expected struct LinkStartResponse with 1 element"},
      {"{}", "missing field `code`"},
  });
  const std::string info = R"({"public_key":"AQID","device_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","device_name":"Téléphone"})";
  // The identifier is accepted without hyphens and also in braces with upper-case digits. The
  // accented device name must pass through unchanged, not turned into escapes.
  expect_cases<LinkRequestInfo>({
      {info, info},
      {R"({"device_name":"Téléphone","device_id":"67e5504410b1426f9247bb680e5fe0c8","public_key":"AQID"})", info},
      {R"(["AQID","{67E55044-10B1-426F-9247-BB680E5FE0C8}","Téléphone"])", info},
      {R"({"public_key":"AQID","device_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})", "missing field `device_name`"},
      {R"(["AQID","67e55044-10b1-426f-9247-bb680e5fe0c8"])", "invalid length 2, expected struct LinkRequestInfo with 3 elements"},
  });
}

TEST(LinkResult, TaggedByStatus) {
  // The status selects the variant and may come after the members it governs, so "sealed" can
  // precede it. In the array form the status is the first element and is not counted in the
  // lengths reported: ["pending",1] has length 1 and ["approved"] has length 0. A pending object
  // ignores a sealed member, but a pending array refuses extra elements. Variant names are
  // case-sensitive. A single base64 character carries six bits, too few for a byte, so "A" is
  // refused.
  expect_cases<LinkResult>({
      {R"({"status":"pending","sealed":"AQID","eta":5})", R"({"status":"pending"})"},
      {R"(["pending"])", R"({"status":"pending"})"},
      {R"({"sealed":"AQID","status":"approved"})", R"({"status":"approved","sealed":"AQID"})"},
      {R"(["approved","AQID"])", R"({"status":"approved","sealed":"AQID"})"},
      {R"(["pending",1])", "invalid length 1, expected fewer elements in array"},
      {R"({"status":"approved"})", "missing field `sealed`"},
      {R"(["approved"])", "invalid length 0, expected struct variant LinkResult::Approved with 1 element"},
      {R"({"status":"Pending"})", "unknown variant `Pending`, expected `pending` or `approved`"},
      {R"({"status":"approved","sealed":"A"})", "base64url invalide"},
      {R"({"sealed":"AQID"})", "missing field `status`"},
      {R"("pending")", "invalid type: string, expected internally tagged enum LinkResult"},
  });
}

}  // namespace
}  // namespace quorvelle::core
