/*
 * Checks how report requests, search filters and call signals are read from JSON, and what text
 * they produce when written again. The tables pass From::value to expect_cases, and in that mode a
 * repeated key takes its last value. Expected results are either normalised JSON or the full error
 * text, so a change to the wording of a message or to the order of checks shows up here.
 */
#include <gtest/gtest.h>

#include "quorvelle/core/records/arguments.hpp"
#include "quorvelle/core/records/reports.hpp"
#include "record_cases.hpp"

namespace quorvelle::core {
namespace {

using testing::expect_cases;
using testing::From;

TEST(ReportRequest, ReadFromTheArgumentAndSentUnchanged) {
  // Null details and evidence are left out of the result, but an empty details string is kept. The
  // target is written with its kind first and then the one identifier that belongs to that kind:
  // account_id for user and private_message, community_id for community, message_id for
  // channel_message. A message_id given with a user target is dropped. A community_id without
  // hyphens comes back in the hyphenated form. A reason can be a plain name or an object such as
  // `{"spam":null}`.
  expect_cases<ReportRequest>(
      {
          {R"({"target":{"kind":"user","account_id":"a1"},"reason":"spam","details":null,"evidence":null})",
           R"({"target":{"kind":"user","account_id":"a1"},"reason":"spam"})"},
          {R"({"reason":"harassment","target":{"account_id":"a1","kind":"private_message"},"details":"","evidence":"le message"})",
           R"({"target":{"kind":"private_message","account_id":"a1"},"reason":"harassment","details":"","evidence":"le message"})"},
          {R"({"target":{"kind":"user","account_id":"a1","message_id":"00000000-0000-4000-8000-000000000001"},"reason":{"spam":null},"x":1})",
           R"({"target":{"kind":"user","account_id":"a1"},"reason":"spam"})"},
          {R"({"target":{"kind":"community","community_id":"00000000000040008000000000000001"},"reason":"illegal"})",
           R"({"target":{"kind":"community","community_id":"00000000-0000-4000-8000-000000000001"},"reason":"illegal"})"},
          {R"({"target":["channel_message","00000000-0000-4000-8000-000000000001"],"reason":"child_safety","evidence":"x"})",
           R"({"target":{"kind":"channel_message","message_id":"00000000-0000-4000-8000-000000000001"},"reason":"child_safety","evidence":"x"})"},
          {R"([["user","a1"],"impersonation"])", R"({"target":{"kind":"user","account_id":"a1"},"reason":"impersonation"})"},
          {R"([["user","a1"],"other",null,"e"])", R"({"target":{"kind":"user","account_id":"a1"},"reason":"other","evidence":"e"})"},
          // A repeated key keeps its last value, also for the tag.
          {R"({"target":{"kind":"community","kind":"user","account_id":"a1"},"reason":"spam"})",
           R"({"target":{"kind":"user","account_id":"a1"},"reason":"spam"})"},
      },
      From::value);
  // Several rows pin which error wins. With `{"reason":"nope"}` the missing target is reported,
  // not the unknown reason. For array targets the length is counted after the tag, so `["user"]`
  // has length 0 and needs 1. The object form of a reason must hold a single name with a null
  // value; two names, or `{"spam":1}`, are refused as a map. An account_id such as "a1" passes as
  // plain text, while community_id "c1" must be a UUID and fails.
  expect_cases<ReportRequest>(
      {
          {R"({"reason":"spam"})", "missing field `target`"},
          {R"({"reason":"nope"})", "missing field `target`"},
          {R"({"target":{"kind":"user","account_id":"a1"}})", "missing field `reason`"},
          {R"({"target":{"kind":"user","account_id":"a1"},"reason":"Spam"})",
           "unknown variant `Spam`, expected one of `spam`, `harassment`, `illegal`, `child_safety`, `impersonation`, `other`"},
          {R"({"target":{"kind":"user","account_id":"a1"},"reason":{"spam":null,"other":null}})", "invalid type: map, expected enum ReportReason"},
          {R"({"target":{"kind":"user","account_id":"a1"},"reason":{"spam":1}})", "invalid type: map, expected enum ReportReason"},
          {R"({"target":{"kind":"user","account_id":"a1"},"reason":1})", "invalid type: integer `1`, expected enum ReportReason"},
          {R"({"target":{"kind":"private_message"},"reason":"spam"})", "missing field `account_id`"},
          {R"({"target":{"kind":"group","account_id":"a1"},"reason":"spam"})",
           "unknown variant `group`, expected one of `user`, `community`, `channel_message`, `private_message`"},
          {R"({"target":{"kind":1},"reason":"spam"})", "invalid type: integer `1`, expected variant identifier"},
          {R"({"target":{"account_id":"a1"},"reason":"spam"})", "missing field `kind`"},
          {R"({"target":"user","reason":"spam"})", "invalid type: string, expected internally tagged enum ReportTarget"},
          {R"({"target":{"kind":"community","community_id":"c1"},"reason":"spam"})", "invalid value: string, expected a UUID"},
          {R"({"target":["user"],"reason":"spam"})", "invalid length 0, expected struct variant ReportTarget::User with 1 element"},
          {R"({"target":["community"],"reason":"spam"})",
           "invalid length 0, expected struct variant ReportTarget::Community with 1 element"},
          {R"({"target":["channel_message"],"reason":"spam"})",
           "invalid length 0, expected struct variant ReportTarget::ChannelMessage with 1 element"},
          {R"({"target":["private_message"],"reason":"spam"})",
           "invalid length 0, expected struct variant ReportTarget::PrivateMessage with 1 element"},
          {R"([["user","a1"]])", "invalid length 1, expected struct ReportRequest with 4 elements"},
          {R"([["user","a1"],"spam",null,null,null])", "invalid length 5, expected fewer elements in array"},
          {"null", "invalid type: null, expected struct ReportRequest"},
      },
      From::value);
}

TEST(SearchFilter, EveryFieldOptional) {
  // The filter with nothing set. Unlike the optional members of ReportRequest, unset members here
  // are written as null, so `{}`, `[]` and this text itself lead to the same result.
  constexpr std::string_view none = R"({"conversation":null,"author":null,"kind":null,"from":null,"until":null})";
  // Array input may stop at any point up to five elements; `[null,"a1"]` sets the author and
  // leaves the rest null. Keys match by exact case, so `Kind` is ignored beside `kind`. The braces
  // around the conversation identifier disappear when it is written. Times are signed 64-bit
  // integers: 9223372036854775808 is one above the largest value and is refused as an invalid
  // value, whereas 1.5 is refused for its type.
  expect_cases<SearchFilter>(
      {
          {"{}", none},
          {R"({"conversation":null,"author":null,"kind":null,"from":null,"until":null})", none},
          {"[]", none},
          {R"({"until":1700086400,"from":1700000000,"kind":"sticker","author":"a1","conversation":"{00000000-0000-4000-8000-000000000001}","Kind":"x"})",
           R"({"conversation":"00000000-0000-4000-8000-000000000001","author":"a1","kind":"sticker","from":1700000000,"until":1700086400})"},
          {R"([null,"a1"])", R"({"conversation":null,"author":"a1","kind":null,"from":null,"until":null})"},
          {R"({"from":1,"from":-2})", R"({"conversation":null,"author":null,"kind":null,"from":-2,"until":null})"},
          {R"({"conversation":"conv-1"})", "invalid value: string, expected a UUID"},
          {R"({"conversation":1})", "invalid type: integer `1`, expected a UUID"},
          {R"({"from":1.5})", "invalid type: floating point `1.5`, expected i64"},
          {R"({"until":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
          {R"([null,null,null,null,null,null])", "invalid length 6, expected fewer elements in array"},
          {R"("image")", "invalid type: string, expected struct SearchFilter"},
      },
      From::value);
  // Absent or null, the argument means no filter.
  expect_cases<std::optional<SearchFilter>>({{"null", "null"}}, From::value);
}

TEST(CallSignal, NamesAndObjectForm) {
  // A signal is written as a bare string, even when it was read from the object form
  // `{"leave":null}`. Names are case-sensitive, and the error lists them in declared order, which
  // differs from the order of the rows. Null is refused, so a signal has no empty state.
  expect_cases<CallSignal>(
      {
          {R"("leave")", R"("leave")"},
          {R"({"leave":null})", R"("leave")"},
          {R"("join")", R"("join")"},
          {R"("decline")", R"("decline")"},
          {R"("end")", R"("end")"},
          {R"("Leave")", "unknown variant `Leave`, expected one of `join`, `decline`, `leave`, `end`"},
          {R"({"leave":null,"end":null})", "invalid type: map, expected enum CallSignal"},
          {"1", "invalid type: integer `1`, expected enum CallSignal"},
          {"null", "invalid type: null, expected enum CallSignal"},
      },
      From::value);
}

}  // namespace
}  // namespace quorvelle::core
