#pragma once
// The richer message kinds and the commands around them: polls, votes and stickers; forwarding a
// stored message to another conversation; and call signalling (the ring with its media key, the
// other call actions, and the media service's token). Every content goes out through
// `Core::send_content`, sealed for the conversation's group.
#include <optional>
#include <string>
#include <vector>

#include "lib/command_error.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/messaging/conversations.hpp"
#include "quorvelle/core/messaging/views.hpp"
#include "quorvelle/core/records/arguments.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::app {

class Bridge;
class Core;

namespace extras {

// Options are trimmed and blank ones dropped; order and repeats stay.
core::Task<CommandResult<void>> create_poll(Core& core, Uuid id, std::string question,
                                            std::vector<std::string> options, bool multiple);
// The choices go out as given; the history keeps what the poll admits.
core::Task<CommandResult<void>> vote(Core& core, Uuid id, Uuid target, Bytes choices);
core::Task<CommandResult<void>> send_sticker(Core& core, Uuid id, std::string sticker, std::string fallback,
                                             std::optional<Uuid> reply_to);

// A new forwarded copy of the first non-deleted stored message with that id; an attachment keeps
// its blob (nothing is downloaded or uploaded again).
core::Task<CommandResult<void>> forward_message(Core& core, Uuid from, Uuid message, Uuid to);

}  // namespace extras

namespace calls {

// Rings the conversation with a new call id and a fresh 32-byte media key.
core::Task<CommandResult<core::CallStarted>> call_start(Core& core, Uuid conversation, bool video);
core::Task<CommandResult<void>> call_signal(Core& core, Uuid conversation, Uuid call_id, core::CallSignal signal,
                                            std::optional<std::string> participant);
// The media service's address and access token for one call, as the service gives them.
core::Task<CommandResult<core::CallToken>> call_token(Core& core, Uuid conversation, Uuid call_id);

}  // namespace calls

// Routes the commands above.
void route_extras_commands(Bridge& bridge);

}  // namespace quorvelle::app
