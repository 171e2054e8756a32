/*
 * Sets up the state the application shares and controls the ways into it: commands reach the API
 * client through the gate, decrypted state is loaded, sealed to disk or forgotten, and the session
 * is mirrored into the credential store. State files are written in one order: test whether the
 * secure store is sealed, take the state key from it, then write. A sealed store makes such a
 * write succeed without effect, except through state_writer, which reports it as an error.
 * Functions that need several of the shared locks take them in separate scopes, releasing one
 * before awaiting the next.
 */
#include "lib/core.hpp"

#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/groups/mls_state_file.hpp"
#include "quorvelle/core/localstore/store_file.hpp"
#include "quorvelle/json/json.hpp"
#include "secure/keyring_backend.hpp"
#include "secure/local_files.hpp"

namespace quorvelle::app {

// The runtime, clock, random source and timers are kept by reference and must outlive the Core.
// message_ids_ is built from clock_ and random_, so the class has to go on declaring those two
// before it.
Core::Core(core::Runtime& runtime, std::string_view base_url, std::filesystem::path data_dir,
           std::optional<std::string> profile, Options options)
    : runtime_(runtime),
      parallel_(runtime),
      clock_(*options.clock),
      random_(*options.random),
      timers_(*options.timers),
      data_dir_(std::move(data_dir)),
      profile_(std::move(profile)),
      message_ids_(clock_, random_) {
  auto client = core::ApiClient::create(base_url, runtime_.context(), options.api);
  if (client) api_ = std::move(*client);
  else api_ = std::string(client.error().message());

  std::string service = keyring_service_name(profile_);
  std::unique_ptr<SecretBackend> backend =
      options.backend ? options.backend(service) : std::make_unique<KeyringBackend>(service);
  secure_store_ = std::make_unique<SecureStore>(std::move(backend), SecureStore::Options{&clock_, &random_});
}

Core::~Core() = default;

std::expected<std::reference_wrapper<core::ApiClient>, CommandError> Core::api() {
  if (auto* client = std::get_if<std::unique_ptr<core::ApiClient>>(&api_)) return std::ref(**client);
  return std::unexpected(
      CommandError::with_code("config", std::string(texts::server_misconfigured) + std::get<std::string>(api_)));
}

std::optional<CommandError> Core::api_error() {
  auto client = api();
  if (client) return std::nullopt;
  return std::move(client.error());
}

std::expected<Unlocked, CommandError> Core::unlocked_api() {
  auto client = api();
  if (!client) return std::unexpected(std::move(client.error()));
  auto admission = lock_gate_.admit(*secure_store_);
  if (!admission) return std::unexpected(std::move(admission.error()));
  return Unlocked{*client, std::move(*admission)};
}

core::Task<void> Core::wipe_memory(core::ApiClient& api) {
  // One lock at a time; each guard is a named local (g++ 12 mishandles temporaries that live
  // across a co_await inside one expression).
  {
    auto state = co_await local_state.lock();
    *state = std::nullopt;
  }
  {
    auto state = co_await mls_state.lock();
    *state = std::nullopt;
  }
  {
    auto link = co_await pending_link.lock();
    *link = std::nullopt;
  }
  {
    auto cache = co_await conversation_cache.lock();
    cache->clear();
  }
  co_await api.store_session(std::nullopt);
  {
    // With the old token left here, signing in again with the same refresh token would look
    // already stored to save_session and be skipped.
    auto written = co_await last_session_written.lock();
    *written = std::nullopt;
  }
}

core::Task<void> Core::wipe_memory() {
  auto client = api();
  if (!client) co_return;
  co_await wipe_memory(client->get());
}

core::Task<void> Core::wait_unlocked() { co_await lock_gate_.wait_unlocked(); }

// None stands both for nobody signed in and for an unusable server address; api_error tells the
// two apart.
core::Task<std::optional<std::string>> Core::signed_in_account() {
  auto client = api();
  if (!client) co_return std::nullopt;
  auto session = co_await client->get().session_tokens();
  if (!session) co_return std::nullopt;
  co_return session->account_id;
}

std::expected<Persisted, CommandError> Core::persist_mls_state(const std::optional<core::E2eeState>& state) {
  if (!state) return Persisted::no_state;
  return persist_mls_state(*state);
}

std::expected<Persisted, CommandError> Core::persist_mls_state(const core::E2eeState& state) {
  if (secure_store_->is_locked()) return Persisted::sealed;
  auto key = load_or_create_state_key(*secure_store_, random_);
  if (!key) return std::unexpected(CommandError::invalid_input(entry_failure_text(key.error())));
  auto written = core::write_mls_state_file(state, data_dir_, *key, random_);
  if (!written) return std::unexpected(CommandError::invalid_input(written.error()));
  return Persisted::written;
}

// The returned function captures this, so it must not outlive the Core. It calls the overload that
// takes a state, which never gives no_state; anything but written therefore means sealed.
core::PersistState Core::state_writer() {
  return [this](const core::E2eeState& state) -> core::ClientResult<void> {
    auto persisted = persist_mls_state(state);
    if (!persisted) return std::unexpected(core::ClientError::invalid_input(persisted.error().message));
    if (*persisted != Persisted::written) return std::unexpected(core::ClientError::server("locked", std::string(texts::app_locked), 0));
    return {};
  };
}

// The pointer leads into held or scratch, so it is good only while the caller keeps both and the
// lock. The sealed test precedes the look at held, so even a loaded store is withheld. If held
// belongs to "a" and account is "b", b's store replaces a's, and changes to a's not yet saved are
// gone; a failed load leaves held as it was.
CommandResult<core::Store*> Core::account_store(std::optional<LocalState>& held, std::string_view account,
                                                core::Store& scratch) {
  if (secure_store_->is_locked()) {
    scratch = core::Store{};
    return &scratch;
  }
  if (!held || held->account_id != account) {
    auto key = load_or_create_state_key(*secure_store_, random_);
    if (!key) return std::unexpected(CommandError::invalid_input(entry_failure_text(key.error())));
    auto loaded = core::Store::load(data_dir_, account, *key, clock_, &parallel_);
    if (!loaded) return std::unexpected(CommandError::invalid_input(texts::local_file_read_failed));
    held = LocalState{std::string(account), std::move(*loaded)};
  }
  return &held->store;
}

// The account is taken by value because the coroutine still reads it after suspending. A loaded
// store of another account is passed over, yet the MLS state is still written; a failed store save
// ends the call before that.
core::Task<std::expected<void, CommandError>> Core::save_local_state(std::string account) {
  if (secure_store_->is_locked()) co_return std::expected<void, CommandError>();
  auto key = load_or_create_state_key(*secure_store_, random_);
  if (!key) co_return std::unexpected(CommandError::invalid_input(entry_failure_text(key.error())));
  {
    auto state = co_await local_state.lock();
    if (*state && (*state)->account_id == account) {
      auto saved = (*state)->store.save(data_dir_, account, *key, clock_, random_);
      if (!saved) co_return std::unexpected(CommandError::invalid_input(saved.error()));
    }
  }
  {
    auto state = co_await mls_state.lock();
    // The app can be locked during the wait for this lock; persist_mls_state tests again, and its
    // sealed result counts as success here.
    if (auto persisted = persist_mls_state(*state); !persisted) co_return std::unexpected(std::move(persisted.error()));
  }
  co_return std::expected<void, CommandError>();
}

core::Task<void> Core::save_session() {
  auto client = api();
  if (!client) co_return;
  core::ApiClient& api = *client;
  // Held to the end, so overlapping saves run one after the other and compare against a settled
  // value. The sealed test comes after the wait, during which the app may have been locked.
  auto written = co_await last_session_written.lock();
  if (secure_store_->is_locked()) co_return;
  auto session = co_await api.session_tokens();
  if (!session) {
    // Signed out: the stored session goes only if a token is remembered here, and the device entry
    // stays.
    if (*written) {
      secure_store_->remove(entry::session);
      *written = std::nullopt;
    }
    co_return;
  }
  // Only the refresh token is compared: with "r1" remembered, a session still carrying "r1" writes
  // nothing, while "r2" rewrites both entries.
  if (*written && **written == session->refresh_token) co_return;
  std::string text = json::to_text(*session);
  secure_store_->set(entry::session, text);
  // The text holds the session's tokens in clear, so it is overwritten before the string frees its
  // memory.
  secure_wipe(text.data(), text.size());
  secure_store_->set(entry::device, session->device_id.to_string());
  *written = session->refresh_token;
}

// save_session reads the session current when it runs, so a quick series of changes may leave only
// the latest one stored. The Core must outlive this task.
core::Task<void> persist_session_task(Core& core) {
  auto client = core.api();
  if (!client) co_return;
  auto changes = client->get().subscribe_session_changes();
  while (co_await changes.changed()) co_await core.save_session();
}

}  // namespace quorvelle::app
