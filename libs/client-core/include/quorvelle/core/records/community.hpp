#pragma once
// Communities as the service reports them (summary, detail with channels and roles, members,
// per-channel and per-member options) and the option changes the web interface sends. What
// arrives from the service reaches the web interface with the same keys, in record order, with
// null for every absent optional value.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/records/account.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

// Permission bits of a role and of the signed-in account in a community.
namespace permission {
inline constexpr std::int64_t VIEW_CHANNELS = 1;
inline constexpr std::int64_t SEND_MESSAGES = 2;
inline constexpr std::int64_t MANAGE_MESSAGES = 4;
inline constexpr std::int64_t CREATE_INVITES = 8;
inline constexpr std::int64_t KICK_MEMBERS = 16;
inline constexpr std::int64_t BAN_MEMBERS = 32;
inline constexpr std::int64_t MANAGE_CHANNELS = 64;
inline constexpr std::int64_t MANAGE_ROLES = 128;
inline constexpr std::int64_t MANAGE_COMMUNITY = 256;
inline constexpr std::int64_t ADMINISTRATOR = 512;
}  // namespace permission

// Administrators hold every permission; otherwise all bits of the permission must be granted.
constexpr bool has_permission(std::int64_t granted, std::int64_t wanted) {
  return (granted & permission::ADMINISTRATOR) != 0 || (granted & wanted) == wanted;
}

struct CommunitySummary {
  Uuid id;
  std::string name;
  std::optional<std::string> description;
  std::optional<Uuid> icon;
  bool is_public = false;
  std::int64_t member_count = 0;
  std::int64_t my_permissions = 0;
  bool is_owner = false;
};
QV_RECORD(CommunitySummary,
          req("id", &Self::id),
          req("name", &Self::name),
          opt("description", &Self::description),
          opt("icon", &Self::icon),
          req("is_public", &Self::is_public),
          req("member_count", &Self::member_count),
          req("my_permissions", &Self::my_permissions),
          req("is_owner", &Self::is_owner))

// A public channel keeps its messages on the service; a private one's travel end-to-end
// encrypted in its conversation.
enum class ChannelKind { text, private_ };
QV_ENUM(ChannelKind, {ChannelKind::text, "text"}, {ChannelKind::private_, "private"})

struct Channel {
  Uuid id;
  ChannelKind kind = ChannelKind::text;
  std::optional<std::string> name;
  std::optional<std::string> topic;
  std::int32_t position = 0;
  std::optional<Uuid> conversation_id;
};
QV_RECORD(Channel,
          req("id", &Self::id),
          req("kind", &Self::kind),
          opt("name", &Self::name),
          opt("topic", &Self::topic),
          req("position", &Self::position),
          opt("conversation_id", &Self::conversation_id))

// `color` is 0xRRGGBB.
struct CommunityRole {
  Uuid id;
  std::string name;
  std::optional<std::int32_t> color;
  std::int32_t position = 0;
  std::int64_t permissions = 0;
  bool is_default = false;
};
QV_RECORD(CommunityRole,
          req("id", &Self::id),
          req("name", &Self::name),
          opt("color", &Self::color),
          req("position", &Self::position),
          req("permissions", &Self::permissions),
          req("is_default", &Self::is_default))

// The summary's fields and the channels and roles in one flat object; object form only.
struct CommunityDetail {
  CommunitySummary summary;
  std::vector<Channel> channels;
  std::vector<CommunityRole> roles;
};
QV_RECORD(CommunityDetail, flat(&Self::summary), req("channels", &Self::channels), req("roles", &Self::roles))

struct CommunityMember {
  PublicProfile profile;
  std::vector<Uuid> role_ids;
  bool is_owner = false;
  std::int64_t joined_at = 0;
};
QV_RECORD(CommunityMember,
          req("profile", &Self::profile),
          req("role_ids", &Self::role_ids),
          req("is_owner", &Self::is_owner),
          req("joined_at", &Self::joined_at))

// `slow_mode` is the wait in seconds between two messages of one member, 0 for none.
struct ChannelOptions {
  Uuid id;
  std::optional<std::string> category;
  std::int32_t slow_mode = 0;
  bool read_only = false;
};
QV_RECORD(ChannelOptions,
          req("id", &Self::id),
          opt("category", &Self::category),
          req("slow_mode", &Self::slow_mode),
          req("read_only", &Self::read_only))

// The member is timed out while `muted_until` lies in the future.
struct MemberOptions {
  std::string account_id;
  std::optional<std::string> nickname;
  std::optional<std::int64_t> muted_until;
};
QV_RECORD(MemberOptions,
          req("account_id", &Self::account_id),
          opt("nickname", &Self::nickname),
          opt("muted_until", &Self::muted_until))

// The three option changes pass from the command's argument to the request body unchanged;
// only the fields given are written, and null is never written.
struct UpdateCommunityOptions {
  std::optional<std::string> rules;
  std::optional<std::string> welcome;
  std::optional<std::string> color;
};
QV_RECORD(UpdateCommunityOptions,
          def("rules", &Self::rules).omit_if_none(),
          def("welcome", &Self::welcome).omit_if_none(),
          def("color", &Self::color).omit_if_none())

struct UpdateChannelOptions {
  std::optional<std::string> category;
  std::optional<std::int32_t> slow_mode;
  std::optional<bool> read_only;
};
QV_RECORD(UpdateChannelOptions,
          def("category", &Self::category).omit_if_none(),
          def("slow_mode", &Self::slow_mode).omit_if_none(),
          def("read_only", &Self::read_only).omit_if_none())

// `timeout_secs` 0 lifts a running time-out.
struct UpdateMemberOptions {
  std::optional<std::string> nickname;
  std::optional<std::int64_t> timeout_secs;
};
QV_RECORD(UpdateMemberOptions,
          def("nickname", &Self::nickname).omit_if_none(),
          def("timeout_secs", &Self::timeout_secs).omit_if_none())

}  // namespace quorvelle::core
