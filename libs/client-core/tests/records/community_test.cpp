/*
 * Exercises the records for communities, channels, roles, members, options, messages and invites,
 * together with the permission check. Shared constants hold the expected text of a summary, a
 * channel, a role and a profile, and larger expected texts are assembled from them, so changing a
 * constant affects several tests. Records from the server are read and written back, changes given
 * as arguments are read with From::value, and request bodies are built in C++ and only written.
 * Much of the detail concerns absence: whether an unset member becomes null, is left out, or is an
 * error.
 */
#include <gtest/gtest.h>

#include "quorvelle/core/records/channels.hpp"
#include "quorvelle/core/records/community.hpp"
#include "quorvelle/core/records/community_requests.hpp"
#include "record_cases.hpp"

namespace quorvelle::core {
namespace {

using testing::expect_cases;
using testing::From;

// Expected text for a summary. The negative member_count shows that the number is carried as a
// signed value and is not checked for sense. The text must keep its outer braces, because the
// detail test strips one character from each end.
constexpr std::string_view kSummary =
    R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Club","description":null,"icon":null,"is_public":true,"member_count":-1,"my_permissions":513,"is_owner":false})";
// Uses the lowest signed 32-bit number as position, so the same constant also covers the lower end
// of that range.
constexpr std::string_view kChannel =
    R"({"id":"00000000-0000-4000-8000-000000000001","kind":"private","name":null,"topic":null,"position":-2147483648,"conversation_id":"00000000-0000-4000-8000-000000000002"})";
constexpr std::string_view kRole =
    R"({"id":"00000000-0000-4000-8000-000000000003","name":"Modo","color":16711680,"position":2,"permissions":3,"is_default":false})";
// A nested profile as written when only the identifier and username are known: three nulls stay,
// and the other optional members are left out.
constexpr std::string_view kProfile =
    R"({"account_id":"a1","username":"alice","display_name":null,"bio":null,"status_text":null})";

// Joins pieces of JSON in one pass and lets literals, views and strings be mixed. The views are
// read before the call returns, so temporary strings in the argument list are still alive.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s += p;
  return s;
}

TEST(CommunitySummary, ReadAndWrittenAgain) {
  // description and icon may be missing from an object and come back as null, but the array form
  // needs all eight positions. my_permissions has no default: leaving it out is an error, not a
  // summary without permissions. An icon is a UUID, so a file name like `icon.png` is refused.
  expect_cases<CommunitySummary>({
      {R"({"is_owner":false,"my_permissions":513,"member_count":-1,"is_public":true,"name":"Club","id":"67E55044-10B1-426F-9247-BB680E5FE0C8","banner":"x"})",
       kSummary},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","Club",null,null,true,-1,513,false])", kSummary},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","Club","Desc","00000000-0000-4000-8000-000000000009",false,0,0,true])",
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Club","description":"Desc","icon":"00000000-0000-4000-8000-000000000009","is_public":false,"member_count":0,"my_permissions":0,"is_owner":true})"},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","Club",null,null,true,-1,513])",
       "invalid length 7, expected struct CommunitySummary with 8 elements"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Club","is_public":true,"member_count":1,"is_owner":false})",
       "missing field `my_permissions`"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Club","is_public":true,"member_count":1.0,"my_permissions":1,"is_owner":false})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Club","icon":"icon.png","is_public":true,"member_count":1,"my_permissions":1,"is_owner":false})",
       "invalid value: string, expected a UUID"},
  });
}

