// Where the user stands: the authentication state at start (restoring the stored session), the
// bootstrap on demand, and the device set-up from the phrase for a device signed in without keys.
#include "account/account.hpp"
#include "account/bootstrap.hpp"
#include "lib/core.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/records/auth.hpp"
#include "quorvelle/identity/identity.hpp"

namespace quorvelle::app::account {

core::Task<Result<AuthState>> auth_state(Core& core) {
  SecureStore& store = core.secure_store();
  if (store.is_locked()) {
    core.lock_gate().set_locked();
    co_return AuthState(auth_state::Locked{static_cast<std::int64_t>(store.lock_wait_seconds())});
  }
  auto admitted = core.unlocked_api();
  if (!admitted) co_return std::unexpected(admitted.error());
  core::ApiClient& api = admitted->api;

  // Only while nothing is held, so that a live session is never replaced by the stored one.
  if (!co_await api.session_tokens()) {
    if (auto text = store.get(entry::session)) {
      if (auto tokens = json::from_text<core::SessionTokens>(text->view())) co_await api.store_session(std::move(*tokens));
    }
  }
  const auto signed_out = [&] { return AuthState(auth_state::SignedOut{store.memory_only()}); };
  Result<AuthState> result = signed_out();
  if (co_await api.session_tokens()) result = co_await bootstrap_session(core);
  co_await core.save_session();
  // Tokens the service refused (and could not refresh) are gone by now: that is signed out.
  if (!result && !co_await api.session_tokens()) result = signed_out();
  co_return result;
}

core::Task<Result<AuthState>> me(Core& core) { co_return co_await bootstrap_session(core); }

core::Task<Result<AuthState>> setup_with_phrase(Core& core, SecretString phrase) {
  auto admitted = core.unlocked_api();
  if (!admitted) co_return std::unexpected(admitted.error());
  core::ApiClient& api = admitted->api;
  auto session = co_await api.session_tokens();
  if (!session) co_return std::unexpected(CommandError::invalid_input(texts::not_signed_in));
  const std::string account_id = session->account_id;
  session.reset();

  auto identity_key = identity_key_from_phrase(phrase);
  if (!identity_key) co_return std::unexpected(std::move(identity_key.error()));
  if (identity::account_id_from_public_key(identity_key->public_key()) != account_id)
    co_return std::unexpected(CommandError::invalid_input(texts::phrase_of_other_account));

  if (auto set_up = co_await set_up_device_encryption(core, api, *identity_key); !set_up)
    co_return std::unexpected(encryption_error(set_up.error()));
  {
    // A link started on this device can no longer finish: its key goes.
    auto link = co_await core.pending_link.lock();
    link->reset();
  }
  co_return co_await bootstrap_session(core);
}

}  // namespace quorvelle::app::account
