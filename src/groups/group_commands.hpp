#pragma once
// Group conversations: creating one, adding and removing members, roles, leaving, and the name
// and description. The name, description and image travel only inside the group's encryption,
// as a group-information message sent with `Core::send_content`; the service sees membership
// and roles alone, and decides who may change them.
#include <optional>
#include <string>
#include <vector>

#include "lib/bridge.hpp"
#include "lib/command_error.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/messaging/conversations.hpp"
#include "quorvelle/core/messaging/store.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::app {

class Bridge;
class Core;

namespace groups {

// The group information as read from the local store, and whether it came from the empty store
// that stands in while the secure store is sealed (then it is the default, not the group's).
struct GroupMetaRead {
  core::GroupMeta meta;
  bool sealed = false;
};
core::Task<CommandResult<GroupMetaRead>> read_group_meta(Core& core, Uuid conversation);

// Sends the whole information {name, description, avatar} to the conversation through the send
// path, which records it locally when this account may change it.
core::Task<CommandResult<void>> send_group_info(Core& core, Uuid conversation, core::GroupMeta meta);

// A new group with the named users (and this account's other devices), registered with the
// service, its name sent as the first message; the conversation's identifier.
core::Task<CommandResult<Uuid>> create_group(Core& core, std::string name, std::vector<std::string> members);
core::Task<CommandResult<void>> add_members(Core& core, Uuid id, std::vector<std::string> members);
// `account_id` is compared byte for byte with the members' identifiers.
core::Task<CommandResult<void>> remove_member(Core& core, Uuid id, std::string account_id);
core::Task<CommandResult<void>> set_role(Core& core, Uuid id, std::string account_id, core::GroupRole role);
// The MLS group stays in the state; the local conversation and its history go.
core::Task<CommandResult<void>> leave(Core& core, Uuid id);
core::Task<CommandResult<void>> update_info(Core& core, Uuid id, std::string name, std::optional<std::string> description);

// The image as the raw request body for the conversation of the header "x-conv"; an empty body
// removes it. The name and description stay.
core::Task<CommandResult<void>> set_group_image(Core& core, const Call& call);
// The image's bytes; empty when there is none or it cannot be fetched or opened.
core::Task<Outcome> group_image(Core& core, Uuid id);

void route_group_commands(Bridge& bridge);

}  // namespace groups
}  // namespace quorvelle::app
