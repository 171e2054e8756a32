#pragma once
// What the service says about conversations: their records and members, the items waiting in
// the account's inbox, and the media tokens of calls.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/records/account.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

enum class MembershipState : std::uint8_t { active, request, declined };
QV_ENUM(MembershipState,
        {MembershipState::active, "active"},
        {MembershipState::request, "request"},
        {MembershipState::declined, "declined"})

enum class GroupRole : std::uint8_t { owner, admin, member };
QV_ENUM(GroupRole, {GroupRole::owner, "owner"}, {GroupRole::admin, "admin"}, {GroupRole::member, "member"})

// Reply of POST /v1/conversations and POST /v1/groups.
struct ConversationCreated {
  Uuid conversation_id;
};
QV_RECORD(ConversationCreated, req("conversation_id", &Self::conversation_id))

struct GroupMember {
  PublicProfile profile;
  GroupRole role = GroupRole::member;
  MembershipState state = MembershipState::active;
};
QV_RECORD(GroupMember, req("profile", &Self::profile), req("role", &Self::role), req("state", &Self::state))

// The role of the first member with exactly this account identifier.
std::optional<GroupRole> member_role(const std::vector<GroupMember>& members, std::string_view account_id);

// One element of GET /v1/conversations.
struct ConversationInfo {
  Uuid id;
  std::string kind;  // passed to the web interface as it is; only "group" means something here
  Bytes mls_group_id;
  std::int64_t epoch = 0;
  MembershipState my_state = MembershipState::active;
  GroupRole my_role = GroupRole::member;
  std::optional<PublicProfile> peer;
  std::optional<MembershipState> peer_state;
  std::vector<GroupMember> members;
  std::optional<Uuid> community_id;
  std::int64_t created_at = 0;

  bool is_group() const { return kind == "group"; }
};
QV_RECORD(ConversationInfo,
          req("id", &Self::id),
          req("kind", &Self::kind),
          req("mls_group_id", &Self::mls_group_id),
          req("epoch", &Self::epoch),
          req("my_state", &Self::my_state),
          def("my_role", &Self::my_role, GroupRole::member),
          opt("peer", &Self::peer),
          opt("peer_state", &Self::peer_state),
          def("members", &Self::members),
          opt("community_id", &Self::community_id),
          req("created_at", &Self::created_at))

// A welcome for a large group is far bigger than an ordinary byte field may be; it still has a
// bound, so that one reply cannot make the client decode without limit.
inline constexpr std::size_t kMaxInboxPayload = 8 * 1024 * 1024;

struct InboxItem {
  Uuid id;
  Uuid conversation_id;
  std::string kind;  // "welcome", "system", or a group message
  Bytes payload;
  std::int64_t created_at = 0;  // when the service accepted the item
};
QV_RECORD(InboxItem,
          req("id", &Self::id),
          req("conversation_id", &Self::conversation_id),
          req("kind", &Self::kind),
          req<json::Base64Url<(kMaxInboxPayload * 4 + 2) / 3>>("payload", &Self::payload),
          req("created_at", &Self::created_at))

// One fetched inbox reply. An item that does not read is dropped alone, so that it cannot stop
// every later synchronisation; when its id still reads, it is acknowledged with the rest so that
// the service stops sending it.
struct InboxBatch {
  std::vector<InboxItem> items;
  std::vector<Uuid> ack_ids;  // in reply order, the dropped items' ids included
  std::size_t dropped = 0;
};
// Fails only when the reply is not a JSON array.
[[nodiscard]] std::expected<InboxBatch, json::Error> read_inbox_reply(std::string_view body);

// Reply of POST /v1/conversations/{id}/call-token, handed to the web interface unchanged.
struct CallToken {
  std::string url;
  std::string token;
  std::string identity;
};
QV_RECORD(CallToken, req("url", &Self::url), req("token", &Self::token), req("identity", &Self::identity))

}  // namespace quorvelle::core
