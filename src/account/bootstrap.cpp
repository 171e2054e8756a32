#include "account/bootstrap.hpp"

#include <filesystem>

#include "lib/core.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/groups/e2ee_state.hpp"
#include "quorvelle/core/groups/mls_state_file.hpp"
#include "quorvelle/core/keys/key_requests.hpp"
#include "secure/local_files.hpp"

namespace quorvelle::app {

namespace {

using BootstrapResult = std::expected<AuthState, CommandError>;

std::string message_of(const core::ClientError& e) { return std::string(e.message()); }

// The MLS state of this account and device, from memory or from its file; installed in `Core`
// when it came from the file. False when there is none, or when the file did not open (it is
// set aside then). A file that exists but could not be read, or whose key cannot be read, is
// the failure's text: a new state made in its place would leave every group of this device.
core::Task<std::expected<bool, std::string>> find_usable_state(Core& core, const std::string& account_id,
                                                               const std::string& device_id) {
  auto state = co_await core.mls_state.lock();
  if (*state && (*state)->account_id() == account_id && (*state)->device_id() == device_id) co_return true;
  // No file, nothing to open: the local state key is not made up for it.
  auto path = e2ee_state_path(core.data_dir(), account_id);
  if (!path) co_return false;
  std::error_code ec;
  const bool exists = std::filesystem::exists(*path, ec);
  if (ec) co_return std::unexpected(std::string(texts::local_file_read_failed));
  if (!exists) co_return false;
  auto key = load_or_create_state_key(core.secure_store());
  if (!key) co_return std::unexpected(std::string(entry_failure_text(key.error())));
  auto loaded = core::read_mls_state_file(core.data_dir(), account_id, device_id, *key);
  if (!loaded) co_return std::unexpected(std::string(texts::local_file_read_failed));
  if (!*loaded) co_return false;
  (*loaded)->set_parallel(&core.parallel());
  *state = std::move(**loaded);
  co_return true;
}

// Writes the MLS state to its file under the state lock; the failure's text.
core::Task<std::expected<void, std::string>> persist_state(Core& core) {
  auto state = co_await core.mls_state.lock();
  auto saved = core.persist_mls_state(*state);
  if (!saved) co_return std::unexpected(saved.error().message);
  co_return std::expected<void, std::string>();
}

// The MLS state with fresh key packages, unless the service still holds more than the low-water
// mark of them. The state lock is held across the upload: the packages' private parts live in
// the state.
core::Task<std::expected<void, std::string>> top_up_key_packages(Core& core, core::ApiClient& api) {
  auto status = co_await core::fetch_key_status(api);
  if (!status) co_return std::unexpected(message_of(status.error()));
  if (status->key_packages > core::kKeyPackageLowWater) co_return std::expected<void, std::string>();
  auto state = co_await core.mls_state.lock();
  if (!*state) co_return std::expected<void, std::string>();
  auto uploaded = co_await core::upload_key_packages(api, **state, core::kKeyPackageBatch);
  if (!uploaded) co_return std::unexpected(message_of(uploaded.error()));
  co_return std::expected<void, std::string>();
}

// Steps 3 to 11 of the bootstrap: whether this device can encrypt, after making it so when it
// can. An error ends the bootstrap.
core::Task<std::expected<E2eeReadiness, std::string>> make_ready(Core& core, core::ApiClient& api) {
  auto session = co_await api.session_tokens();
  if (!session) co_return E2eeReadiness::needs_link;
  const std::string account_id = session->account_id;
  const std::string device_id = session->device_id.to_string();
  session.reset();

  // An unreadable seed is not a missing one: linking again would replace this device's key.
  auto stored_key = read_device_signing_key(core.secure_store());
  if (!stored_key) co_return std::unexpected(std::string(entry_failure_text(stored_key.error())));
  if (!*stored_key) co_return E2eeReadiness::needs_link;
  const crypto::Ed25519KeyPair& signing_key = **stored_key;
  auto status = co_await core::fetch_key_status(api);
  if (!status) co_return std::unexpected(message_of(status.error()));
  auto usable = co_await find_usable_state(core, account_id, device_id);
  if (!usable) co_return std::unexpected(std::move(usable.error()));
  if (!status->signing_key) co_return E2eeReadiness::needs_link;

  if (!*usable || !status->device_certified) {
    auto fresh = core::E2eeState::create(account_id, device_id);
    if (!fresh) co_return std::unexpected(fresh.error().text());
    fresh->set_parallel(&core.parallel());
    auto published = co_await core::publish_device_key(api, signing_key, *fresh);
    if (!published) co_return std::unexpected(message_of(published.error()));
    auto state = co_await core.mls_state.lock();
    *state = std::move(*fresh);
  }
  if (auto topped = co_await top_up_key_packages(core, api); !topped) co_return std::unexpected(topped.error());
  if (auto saved = co_await persist_state(core); !saved) co_return std::unexpected(saved.error());
  co_return E2eeReadiness::ready;
}

}  // namespace

[[nodiscard]] std::expected<identity::IdentityKey, CommandError> identity_key_from_phrase(SecretString& phrase) {
  auto canonical = identity::normalize_recovery_phrase(phrase.view());
  phrase.wipe();
  if (!canonical) return std::unexpected(CommandError::invalid_input(texts::phrase_invalid));
  auto identity_key = identity::derive_identity_key(canonical->view());
  canonical->wipe();
  if (!identity_key) return std::unexpected(CommandError::invalid_input(texts::phrase_invalid));
  return std::move(*identity_key);
}

CommandError encryption_error(std::string_view text) {
  return CommandError::invalid_input(std::string(texts::encryption_prefix) + std::string(text));
}

core::Task<BootstrapResult> bootstrap_session(Core& core) {
  auto admitted = core.unlocked_api();
  if (!admitted) co_return std::unexpected(admitted.error());
  core::ApiClient& api = admitted->api;

  auto account = core::required_reply(co_await api.authorized_request<core::MyAccount>(core::HttpMethod::get, "/v1/me"));
  if (!account) co_return std::unexpected(CommandError::from_client_error(account.error()));

  auto readiness = co_await make_ready(core, api);
  if (!readiness) co_return std::unexpected(encryption_error(readiness.error()));

  co_await core.save_session();
  SecureStore& store = core.secure_store();
  auth_state::SignedIn state{std::move(*account), *readiness, store.get(entry::pending_recovery_phrase).has_value(),
                             store.memory_only()};
  co_return AuthState(std::move(state));
}

core::Task<std::expected<void, std::string>> set_up_device_encryption(Core& core, core::ApiClient& api,
                                                                       const identity::IdentityKey& identity_key) {
  auto session = co_await api.session_tokens();
  if (!session) co_return std::unexpected(std::string(texts::not_signed_in_lower));
  const std::string account_id = session->account_id;
  const std::string device_id = session->device_id.to_string();
  session.reset();

  // A new key every time, also when this device holds one already.
  auto signing_key = crypto::Ed25519KeyPair::generate(system_random());
  if (auto published = co_await core::publish_signing_key(api, signing_key, identity_key); !published)
    co_return std::unexpected(message_of(published.error()));
  // The service now holds the new key: keep its seed before anything else can fail.
  save_device_signing_key(core.secure_store(), signing_key);

  auto state = core::E2eeState::create(account_id, device_id);
  if (!state) co_return std::unexpected(state.error().text());
  state->set_parallel(&core.parallel());
  if (auto published = co_await core::publish_device_key(api, signing_key, *state); !published)
    co_return std::unexpected(message_of(published.error()));
  if (auto uploaded = co_await core::upload_key_packages(api, *state, core::kKeyPackageBatch); !uploaded)
    co_return std::unexpected(message_of(uploaded.error()));
  // Installed and written under one hold of the lock, so that what is written is this state.
  auto held = co_await core.mls_state.lock();
  *held = std::move(*state);
  auto saved = core.persist_mls_state(*held);
  if (!saved) co_return std::unexpected(saved.error().message);
  co_return std::expected<void, std::string>();
}

}  // namespace quorvelle::app
