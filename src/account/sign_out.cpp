// Sign-out: the service is told, and this device forgets the session whatever the service said;
// local files and every other secret stay.
#include "account/account.hpp"
#include "lib/core.hpp"

namespace quorvelle::app::account {

core::Task<Result<>> logout(Core& core) {
  auto admitted = core.unlocked_api();
  if (!admitted) co_return std::unexpected(admitted.error());
  core::ApiClient& api = admitted->api;
  auto told = co_await api.authorized_request<core::NoPayload>(core::HttpMethod::post, "/v1/auth/logout");
  co_await api.store_session(std::nullopt);
  admitted->admission.leave();
  co_await core.save_session();
  if (!told) co_return std::unexpected(CommandError::from_client_error(told.error()));
  co_return Result<>();
}

}  // namespace quorvelle::app::account
