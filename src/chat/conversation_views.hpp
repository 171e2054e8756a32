#pragma once
// The read-only views of the local history for the web interface's main screens: the
// conversation list (the service's records with what only this device knows), one conversation's
// page, and the search over the local store, the only place where message texts exist in the
// clear. None of them changes the store or writes a file, and none takes the MLS-state lock, so
// they answer while a send or a synchronisation seals or delivers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_error.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/messaging/views.hpp"
#include "quorvelle/core/records/arguments.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::app {

class Core;

namespace chat {

// At most this many search hits are answered, the newest ones.
inline constexpr std::size_t kMaxSearchHits = 100;

// The service's conversations (the conversation cache refreshed on the way), each with its local
// fields, the ones with the newest last message first; equal times keep the service's order.
core::Task<CommandResult<std::vector<core::ConversationListItem>>> conversations_list(Core& core);

// The stored history of one conversation with its pins, read markers and whole draft; a
// conversation the store does not hold is an empty page that still carries its draft.
core::Task<CommandResult<core::ConversationPage>> conversation_messages(Core& core, Uuid id);

// The messages whose body or attachment name contains the trimmed query (Unicode lower-casing
// on both sides) and that pass the filter; the newest first, at most kMaxSearchHits. A query of
// fewer than 2 characters without any filter field answers [] before the app lock's gate.
core::Task<CommandResult<std::vector<core::MessageHit>>> search_messages(Core& core, std::string query,
                                                                         std::optional<core::SearchFilter> filter);

// The search's work while it holds the local-state lock: the store's hits for the trimmed query,
// newest first (equal times in the store's order), at most kMaxSearchHits, with
// views built for the kept ones only.
std::vector<core::MessageHit> search_store(const core::Store& store, std::string_view trimmed_query,
                                           const core::SearchFilter& filter);

}  // namespace chat
}  // namespace quorvelle::app
