#pragma once
// Private channels: channels of a community whose messages the service cannot read. The device
// makes the MLS group with the chosen members' devices and the user's other devices, registers
// it under the community, and sends the channel's name as the group's first message; from then
// on the channel is a group conversation like any other.
#include <string>
#include <vector>

#include "lib/command_error.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::app {

class Bridge;
class Core;

namespace communities {

// The new conversation's identifier. The gate stays entered for the whole call, the first
// message included. The MLS-state lock is held from the claims to the service's answer; the new
// group is written to the state file before its registration is sent, and dropped again (memory
// and file) when the call ends before the registration or the service refuses it, so that no
// outcome, a stop included, leaves a registered channel this device cannot read.
core::Task<CommandResult<Uuid>> private_channel_create(Core& core, Uuid id, std::string name,
                                                       std::vector<std::string> members);

}  // namespace communities

void route_private_channel_commands(Bridge& bridge);

}  // namespace quorvelle::app
