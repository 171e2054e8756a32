// Communities: the list, one community with its channels and roles, creation, change and
// deletion; finding public communities, joining and leaving one.
#include "chat/conversation_cache.hpp"
#include "communities/community_commands.hpp"
#include "communities/frame.hpp"
#include "quorvelle/core/communities/requests.hpp"

namespace quorvelle::app::communities {

using core::ApiClient;

// Each command here builds its request as a named task and then awaits it. Nothing is kept between
// calls: a second call asks the service again.
core::Task<CommandResult<std::vector<core::CommunitySummary>>> communities_list(Core& core) {
  auto listed = community_request<std::vector<core::CommunitySummary>>(
      core, [](ApiClient& api) { return core::list_communities(api); });
  co_return co_await std::move(listed);
}

core::Task<CommandResult<core::CommunityDetail>> community_detail(Core& core, Uuid id) {
  // The result type is named because community_request cannot deduce it from the lambda. The
  // lambda refers to id in this coroutine's frame, which lives until the awaited request has
  // ended.
  auto fetched = community_request<core::CommunityDetail>(
      core, [&](ApiClient& api) { return core::fetch_community(api, id); });
  co_return co_await std::move(fetched);
}

core::Task<CommandResult<core::CommunitySummary>> community_create(Core& core, std::string name,
                                                                   std::optional<std::string> description,
                                                                   bool is_public) {
  core::CreateCommunityRequest body{std::move(name), std::move(description), is_public};
  // The body is moved out when the lambda runs, so the lambda may be called only once.
  // community_request does so after admission; while the app is locked it never runs.
  auto created = community_request<core::CommunitySummary>(
      core, [&](ApiClient& api) { return core::create_community(api, std::move(body)); });
  co_return co_await std::move(created);
}

core::Task<CommandResult<core::CommunitySummary>> community_update(Core& core, Uuid id, std::optional<std::string> name,
                                                                   std::optional<std::string> description,
                                                                   std::optional<bool> is_public) {
  // Absent and false stay distinct: a call that gives only is_public = false builds {nullopt,
  // nullopt, false, nullopt}.
  core::UpdateCommunityRequest body{std::move(name), std::move(description), is_public, std::nullopt};
  auto updated = community_request<core::CommunitySummary>(
      core, [&](ApiClient& api) { return api.update_community(id, std::move(body)); });
  co_return co_await std::move(updated);
}

core::Task<CommandResult<void>> community_delete(Core& core, Uuid id) {
  // With void as the result type, a successful answer becomes an empty CommandResult.
  auto deleted = community_request<void>(core, [&](ApiClient& api) { return core::delete_community(api, id); });
  co_return co_await std::move(deleted);
}

core::Task<CommandResult<std::vector<core::InvitePreview>>> community_explore(Core& core, std::string query) {
  // The query moves into the request only once admission has passed.
  auto found = community_request<std::vector<core::InvitePreview>>(
      core, [&](ApiClient& api) { return core::explore_communities(api, std::move(query)); });
  co_return co_await std::move(found);
}

core::Task<CommandResult<core::CommunitySummary>> community_join(Core& core, Uuid id) {
  // The reply is the joined community's summary. No conversation refresh follows, unlike after a
  // leave.
  auto joined = community_request<core::CommunitySummary>(
      core, [&](ApiClient& api) { return core::join_community(api, id); });
  co_return co_await std::move(joined);
}

core::Task<CommandResult<void>> community_leave(Core& core, Uuid id) {
  auto left = community_request<void>(core, [&](ApiClient& api) { return core::leave_community(api, id); });
  auto done = co_await std::move(left);
  // A refused or failed leave ends here with its own error, and the conversation cache is not
  // refreshed.
  if (!done) co_return done;
  // The frame has left the gate; the refresh passes admission on its own, and its list is not
  // needed here.
  auto refreshed = co_await refresh_conversations(core);
  // Locking the app between the two steps also ends here, since the refresh needs its own
  // admission. The leave is not undone.
  if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
  co_return CommandResult<void>{};
}

}  // namespace quorvelle::app::communities
