#pragma once
// Communities and their public channels on the command bridge. Every command here is one
// authorised request to the service through one frame (`community_request`): admission through
// the lock gate, the request, the client error turned into the command error, the gate left
// before the reply. The service holds every community, channel and message; the only local
// effect is the conversation cache's refresh after a community is left.
#include <optional>
#include <string>
#include <vector>

#include "lib/command_error.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/records/channels.hpp"
#include "quorvelle/core/records/community.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::app {

class Bridge;
class Core;

namespace communities {

core::Task<CommandResult<std::vector<core::CommunitySummary>>> communities_list(Core& core);
core::Task<CommandResult<core::CommunityDetail>> community_detail(Core& core, Uuid id);
// An absent description goes as null.
core::Task<CommandResult<core::CommunitySummary>> community_create(Core& core, std::string name,
                                                                   std::optional<std::string> description,
                                                                   bool is_public);
// Only what is given is sent; the icon is never touched here.
core::Task<CommandResult<core::CommunitySummary>> community_update(Core& core, Uuid id, std::optional<std::string> name,
                                                                   std::optional<std::string> description,
                                                                   std::optional<bool> is_public);
core::Task<CommandResult<void>> community_delete(Core& core, Uuid id);

core::Task<CommandResult<std::vector<core::InvitePreview>>> community_explore(Core& core, std::string query);
core::Task<CommandResult<core::CommunitySummary>> community_join(Core& core, Uuid id);
// After the leave, with the gate left, the conversation list is fetched again so that the
// community's conversations drop out of the cache; a failed refresh is the reply, although the
// community was left.
core::Task<CommandResult<void>> community_leave(Core& core, Uuid id);

// The new channel's identifier.
core::Task<CommandResult<Uuid>> channel_create(Core& core, Uuid id, std::string name, std::optional<std::string> topic);
core::Task<CommandResult<void>> channel_update(Core& core, Uuid id, Uuid channel, std::optional<std::string> name,
                                               std::optional<std::string> topic);
core::Task<CommandResult<void>> channel_delete(Core& core, Uuid id, Uuid channel);

core::Task<CommandResult<std::vector<core::ChannelMessage>>> channel_messages(Core& core, Uuid channel,
                                                                             std::optional<Uuid> before);
// The new message's identifier is checked, not handed on.
core::Task<CommandResult<void>> channel_post(Core& core, Uuid channel, std::string body, std::optional<Uuid> reply_to);
core::Task<CommandResult<void>> channel_edit(Core& core, Uuid channel, Uuid message, std::string body);
core::Task<CommandResult<void>> channel_delete_message(Core& core, Uuid channel, Uuid message);
core::Task<CommandResult<void>> channel_react(Core& core, Uuid channel, Uuid message, std::string emoji, bool remove);

}  // namespace communities

// Routes the commands above.
void route_community_commands(Bridge& bridge);

}  // namespace quorvelle::app
