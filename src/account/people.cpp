// Other accounts as this account deals with them: the block list on the service, public
// profiles looked up by identifier, and the account's own security history.
#include "account/management.hpp"
#include "chat/conversation_cache.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/keys/device_keys.hpp"
#include "quorvelle/core/records/community_requests.hpp"

namespace quorvelle::app::account {

namespace {
using core::HttpMethod;
using core::NoPayload;
}  // namespace

core::Task<CommandResult<NoPayload>> block_account(Core& core, std::string account_id) {
  // The identifier goes into the body as received; the service decides whether it names anyone.
  const core::AccountIdRequest body{std::move(account_id)};
  auto blocked = co_await account_request<NoPayload>(core, SaveSession::never, HttpMethod::post, "/v1/me/blocks", body);
  if (!blocked) co_return blocked;
  // The service hides a blocked account's conversations; the cache follows. Its own admission.
  auto refreshed = co_await refresh_conversations(core);
  if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
  co_return NoPayload{};
}

core::Task<CommandResult<NoPayload>> unblock(Core& core, std::string account_id) {
  co_return co_await run_account_command<NoPayload>(
      core, SaveSession::on_success, [&](core::ApiClient& api) -> core::Task<core::ClientResult<NoPayload>> {
        // It goes into the path: only the account identifier form.
        if (auto checked = core::check_account_id(account_id); !checked) co_return std::unexpected(checked.error());
        co_return reply_of(co_await api.authorized_request<NoPayload>(HttpMethod::delete_, "/v1/me/blocks/" + account_id));
      });
}

core::Task<CommandResult<std::vector<core::PublicProfile>>> blocks(Core& core) {
  co_return co_await account_request<std::vector<core::PublicProfile>>(core, SaveSession::on_success, HttpMethod::get,
                                                                       "/v1/me/blocks");
}

core::Task<CommandResult<core::PublicProfile>> user_profile(Core& core, std::string identifier) {
  co_return co_await run_account_command<core::PublicProfile>(
      core, SaveSession::never,
      [&](core::ApiClient& api) -> core::Task<core::ClientResult<core::PublicProfile>> {
        co_return co_await api.lookup_user(identifier);
      });
}

core::Task<CommandResult<std::vector<core::AccountEvent>>> account_events(Core& core) {
  co_return co_await account_request<std::vector<core::AccountEvent>>(core, SaveSession::never, HttpMethod::get,
                                                                      "/v1/me/events");
}

}  // namespace quorvelle::app::account