TEST(CommunityDetail, FlatObjectWithChannelsAndRoles) {
  // Removes the outer braces, leaving the members ready to be placed inside another object.
  // Starting at 1 with a length of size - 2 skips the first character and the last.
  const std::string summary_fields(kSummary.substr(1, kSummary.size() - 2));
  // The summary's members come first, then channels and roles, all at one level of the object.
  const std::string written = cat({"{", summary_fields, R"(,"channels":[)", kChannel, R"(],"roles":[)", kRole, "]}"});
  // Because the layout is flat, a nested `summary` object is just an unknown member, and the
  // summary's `id` is then reported as missing. An array is refused even when its three parts are
  // well formed. An error in a listed channel, such as the kind `voice`, makes the whole detail
  // fail.
  expect_cases<CommunityDetail>({
      {written, written},
      {cat({R"({"roles":[)", kRole, "],", summary_fields, R"(,"channels":[)", kChannel, "]}"}), written},
      {cat({R"({"summary":)", kSummary, R"(,"channels":[],"roles":[]})"}), "missing field `id`"},
      // Its own members first, then the summary's.
      {R"({"name":"Club"})", "missing field `channels`"},
      {R"({"channels":[],"name":"Club"})", "missing field `roles`"},
      {cat({"[", kSummary, ",[],[]]"}), "invalid type: sequence, expected struct CommunityDetail"},
      {cat({"{", summary_fields, R"(,"channels":[{"id":"00000000-0000-4000-8000-000000000001","kind":"voice","position":0}],"roles":[]})"}),
       "unknown variant `voice`, expected `text` or `private`"},
  });
}

