/*
 * Checks the personal settings: the changes that can be asked for, the stored settings with their
 * state, and the reply that carries them. Changes are read through From::value and selected by
 * their "op" member, and what they need is strict. Stored settings are lenient instead: absent
 * members take defaults, so "{}" and "[]" both read as empty settings. In both, null is accepted
 * only where a member can be none. The reply is built in code and checked only as written text.
 */
#include <gtest/gtest.h>

#include "quorvelle/core/records/personal.hpp"
#include "record_cases.hpp"

namespace quorvelle::core {
namespace {

using testing::expect_cases;
using testing::From;

// The written form of settings with nothing set: empty lists and maps are written out, not left
// out. The state tests embed it as their "data", so a new settings field has to be added here as
// well.
constexpr std::string_view kEmpty =
    R"({"pinned":[],"archived":[],"muted":{},"folders":[],"contacts":{},"quick_reactions":[],"styles":{}})";
constexpr std::string_view kC1 = "00000000-0000-4000-8000-000000000001";

TEST(Change, MembersReadFromTheArgument) {
  // Optional members that are absent are written as null, so a mute without "until" stays distinct
  // from one with until 0. A style is written with all five members even when given as {} or as a
  // shorter array: ["rose",null,"bip"] sets color and sound and leaves the rest null. Identifiers
  // are also accepted without hyphens or with an upper-case URN prefix, and come out in the one
  // lower-case hyphenated form.
  expect_cases<Change>(
      {
          {R"({"op":"pin","conversation":"00000000-0000-4000-8000-000000000001","on":true,"extra":[1]})",
           R"({"op":"pin","conversation":"00000000-0000-4000-8000-000000000001","on":true})"},
          {R"({"on":false,"conversation":"00000000000040008000000000000001","op":"archive"})",
           R"({"op":"archive","conversation":"00000000-0000-4000-8000-000000000001","on":false})"},
          {R"({"op":"mute","conversation":"00000000-0000-4000-8000-000000000001"})",
           R"({"op":"mute","conversation":"00000000-0000-4000-8000-000000000001","until":null})"},
          {R"(["mute","00000000-0000-4000-8000-000000000001",0])",
           R"({"op":"mute","conversation":"00000000-0000-4000-8000-000000000001","until":0})"},
          {R"({"op":"save_folder","name":"Travail","conversations":[]})", R"({"op":"save_folder","id":null,"name":"Travail","conversations":[]})"},
          {R"({"op":"delete_folder","id":"URN:UUID:00000000-0000-4000-8000-000000000001"})",
           R"({"op":"delete_folder","id":"00000000-0000-4000-8000-000000000001"})"},
          {R"({"op":"save_contact","account_id":"a1","username":"bob","note":""})",
           R"({"op":"save_contact","account_id":"a1","username":"bob","nickname":null,"note":""})"},
          {R"(["remove_contact","a1"])", R"({"op":"remove_contact","account_id":"a1"})"},
          {R"({"op":"quick_reactions","emojis":["👍","❤️"]})", R"({"op":"quick_reactions","emojis":["👍","❤️"]})"},
          {R"({"op":"style","conversation":"00000000-0000-4000-8000-000000000001","style":{}})",
           R"({"op":"style","conversation":"00000000-0000-4000-8000-000000000001","style":{"color":null,"background":null,"sound":null,"read_receipts":null,"typing":null}})"},
          {R"({"op":"style","conversation":"00000000-0000-4000-8000-000000000001","style":["rose",null,"bip"]})",
           R"({"op":"style","conversation":"00000000-0000-4000-8000-000000000001","style":{"color":"rose","background":null,"sound":"bip","read_receipts":null,"typing":null}})"},
          // The argument is already parsed: a repeated key keeps its last value, "op" included.
          {R"({"op":"archive","op":"pin","conversation":"00000000-0000-4000-8000-000000000001","on":true})",
           R"({"op":"pin","conversation":"00000000-0000-4000-8000-000000000001","on":true})"},
      },
      From::value);
  // Lengths are counted after the "op" element, so the four-element save_contact array is reported
  // as length 3. That variant needs all four positions in an array, although an object may omit
  // nickname and note. The nested style differs: a short array is filled up with null, and only a
  // sixth element is refused. Required members reject null as well as absence, as "name" shows.
  // Names of operations are case-sensitive, so "Pin" is unknown.
  expect_cases<Change>(
      {
          {R"({"op":"pin","conversation":"00000000-0000-4000-8000-000000000001"})", "missing field `on`"},
          {R"({"op":"mute","conversation":"00000000-0000-4000-8000-000000000001","until":1.5})",
           "invalid type: floating point `1.5`, expected i64"},
          {R"({"op":"save_folder","conversations":[]})", "missing field `name`"},
          {R"({"op":"save_folder","name":null,"conversations":[]})", "invalid type: null, expected a string"},
          {R"({"op":"save_contact","account_id":"a1"})", "missing field `username`"},
          {R"({"op":"Pin","conversation":"00000000-0000-4000-8000-000000000001","on":true})",
           "unknown variant `Pin`, expected one of `pin`, `archive`, `mute`, `save_folder`, `delete_folder`, `save_contact`, "
           "`remove_contact`, `quick_reactions`, `style`"},
          {R"({"conversation":"00000000-0000-4000-8000-000000000001","on":true})", "missing field `op`"},
          {R"(["save_contact","a1","bob",null])", "invalid length 3, expected struct variant Change::SaveContact with 4 elements"},
          {R"(["delete_folder"])", "invalid length 0, expected struct variant Change::DeleteFolder with 1 element"},
          {R"(["pin","00000000-0000-4000-8000-000000000001",true,1])", "invalid length 3, expected fewer elements in array"},
          {R"({"op":"style","conversation":"00000000-0000-4000-8000-000000000001","style":[null,null,null,null,null,null]})",
           "invalid length 6, expected fewer elements in array"},
          {R"({"op":"style","conversation":"00000000-0000-4000-8000-000000000001"})", "missing field `style`"},
          {R"({"op":"pin","conversation":"conv-1","on":true})", "invalid value: string, expected a UUID"},
          {R"("pin")", "invalid type: string, expected internally tagged enum Change"},
          {"null", "invalid type: null, expected internally tagged enum Change"},
      },
      From::value);
}

// Every top-level member may be absent, in an object or at the end of an array, but an explicit
// null is refused.
TEST(Personal, DefaultsAndWrittenForm) {
  // The pinned list holds ...02 before ...01 on purpose: lists keep the order they were given,
  // while maps are sorted by key. A mute value of 0 and a read_receipts of false are real values
  // here and must not turn into an absent entry or null.
  const std::string full =
      R"({"pinned":["00000000-0000-4000-8000-000000000002","00000000-0000-4000-8000-000000000001"],"archived":["00000000-0000-4000-8000-000000000003"],"muted":{"00000000-0000-4000-8000-000000000001":0,"00000000-0000-4000-8000-0000000000ff":1700000000},"folders":[{"id":"00000000-0000-4000-8000-000000000009","name":"Travail","conversations":["00000000-0000-4000-8000-000000000001"]}],"contacts":{"aaaa":{"username":"ann","nickname":null,"note":"collègue"},"bbbb":{"username":"bob","nickname":"B","note":null}},"quick_reactions":["👍"],"styles":{"00000000-0000-4000-8000-000000000001":{"color":"rose","background":null,"sound":null,"read_receipts":false,"typing":null}}})";
  // The array [[],[],{},[{}]] fills the first four members and leaves the other three at their
  // defaults. Its empty folder object becomes a folder with the nil identifier, an empty name and
  // no conversations. Eight elements are one more than there are members, so that array is refused
  // even though its first seven are good.
  expect_cases<Personal>({
      {"{}", kEmpty},
      {"[]", kEmpty},
      {full, full},
      // Maps come out in ascending key order, whatever order they were read in; identifiers in
      // any accepted form come out in their lower-case form.
      {R"({"styles":{"00000000000040008000000000000001":{"color":"rose","read_receipts":false}},"contacts":{"bbbb":{"username":"bob","nickname":"B"},"aaaa":{"note":"collègue","username":"ann"}},"muted":{"00000000-0000-4000-8000-0000000000FF":1700000000,"00000000-0000-4000-8000-000000000001":0},"folders":[{"id":"00000000-0000-4000-8000-000000000009","name":"Travail","conversations":["00000000-0000-4000-8000-000000000001"]}],"pinned":["00000000-0000-4000-8000-000000000002","00000000-0000-4000-8000-000000000001"],"archived":["00000000-0000-4000-8000-000000000003"],"quick_reactions":["👍"],"version":3})",
       full},
      {R"([[],[],{},[{}]])", R"({"pinned":[],"archived":[],"muted":{},"folders":[{"id":"00000000-0000-0000-0000-000000000000","name":"","conversations":[]}],"contacts":{},"quick_reactions":[],"styles":{}})"},
      // A map naming one key twice keeps the later entry; a field given twice is refused.
      {R"({"muted":{"00000000-0000-4000-8000-000000000001":5,"00000000-0000-4000-8000-000000000001":7},"contacts":{"a":{"username":"x"},"a":{"username":"y"}}})",
       R"({"pinned":[],"archived":[],"muted":{"00000000-0000-4000-8000-000000000001":7},"folders":[],"contacts":{"a":{"username":"y","nickname":null,"note":null}},"quick_reactions":[],"styles":{}})"},
      {R"({"contacts":{"a":{"username":"x","username":"y"}}})", "duplicate field `username`"},
      {R"({"pinned":null})", "invalid type: null, expected a sequence"},
      {R"({"muted":{"not-a-uuid":1}})", "invalid value: string, expected a UUID"},
      {R"({"muted":{"00000000-0000-4000-8000-000000000001":1.5}})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"contacts":{"a":{"username":null}}})", "invalid type: null, expected a string"},
      {R"({"pinned":[],"pinned":[]})", "duplicate field `pinned`"},
      {R"([[],[],{},[],{},[],{},1])", "invalid length 8, expected fewer elements in array"},
  });
  // A stored contact without a username reads as an empty name, whereas the save_contact change
  // refuses the same omission. Null is refused in both places, because the username is plain text
  // and not an optional one.
  expect_cases<Contact>({
      {"{}", R"({"username":"","nickname":null,"note":null})"},
      {R"({"username":null})", "invalid type: null, expected a string"},
      {R"(["bob","B"])", R"({"username":"bob","nickname":"B","note":null})"},
  });
  // An absent id falls back to the nil identifier, but null does not, so the two are not
  // interchangeable here.
  expect_cases<Folder>({
      {R"({"name":"Amis"})", R"({"id":"00000000-0000-0000-0000-000000000000","name":"Amis","conversations":[]})"},
      {R"({"id":null})", "invalid type: null, expected a UUID"},
  });
  // Four elements are enough, as the fifth member, typing, stays null. The switches have three
  // states, true, false and null, and text such as "yes" is not converted.
  expect_cases<ConversationStyle>({
      {R"([null,"nuit",null,true])", R"({"color":null,"background":"nuit","sound":null,"read_receipts":true,"typing":null})"},
      {R"({"typing":"yes"})", "invalid type: string, expected a boolean"},
  });
}

// Map keys are compared as parsed identifiers, not as text. Both spellings name one conversation,
// so the second entry replaces the first and the map holds one entry. If keys were kept as text,
// one conversation could be muted twice with different end times.
TEST(Personal, SameConversationInTwoFormsReadsOnce) {
  auto p = json::from_text<Personal>(
      R"({"muted":{"00000000-0000-4000-8000-000000000001":5,"00000000000040008000000000000001":5}})");
  // Stops the test here on a failed read, since the next line dereferences the result.
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->muted.size(), 1u);
}

TEST(PersonalState, DefaultsAndSignedVersion) {
  // The settings nest under "data", followed by the version and the dirty flag, whose defaults are
  // 0 and false.
  const std::string empty_state = "{\"data\":" + std::string(kEmpty) + ",\"version\":0,\"dirty\":false}";
  // Both ends of the signed 64-bit range are kept exactly, and one past the upper end is refused.
  // The array [{},9223372036854775807] stops before the flag, which therefore stays false. An
  // absent "data" gives empty settings, but null is refused with the name of the record expected
  // there.
  expect_cases<PersonalState>({
      {"{}", empty_state},
      {"[]", empty_state},
      {R"({"version":-9223372036854775808,"dirty":true})",
       "{\"data\":" + std::string(kEmpty) + ",\"version\":-9223372036854775808,\"dirty\":true}"},
      {R"([{},9223372036854775807])", "{\"data\":" + std::string(kEmpty) + ",\"version\":9223372036854775807,\"dirty\":false}"},
      {R"({"version":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"dirty":null})", "invalid type: null, expected a boolean"},
      {R"({"data":null})", "invalid type: null, expected struct Personal"},
  });
}

// The settings are written at the top level of the reply, not under a member of their own, and the
// two limits follow them in the same object. The test sets neither limit, so 50 and 30 are the
// defaults of a newly made reply and the expected text has to follow if they change.
TEST(PersonalReply, FlatSettingsThenLimits) {
  PersonalReply reply;
  reply.personal.quick_reactions = {"👍"};
  // The parse result is dereferenced without a check, so kC1 has to stay a valid identifier. The 0
  // stored here must be written as 0, as a muted conversation is marked by its key being in the
  // map.
  reply.personal.muted[*Uuid::parse(kC1)] = 0;
  EXPECT_EQ(json::to_text(reply),
            R"({"pinned":[],"archived":[],"muted":{"00000000-0000-4000-8000-000000000001":0},"folders":[],"contacts":{},"quick_reactions":["👍"],"styles":{},"max_pins":50,"max_folders":30})");
}

}  // namespace
}  // namespace quorvelle::core
