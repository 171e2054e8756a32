#pragma once
// The conversation and message commands: starting a direct conversation, answering a request,
// the typing notice, the seven message commands and the safety number. Every content goes out
// through `Core::send_content`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/command_error.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::app {

class AppHandle;
class Bridge;
class Core;

namespace chat {

// The conversation with the user named by `identifier`: the direct one the service lists, or a
// new group with every device of both accounts (this one excepted), registered with the service.
core::Task<CommandResult<Uuid>> start_conversation(Core& core, std::string identifier);
core::Task<CommandResult<void>> accept_conversation(Core& core, Uuid id);
core::Task<CommandResult<void>> decline_conversation(Core& core, Uuid id);
core::Task<CommandResult<void>> send_typing(Core& core, Uuid id, bool active);

core::Task<CommandResult<void>> send_message(Core& core, Uuid id, std::string body, std::optional<Uuid> reply_to,
                                             std::optional<bool> forwarded);
core::Task<CommandResult<void>> edit_message(Core& core, Uuid id, Uuid target, std::string body);
core::Task<CommandResult<void>> delete_message(Core& core, Uuid id, Uuid target);
core::Task<CommandResult<void>> react(Core& core, Uuid id, Uuid target, std::string emoji, bool remove);
core::Task<CommandResult<void>> pin_message(Core& core, Uuid id, Uuid target, bool pinned);
core::Task<CommandResult<void>> mark_read(Core& core, Uuid id, bool receipt);
core::Task<CommandResult<void>> set_disappearing(Core& core, Uuid id, std::optional<std::uint32_t> seconds);

// Drains the inbox: every batch opened, applied and written, then acknowledged; the departed
// members removed, the own devices added, unused file copies pruned, the events emitted. The
// conversations that changed, sorted, without repeats.
core::Task<CommandResult<std::vector<Uuid>>> sync_messages(AppHandle& app, Core& core);

// Twelve groups of five digits for a direct conversation in the cache.
core::Task<CommandResult<std::vector<std::string>>> safety_number(Core& core, Uuid id);

void route_chat_commands(Bridge& bridge);

}  // namespace chat
}  // namespace quorvelle::app