TEST(Channel, KindsNullsAndWidths) {
  // position must fit a signed 32-bit integer: 2147483647 is accepted, and 2147483648, one more,
  // is refused. The kind can be read from `{"text":null}` but is written as a plain name. name,
  // topic and conversation_id are written as null when unset.
  expect_cases<Channel>({
      {R"({"kind":"private","id":"00000000-0000-4000-8000-000000000001","position":-2147483648,"conversation_id":"00000000000040008000000000000002"})",
       kChannel},
      {R"({"id":"00000000-0000-4000-8000-000000000001","kind":{"text":null},"name":"général","topic":"t","position":2147483647,"conversation_id":null})",
       R"({"id":"00000000-0000-4000-8000-000000000001","kind":"text","name":"général","topic":"t","position":2147483647,"conversation_id":null})"},
      {R"({"id":"00000000-0000-4000-8000-000000000001","kind":"Text","position":0})",
       "unknown variant `Text`, expected `text` or `private`"},
      {R"({"id":"00000000-0000-4000-8000-000000000001","kind":{"text":1},"position":0})", "invalid type: map, expected enum ChannelKind"},
      {R"({"id":"00000000-0000-4000-8000-000000000001","kind":"text","position":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"(["00000000-0000-4000-8000-000000000001","text",null,null,1])", "invalid length 5, expected struct Channel with 6 elements"},
  });
}

TEST(RolesMembersAndOptions, ReadAndWrittenAgain) {
  // color is optional but is a signed 32-bit number when present, so 4294967295, which would fit
  // an unsigned field, is refused. The array form needs all six positions, even though color may
  // be null.
  expect_cases<CommunityRole>({
      {kRole, kRole},
      {R"({"id":"00000000-0000-4000-8000-000000000003","name":"Tous","position":0,"permissions":1,"is_default":true})",
       R"({"id":"00000000-0000-4000-8000-000000000003","name":"Tous","color":null,"position":0,"permissions":1,"is_default":true})"},
      {R"(["00000000-0000-4000-8000-000000000003","Tous",null,0,1])", "invalid length 5, expected struct CommunityRole with 6 elements"},
      {R"({"id":"00000000-0000-4000-8000-000000000003","name":"Tous","color":4294967295,"position":0,"permissions":1,"is_default":true})",
       "invalid value: integer `4294967295`, expected i32"},
  });
  // The profile is nested under its own key here, unlike in the community detail, where the
  // summary's members are merged into the outer object.
  const std::string member =
      cat({R"({"profile":)", kProfile, R"(,"role_ids":["00000000-0000-4000-8000-000000000003"],"is_owner":true,"joined_at":17})"});
  // The profile may be given in its short form and is filled out with nulls when written. role_ids
  // is required even if the member has no roles; an empty list says so. The error for a profile
  // without account_id comes through unchanged, with no mention of the member around it.
  expect_cases<CommunityMember>({
      {member, member},
      {R"([{"account_id":"a1","username":"alice"},["00000000000040008000000000000003"],true,17])", member},
      {cat({R"({"profile":)", kProfile, R"(,"is_owner":true,"joined_at":17})"}), "missing field `role_ids`"},
      {R"({"profile":{"username":"alice"},"role_ids":[],"is_owner":true,"joined_at":17})", "missing field `account_id`"},
      {R"([{"account_id":"a1","username":"alice"},[],true])", "invalid length 3, expected struct CommunityMember with 4 elements"},
  });
  // Only category may be missing from the object form. In an array its place must still be filled,
  // and the three elements given here are one short.
  expect_cases<ChannelOptions>({
      {R"({"id":"00000000-0000-4000-8000-000000000001","slow_mode":30,"read_only":true})",
       R"({"id":"00000000-0000-4000-8000-000000000001","category":null,"slow_mode":30,"read_only":true})"},
      {R"(["00000000-0000-4000-8000-000000000001","Annonces",0])", "invalid length 3, expected struct ChannelOptions with 4 elements"},
  });
  // account_id alone is enough in an object, and the other two members become null. As an array,
  // `["a1",null]` is refused, because the third position has to be present as well.
  expect_cases<MemberOptions>({
      {R"({"account_id":"a1"})", R"({"account_id":"a1","nickname":null,"muted_until":null})"},
      {R"(["a1","Al",1700000000])", R"({"account_id":"a1","nickname":"Al","muted_until":1700000000})"},
      {R"({"nickname":"Al"})", "missing field `account_id`"},
      {R"(["a1",null])", "invalid length 2, expected struct MemberOptions with 3 elements"},
  });
}

TEST(OptionChanges, ReadFromArgumentsAndWrittenWithoutNulls) {
  // Null and absent both mean no change, so null cannot be used to clear a text; an empty string
  // is kept and does that job. Arrays may stop early, and a null inside one skips its position:
  // `["r",null,"c"]` sets rules and color but not welcome.
  expect_cases<UpdateCommunityOptions>(
      {
          {"{}", "{}"},
          {R"({"rules":null,"welcome":"Bienvenue"})", R"({"welcome":"Bienvenue"})"},
          {R"({"rules":""})", R"({"rules":""})"},
          {R"({"rules":"a","rules":"b"})", R"({"rules":"b"})"},
          {R"({"color":"#112233","welcome":"w","rules":"r","x":1})", R"({"rules":"r","welcome":"w","color":"#112233"})"},
          {R"(["r"])", R"({"rules":"r"})"},
          {R"(["r",null,"c"])", R"({"rules":"r","color":"c"})"},
          {R"(["r","w","c","x"])", "invalid length 4, expected fewer elements in array"},
          {"null", "invalid type: null, expected struct UpdateCommunityOptions"},
      },
      From::value);
  // False is kept, because it is a change to make and not an absent value. slow_mode accepts -1:
  // reading checks the type and the 32-bit width, not whether the number is a sensible delay.
  expect_cases<UpdateChannelOptions>(
      {
          {R"({"read_only":false})", R"({"read_only":false})"},
          {R"({"category":"Jeux","slow_mode":-1,"read_only":true})", R"({"category":"Jeux","slow_mode":-1,"read_only":true})"},
          {R"({"slow_mode":2147483648})", "invalid value: integer `2147483648`, expected i32"},
          {R"({"slow_mode":5.0})", "invalid type: floating point `5.0`, expected i32"},
          {R"({"read_only":"false"})", "invalid type: string, expected a boolean"},
          {"5", "invalid type: integer `5`, expected struct UpdateChannelOptions"},
      },
      From::value);
  // A timeout of 0 is a given value and is written, whereas null is left out, so the two must not
  // be merged into one case.
  expect_cases<UpdateMemberOptions>(
      {
          {R"({"timeout_secs":0})", R"({"timeout_secs":0})"},
          {R"({"nickname":"Al","timeout_secs":null})", R"({"nickname":"Al"})"},
          {R"({"timeout_secs":60.5})", "invalid type: floating point `60.5`, expected i64"},
          {"[]", "{}"},
      },
      From::value);
  // Writes a default-built change directly, without reading it first, to show that the members
  // start out unset and not as false or 0.
  EXPECT_EQ(json::to_text(UpdateChannelOptions{}), "{}");
}

// Permissions are bits in one number, and the check takes the bits held first and the bits wanted
// second.
TEST(Permissions, AdministratorGrantsEverything) {
  using namespace permission;
  EXPECT_TRUE(has_permission(VIEW_CHANNELS | SEND_MESSAGES, SEND_MESSAGES));
  EXPECT_FALSE(has_permission(VIEW_CHANNELS, SEND_MESSAGES));
  // Holding one of two wanted bits is not enough; the check asks for both together.
  EXPECT_FALSE(has_permission(KICK_MEMBERS, KICK_MEMBERS | BAN_MEMBERS));
  // The administrator bit satisfies a request for rights whose own bits are not set, so code that
  // tests single bits by hand would give a different answer.
  EXPECT_TRUE(has_permission(ADMINISTRATOR, MANAGE_COMMUNITY | MANAGE_ROLES));
  // Asking for nothing succeeds even for someone who holds nothing.
  EXPECT_TRUE(has_permission(0, 0));
}

TEST(CommunityBodies, NullOrLeftOut) {
  const Uuid role = *Uuid::parse("00000000-0000-4000-8000-000000000003");
  // Given in braces and with a capital A, so the icon case below also shows that identifiers are
  // written without braces and in lower case.
  const Uuid blob = *Uuid::parse("{00000000-0000-4000-8000-00000000000A}");
  // Keeps the produced text alive as an owned string for the comparison loop, while the expected
  // text is a view of a literal.
  struct Written {
    std::string text;
    std::string_view expect;
  };
  // Creation bodies write unset members as null, while update bodies leave them out, since there
  // null would be a value. The community icon needs three states, held by an optional inside an
  // optional: std::nullopt leaves the member out, an empty std::optional<Uuid> writes null, and a
  // filled one writes the identifier. Repeated role ids are written as given, without removing the
  // duplicate. `Bytes(32, 0)` with parentheses means 32 zero bytes; 256 bits at six per character
  // make 43 letters without padding.
  const Written cases[] = {
      {json::to_text(RoleRequest{"Modo", std::nullopt, 7, std::nullopt}),
       R"({"name":"Modo","color":null,"permissions":7,"position":null})"},
      {json::to_text(RoleRequest{"Modo", 255, 7, std::nullopt}), R"({"name":"Modo","color":255,"permissions":7,"position":null})"},
      {json::to_text(MemberRolesRequest{{role, role}}),
       R"({"role_ids":["00000000-0000-4000-8000-000000000003","00000000-0000-4000-8000-000000000003"]})"},
      {json::to_text(MemberRolesRequest{}), R"({"role_ids":[]})"},
      {json::to_text(AccountIdRequest{"a1"}), R"({"account_id":"a1"})"},
      {json::to_text(CreateCommunityRequest{"Club", std::nullopt, true}), R"({"name":"Club","description":null,"is_public":true})"},
      {json::to_text(UpdateCommunityRequest{}), "{}"},
      {json::to_text(UpdateCommunityRequest{"Club", std::nullopt, std::nullopt, std::nullopt}), R"({"name":"Club"})"},
      {json::to_text(UpdateCommunityRequest{std::nullopt, "", false, std::nullopt}), R"({"description":"","is_public":false})"},
      {json::to_text(UpdateCommunityRequest{std::nullopt, std::nullopt, std::nullopt, std::optional<Uuid>()}), R"({"icon":null})"},
      {json::to_text(UpdateCommunityRequest{std::nullopt, std::nullopt, std::nullopt, std::optional<Uuid>(blob)}),
       R"({"icon":"00000000-0000-4000-8000-00000000000a"})"},
      {json::to_text(CreateChannelRequest{"général", std::nullopt}), R"({"name":"général","topic":null})"},
      {json::to_text(UpdateChannelRequest{"a", "b", std::nullopt}), R"({"name":"a","topic":"b"})"},
      {json::to_text(UpdateChannelRequest{}), "{}"},
      {json::to_text(CreateGroupRequest{{"a1", "b2"}, {0xfb, 0xff}, Bytes(32, 0), {1, 2, 3}, {role}}),
       R"({"member_account_ids":["a1","b2"],"mls_group_id":"-_8","delivery_token_hash":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","welcome":"AQID","welcome_devices":["00000000-0000-4000-8000-000000000003"]})"},
      {json::to_text(PostChannelMessageRequest{"salut", std::nullopt}), R"({"body":"salut","reply_to":null})"},
      {json::to_text(PostChannelMessageRequest{"salut", role}),
       R"({"body":"salut","reply_to":"00000000-0000-4000-8000-000000000003"})"},
      {json::to_text(EditChannelMessageRequest{"corrigé"}), R"({"body":"corrigé"})"},
      {json::to_text(CreateInviteRequest{}), R"({"max_uses":null,"expires_in":null})"},
      {json::to_text(CreateInviteRequest{10, 3600}), R"({"max_uses":10,"expires_in":3600})"},
  };
  // A mismatch does not stop the loop, so the remaining bodies are still compared.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expect);
}

TEST(CommunityOptions, ReadAndWrittenAgain) {
  // The nested channel and member entries show their unset members as null, just as they would
  // when written alone.
  const std::string written =
      R"({"rules":null,"welcome":null,"color":null,"channels":[{"id":"00000000-0000-4000-8000-000000000001","category":null,"slow_mode":0,"read_only":false}],"members":[{"account_id":"a1","nickname":null,"muted_until":null}]})";
  // A member entry in array form may sit inside an outer object, since the form is chosen
  // separately at each level. The two lists are required and cannot be null, while rules, welcome
  // and color may be missing. When the whole record is an array, all five positions are needed.
  expect_cases<CommunityOptions>({
      {R"({"members":[["a1",null,null]],"channels":[{"id":"00000000-0000-4000-8000-000000000001","slow_mode":0,"read_only":false}]})",
       written},
      {R"([null,null,null,[],[]])", R"({"rules":null,"welcome":null,"color":null,"channels":[],"members":[]})"},
      {R"({"rules":"r","members":[]})", "missing field `channels`"},
      {R"({"rules":"r","channels":[]})", "missing field `members`"},
      {R"({"channels":null,"members":[]})", "invalid type: null, expected a sequence"},
      {R"([null,null,null,[]])", "invalid length 4, expected struct CommunityOptions with 5 elements"},
  });
}

TEST(ChannelMessages, AuthorReactionsAndCreated) {
  // Without an author the message still has the member, written as null, and the empty reaction
  // list stays in place too.
  const std::string bare =
      R"({"id":"00000000-0000-4000-8000-000000000005","author":null,"body":"salut","reply_to":null,"created_at":1,"edited":false,"deleted":false,"reactions":[]})";
  // The array row nests three forms: a profile object, plain values and a reaction given as an
  // array, and the result is written as objects throughout. edited, deleted and reactions have no
  // defaults, so leaving out edited or reactions is an error and does not count as false or an
  // empty list. An author may be null or absent, but one that is given must be a complete profile.
  expect_cases<ChannelMessage>({
      {R"({"id":"00000000-0000-4000-8000-000000000005","body":"salut","created_at":1,"edited":false,"deleted":false,"reactions":[]})", bare},
      {R"(["00000000-0000-4000-8000-000000000005",{"account_id":"a1","username":"alice"},"salut","00000000-0000-4000-8000-000000000006",1,true,false,[["👍",-1,true]]])",
       cat({R"({"id":"00000000-0000-4000-8000-000000000005","author":)", kProfile,
            R"(,"body":"salut","reply_to":"00000000-0000-4000-8000-000000000006","created_at":1,"edited":true,"deleted":false,"reactions":[{"emoji":"👍","count":-1,"mine":true}]})"})},
      {R"({"id":"00000000-0000-4000-8000-000000000005","body":"salut","created_at":1,"deleted":false,"reactions":[]})",
       "missing field `edited`"},
      {R"({"id":"00000000-0000-4000-8000-000000000005","body":"salut","created_at":1,"edited":false,"deleted":false})",
       "missing field `reactions`"},
      {R"({"id":"00000000-0000-4000-8000-000000000005","author":{"username":"x"},"body":"b","created_at":1,"edited":false,"deleted":false,"reactions":[]})",
       "missing field `account_id`"},
      {R"(["00000000-0000-4000-8000-000000000005",null,"salut",null,1,false,false])",
       "invalid length 7, expected struct ChannelMessage with 8 elements"},
  });
  expect_cases<Reaction>({
      {R"({"emoji":"👍","count":1.0,"mine":false})", "invalid type: floating point `1.0`, expected i64"},
      {R"(["👍",2])", "invalid length 2, expected struct Reaction with 3 elements"},
  });
  // Here a short array is allowed: one element is enough, and conversation_id becomes null. This
  // differs from records such as Reaction or Invite, whose arrays must be full length. The message
  // for an empty array still names two elements.
  expect_cases<ChannelCreated>({
      {R"(["00000000-0000-4000-8000-000000000001"])", R"({"channel_id":"00000000-0000-4000-8000-000000000001","conversation_id":null})"},
      {R"({"channel_id":"00000000-0000-4000-8000-000000000001"})",
       R"({"channel_id":"00000000-0000-4000-8000-000000000001","conversation_id":null})"},
      {R"(["00000000-0000-4000-8000-000000000001","00000000-0000-4000-8000-000000000002"])",
       R"({"channel_id":"00000000-0000-4000-8000-000000000001","conversation_id":"00000000-0000-4000-8000-000000000002"})"},
      {"[]", "invalid length 0, expected struct ChannelCreated with 2 elements"},
  });
}

TEST(Invites, ReadAndWrittenAgain) {
  // max_uses and expires_at may be null or missing, which is kept apart from 0. uses is a signed
  // 32-bit number, so 2147483648 is one too many. The array form needs its fourth element even
  // though expires_at can be absent from an object.
  expect_cases<Invite>({
      {R"({"code":"AbC123","uses":0,"max_uses":null})", R"({"code":"AbC123","uses":0,"max_uses":null,"expires_at":null})"},
      {R"(["AbC123",3,10,1700000000])", R"({"code":"AbC123","uses":3,"max_uses":10,"expires_at":1700000000})"},
      {R"({"code":"AbC123","uses":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"(["AbC123",3,10])", "invalid length 3, expected struct Invite with 4 elements"},
  });
  // The input members are in reverse order and come back in record order with description and icon
  // added as null. member_count and already_member are both required, so a preview cannot silently
  // show zero members or a visitor who has not joined.
  expect_cases<InvitePreview>({
      {R"({"already_member":false,"member_count":12,"name":"Club","community_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
       R"({"community_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Club","description":null,"icon":null,"member_count":12,"already_member":false})"},
      {R"({"community_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Club","already_member":false})", "missing field `member_count`"},
      {R"({"community_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Club","member_count":1})", "missing field `already_member`"},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","Club",null,null,1])", "invalid length 5, expected struct InvitePreview with 6 elements"},
  });
  // One bad element fails the whole list: the first invite is valid, but the second lacks `uses`,
  // and the result is that error with no partial list. The elements of one list may use different
  // forms.
  expect_cases<std::vector<Invite>>({{"[]", "[]"}, {R"([["a",1,null,null],{"code":"b"}])", "missing field `uses`"}});
}

}  // namespace
}  // namespace quorvelle::core
