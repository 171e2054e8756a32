#pragma once
// Bodies sent when a community, channel, role or member changes, when an account is banned or
// blocked, and when an end-to-end encrypted group is created. Written only. A field either is
// written as null when absent or is left out when absent, as each record says.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

// Creation or change of a role; the commands never set `position`, so it goes as null.
struct RoleRequest {
  std::string name;
  std::optional<std::int32_t> color;
  std::int64_t permissions = 0;
  std::optional<std::int32_t> position;
};
QV_RECORD(RoleRequest,
          req("name", &Self::name),
          opt("color", &Self::color),
          req("permissions", &Self::permissions),
          opt("position", &Self::position))

// The complete set of a member's roles.
struct MemberRolesRequest {
  std::vector<Uuid> role_ids;
};
QV_RECORD(MemberRolesRequest, req("role_ids", &Self::role_ids))

// The account to ban from a community, or to block.
struct AccountIdRequest {
  std::string account_id;
};
QV_RECORD(AccountIdRequest, req("account_id", &Self::account_id))

struct CreateCommunityRequest {
  std::string name;
  std::optional<std::string> description;
  bool is_public = false;
};
QV_RECORD(CreateCommunityRequest,
          req("name", &Self::name),
          opt("description", &Self::description),
          req("is_public", &Self::is_public))

// Only the given fields are written. `icon` has three states: none (unchanged, left out), an
// empty inner value (remove the icon, written as null) or a blob identifier (set it).
struct UpdateCommunityRequest {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<bool> is_public;
  std::optional<std::optional<Uuid>> icon;
};
QV_RECORD(UpdateCommunityRequest,
          opt("name", &Self::name).omit_if_none(),
          opt("description", &Self::description).omit_if_none(),
          opt("is_public", &Self::is_public).omit_if_none(),
          opt("icon", &Self::icon).omit_if_none())

struct CreateChannelRequest {
  std::string name;
  std::optional<std::string> topic;
};
QV_RECORD(CreateChannelRequest, req("name", &Self::name), opt("topic", &Self::topic))

struct UpdateChannelRequest {
  std::optional<std::string> name;
  std::optional<std::string> topic;
  std::optional<std::int32_t> position;
};
QV_RECORD(UpdateChannelRequest,
          opt("name", &Self::name).omit_if_none(),
          opt("topic", &Self::topic).omit_if_none(),
          opt("position", &Self::position).omit_if_none())

// A new MLS group: the service stores only the digest of the delivery token. `welcome_devices`
// lists one device per claimed key package, in the key packages' order.
struct CreateGroupRequest {
  std::vector<std::string> member_account_ids;
  Bytes mls_group_id;
  Bytes delivery_token_hash;
  Bytes welcome;
  std::vector<Uuid> welcome_devices;
};
QV_RECORD(CreateGroupRequest,
          req("member_account_ids", &Self::member_account_ids),
          req("mls_group_id", &Self::mls_group_id),
          req("delivery_token_hash", &Self::delivery_token_hash),
          req("welcome", &Self::welcome),
          req("welcome_devices", &Self::welcome_devices))

}  // namespace quorvelle::core
