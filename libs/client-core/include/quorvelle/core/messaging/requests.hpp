#pragma once
// The bodies the client sends to the service to start conversations, change groups, deliver
// sealed messages, acknowledge inbox items and ask for call tokens. Only ever written: every key
// is always present, an absent value as null.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/messaging/conversations.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

// POST /v1/conversations
struct StartConversationRequest {
  std::string peer_account_id;
  Bytes mls_group_id;
  Bytes delivery_token_hash;
  Bytes welcome;
  std::vector<Uuid> welcome_devices;  // in the order the key packages were claimed
};
QV_RECORD(StartConversationRequest,
          req("peer_account_id", &Self::peer_account_id),
          req("mls_group_id", &Self::mls_group_id),
          req("delivery_token_hash", &Self::delivery_token_hash),
          req("welcome", &Self::welcome),
          req("welcome_devices", &Self::welcome_devices))

namespace group_change {
struct None {};
QV_RECORD(None)
struct AddMembers {
  std::vector<std::string> account_ids;
};
QV_RECORD(AddMembers, req("account_ids", &Self::account_ids))
struct RemoveMember {
  std::string account_id;
};
QV_RECORD(RemoveMember, req("account_id", &Self::account_id))
struct AddMyDevices {};
QV_RECORD(AddMyDevices)
}  // namespace group_change

using GroupChange =
    std::variant<group_change::None, group_change::AddMembers, group_change::RemoveMember, group_change::AddMyDevices>;
namespace group_change {
QV_UNION(GroupChange, "type",
         alt<None>("none", "None"),
         alt<AddMembers>("add_members", "AddMembers"),
         alt<RemoveMember>("remove_member", "RemoveMember"),
         alt<AddMyDevices>("add_my_devices", "AddMyDevices"))
}  // namespace group_change

// POST /v1/conversations/{id}/commit
struct GroupCommit {
  GroupChange change;
  std::int64_t epoch = 0;  // the epoch the commit was made in
  Bytes commit;
  std::optional<Bytes> welcome;
  std::vector<Uuid> welcome_devices;
  Bytes delivery_token_hash;  // of the new epoch
};
QV_RECORD(GroupCommit,
          req("change", &Self::change),
          req("epoch", &Self::epoch),
          req("commit", &Self::commit),
          opt("welcome", &Self::welcome),
          req("welcome_devices", &Self::welcome_devices),
          req("delivery_token_hash", &Self::delivery_token_hash))

// PUT /v1/conversations/{id}/role
struct SetRoleRequest {
  std::string account_id;
  GroupRole role = GroupRole::member;
};
QV_RECORD(SetRoleRequest, req("account_id", &Self::account_id), req("role", &Self::role))

// POST /v1/deliver
struct DeliverRequest {
  Uuid conversation_id;
  Bytes delivery_token;  // in clear: the service holds only its digest
  Bytes payload;
  std::optional<std::uint64_t> ttl_secs;
};
QV_RECORD(DeliverRequest,
          req("conversation_id", &Self::conversation_id),
          req("delivery_token", &Self::delivery_token),
          req("payload", &Self::payload),
          opt("ttl_secs", &Self::ttl_secs))

// POST /v1/inbox/ack: every item of one fetched batch, in reply order, those that failed to open
// included.
struct InboxAck {
  std::vector<Uuid> ids;
};
QV_RECORD(InboxAck, req("ids", &Self::ids))

// POST /v1/conversations/{id}/call-token
struct CallTokenRequest {
  Uuid call_id;
};
QV_RECORD(CallTokenRequest, req("call_id", &Self::call_id))

}  // namespace quorvelle::core
