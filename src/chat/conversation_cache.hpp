#pragma once
// The copy of the service's conversation list that the send path, the group commands and the
// inbox synchronisation read instead of asking the service: refreshed as a whole, looked up by
// conversation, emptied when the app locks.
#include <expected>
#include <map>
#include <string_view>
#include <vector>

#include "lib/command_error.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/messaging/conversations.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::app {

class Core;

// GET /v1/conversations; on success the cache holds exactly that list (a later record with the
// same id wins). A failure leaves the cache as it was.
core::Task<std::expected<std::vector<core::ConversationInfo>, CommandError>> refresh_conversations(Core& core);

// The conversation's MLS group, from the cache, or after one refresh when it is not there;
// "Conversation introuvable." when the service does not list it either.
core::Task<std::expected<Bytes, CommandError>> conversation_group_id(Core& core, const Uuid& conversation);

// Whether `account` may change the group's name, description and picture: only in a conversation
// that the cache holds as a group, and only as its owner or an admin. The receivers and the send
// path apply the same rule, so a plain member's information changes no view, its sender's included.
bool may_change_group_info(const std::map<Uuid, core::ConversationInfo>& cache, const Uuid& conversation,
                           std::string_view account);

}  // namespace quorvelle::app
