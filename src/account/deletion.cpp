// Leaving: signing out (the service is told; this device forgets the session whatever the
// service said, and keeps its files and other secrets), and deleting the account (once the
// service has agreed, this device forgets the account entirely).
#include "account/management.hpp"
#include "quorvelle/core/localstore/local_files.hpp"
#include "quorvelle/core/records/auth.hpp"
#include "secure/secure_store.hpp"

namespace quorvelle::app::account {

namespace {

using core::NoPayload;

// Every authorised request fails with "unauthorized" from here until a new sign-in; the
// session watch wakes the persistence task.
core::Task<void> sign_out_here(core::ApiClient& api) { co_await api.store_session(std::nullopt); }

// What this device holds of a deleted account goes, each step whatever became of the one
// before, `Core`'s locks one at a time.
core::Task<void> forget_account_here(Core& core, core::ApiClient& api, const std::string& account_id) {
  co_await sign_out_here(api);
  { *co_await core.local_state.lock() = std::nullopt; }
  { *co_await core.pending_link.lock() = std::nullopt; }
  core::delete_mls_state_files(core.data_dir(), account_id);
  SecureStore& store = core.secure_store();
  store.remove(entry::device_signing_key);
  store.remove(entry::state_key);
  core::delete_local_account_files(core.data_dir(), account_id);
  { *co_await core.mls_state.lock() = std::nullopt; }
  store.forget_all();
  co_await core.save_session();
}

}  // namespace

core::Task<CommandResult<NoPayload>> logout(Core& core) {
  co_return co_await run_account_command<NoPayload>(
      core, SaveSession::always,
      [](core::ApiClient& api) -> core::Task<core::ClientResult<NoPayload>> {
        co_return reply_of(co_await api.authorized_request<NoPayload>(core::HttpMethod::post, "/v1/auth/logout"));
      },
      [](core::ApiClient& api, core::ClientResult<NoPayload>&) -> core::Task<void> { co_await sign_out_here(api); });
}

core::Task<CommandResult<NoPayload>> delete_account(Core& core, std::string confirm_username,
                                                    std::optional<std::string> totp_code) {
  // The account whose files go is the one signed in when the request leaves; nobody signed in
  // means the request fails and nothing is removed.
  std::string account_id;
  co_return co_await run_account_command<NoPayload>(
      core, SaveSession::never,
      [&](core::ApiClient& api) -> core::Task<core::ClientResult<NoPayload>> {
        if (auto session = co_await api.session_tokens()) account_id = session->account_id;
        core::DeleteAccountRequest body{std::move(confirm_username), std::move(totp_code)};
        co_return reply_of(co_await api.authorized_request<NoPayload>(core::HttpMethod::delete_, "/v1/me", body));
      },
      [&](core::ApiClient& api, core::ClientResult<NoPayload>& deleted) -> core::Task<void> {
        if (deleted) co_await forget_account_here(core, api, account_id);
      });
}

}  // namespace quorvelle::app::account
