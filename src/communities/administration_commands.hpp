#pragma once
// Running a community on the command bridge: its icon, its and its channels' options, channel
// pins, invites, members, kicks, bans, member options and roles. Each command is the community
// frame around one request (the icon change: an upload and the change, under one admission).
// The service holds all of it and checks every permission; nothing is kept on the device.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/bridge.hpp"
#include "lib/command_error.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/records/channels.hpp"
#include "quorvelle/core/records/community.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::app {

class Core;

namespace communities {

// The header "x-community" and the raw body are checked before admission; a non-empty body is
// uploaded as a public blob and set as the icon, an empty one removes the icon.
core::Task<CommandResult<core::CommunitySummary>> community_set_icon(Core& core, const Call& call);
// The icon's bytes; empty on any failure of the request (a refused admission stays an error).
core::Task<Outcome> community_icon(Core& core, Uuid blob);

core::Task<CommandResult<core::CommunityOptions>> community_options(Core& core, Uuid id);
core::Task<CommandResult<void>> community_options_update(Core& core, Uuid id, core::UpdateCommunityOptions options);
core::Task<CommandResult<void>> channel_options_update(Core& core, Uuid id, Uuid channel,
                                                       core::UpdateChannelOptions options);

core::Task<CommandResult<void>> channel_pin(Core& core, Uuid channel, Uuid message, bool on);
core::Task<CommandResult<std::vector<Uuid>>> channel_pins(Core& core, Uuid channel);

core::Task<CommandResult<core::Invite>> invite_create(Core& core, Uuid id, std::optional<std::int32_t> max_uses,
                                                      std::optional<std::int64_t> expires_in);
core::Task<CommandResult<std::vector<core::Invite>>> invites_list(Core& core, Uuid id);
// The code as given, unreduced.
core::Task<CommandResult<void>> invite_revoke(Core& core, Uuid id, std::string code);
// A typed or pasted code, reduced to its letters and digits after admission.
core::Task<CommandResult<core::InvitePreview>> invite_preview(Core& core, std::string code);
core::Task<CommandResult<core::CommunitySummary>> invite_join(Core& core, std::string code);

core::Task<CommandResult<std::vector<core::CommunityMember>>> community_members(Core& core, Uuid id);
core::Task<CommandResult<void>> community_kick(Core& core, Uuid id, std::string account_id);
core::Task<CommandResult<void>> community_ban(Core& core, Uuid id, std::string account_id);
core::Task<CommandResult<void>> community_unban(Core& core, Uuid id, std::string account_id);
core::Task<CommandResult<std::vector<core::PublicProfile>>> community_bans(Core& core, Uuid id);
core::Task<CommandResult<void>> member_options_update(Core& core, Uuid id, std::string account_id,
                                                      core::UpdateMemberOptions options);

// The new role is decoded, then dropped: the interface reloads the community.
core::Task<CommandResult<void>> role_create(Core& core, Uuid id, std::string name, std::optional<std::int32_t> color,
                                            std::int64_t permissions);
core::Task<CommandResult<void>> role_update(Core& core, Uuid id, Uuid role, std::string name,
                                            std::optional<std::int32_t> color, std::int64_t permissions);
core::Task<CommandResult<void>> role_delete(Core& core, Uuid id, Uuid role);
core::Task<CommandResult<void>> member_roles_set(Core& core, Uuid id, std::string account_id,
                                                 std::vector<Uuid> role_ids);

// Routes the commands above.
void route_administration_commands(Bridge& bridge);

}  // namespace communities
}  // namespace quorvelle::app
