/*
 * Keeps the local copy of the conversation list and answers from it. refresh_conversations
 * replaces the whole copy, and conversation_group_id falls back on that after a miss. Both lock
 * the copy themselves, while may_change_group_info takes no lock, so its caller must keep the map
 * from changing during the call.
 */
#include "chat/conversation_cache.hpp"

#include "lib/core.hpp"
#include "quorvelle/base/texts.hpp"

namespace quorvelle::app {

bool may_change_group_info(const std::map<Uuid, core::ConversationInfo>& cache, const Uuid& conversation,
                           std::string_view account) {
  auto it = cache.find(conversation);
  if (it == cache.end() || !it->second.is_group()) return false;
  auto role = core::member_role(it->second.members, account);
  return role == core::GroupRole::owner || role == core::GroupRole::admin;
}

core::Task<std::expected<std::vector<core::ConversationInfo>, CommandError>> refresh_conversations(Core& core) {
  std::vector<core::ConversationInfo> list;
  {
    // The request runs before the cache is locked, so readers do not wait for the network, and the
    // admission ends with this block.
    auto admitted = core.unlocked_api();
    if (!admitted) co_return std::unexpected(admitted.error());
    auto reply = core::required_reply(co_await admitted->api.authorized_request<std::vector<core::ConversationInfo>>(
        core::HttpMethod::get, "/v1/conversations"));
    if (!reply) co_return std::unexpected(CommandError::from_client_error(reply.error()));
    list = std::move(*reply);
  }
  auto cache = co_await core.conversation_cache.lock();
  cache->clear();
  for (const auto& c : list) (*cache)[c.id] = c;
  co_return list;
}

core::Task<std::expected<Bytes, CommandError>> conversation_group_id(Core& core, const Uuid& conversation) {
  {
    // Released before the refresh, which locks the same cache.
    auto cache = co_await core.conversation_cache.lock();
    if (auto it = cache->find(conversation); it != cache->end()) co_return it->second.mls_group_id;
  }
  if (auto refreshed = co_await refresh_conversations(core); !refreshed)
    co_return std::unexpected(std::move(refreshed.error()));
  auto cache = co_await core.conversation_cache.lock();
  // Looked up afresh, since the refresh has replaced every record.
  if (auto it = cache->find(conversation); it != cache->end()) co_return it->second.mls_group_id;
  co_return std::unexpected(CommandError::invalid_input(texts::conversation_not_found));
}

}  // namespace quorvelle::app
