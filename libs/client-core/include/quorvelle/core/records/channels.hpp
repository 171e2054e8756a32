#pragma once
// A community's settings, the messages of its public channels with their reactions, channel
// creation results and invites. What the service sends within the JSON types is passed on as
// it is: no lengths, ranges or consistency between fields are checked here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/records/account.hpp"
#include "quorvelle/core/records/community.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

struct CommunityOptions {
  std::optional<std::string> rules;
  std::optional<std::string> welcome;
  std::optional<std::string> color;
  std::vector<ChannelOptions> channels;
  std::vector<MemberOptions> members;
};
QV_RECORD(CommunityOptions,
          opt("rules", &Self::rules),
          opt("welcome", &Self::welcome),
          opt("color", &Self::color),
          req("channels", &Self::channels),
          req("members", &Self::members))

// A public channel has no conversation; the array form may stop after the channel.
struct ChannelCreated {
  Uuid channel_id;
  std::optional<Uuid> conversation_id;
};
QV_RECORD(ChannelCreated, req("channel_id", &Self::channel_id), def("conversation_id", &Self::conversation_id))

// One emoji on a channel message, counted over all accounts.
struct Reaction {
  std::string emoji;
  std::int64_t count = 0;
  bool mine = false;
};
QV_RECORD(Reaction, req("emoji", &Self::emoji), req("count", &Self::count), req("mine", &Self::mine))

struct ChannelMessage {
  Uuid id;
  std::optional<PublicProfile> author;
  std::string body;
  std::optional<Uuid> reply_to;
  std::int64_t created_at = 0;
  bool edited = false;
  bool deleted = false;
  std::vector<Reaction> reactions;
};
QV_RECORD(ChannelMessage,
          req("id", &Self::id),
          opt("author", &Self::author),
          req("body", &Self::body),
          opt("reply_to", &Self::reply_to),
          req("created_at", &Self::created_at),
          req("edited", &Self::edited),
          req("deleted", &Self::deleted),
          req("reactions", &Self::reactions))

struct PostChannelMessageRequest {
  std::string body;
  std::optional<Uuid> reply_to;
};
QV_RECORD(PostChannelMessageRequest, req("body", &Self::body), opt("reply_to", &Self::reply_to))

struct EditChannelMessageRequest {
  std::string body;
};
QV_RECORD(EditChannelMessageRequest, req("body", &Self::body))

// Null for either value sets no limit; both come unchanged from the command's arguments.
struct CreateInviteRequest {
  std::optional<std::int32_t> max_uses;
  std::optional<std::int64_t> expires_in;
};
QV_RECORD(CreateInviteRequest, opt("max_uses", &Self::max_uses), opt("expires_in", &Self::expires_in))

struct Invite {
  std::string code;
  std::int32_t uses = 0;
  std::optional<std::int32_t> max_uses;
  std::optional<std::int64_t> expires_at;
};
QV_RECORD(Invite,
          req("code", &Self::code),
          req("uses", &Self::uses),
          opt("max_uses", &Self::max_uses),
          opt("expires_at", &Self::expires_at))

// What an invite code or the search of public communities shows before joining.
struct InvitePreview {
  Uuid community_id;
  std::string name;
  std::optional<std::string> description;
  std::optional<Uuid> icon;
  std::int64_t member_count = 0;
  bool already_member = false;
};
QV_RECORD(InvitePreview,
          req("community_id", &Self::community_id),
          req("name", &Self::name),
          opt("description", &Self::description),
          opt("icon", &Self::icon),
          req("member_count", &Self::member_count),
          req("already_member", &Self::already_member))

}  // namespace quorvelle::core
