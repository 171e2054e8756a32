// The sealed copy of the personal data on the service: fetch, push, and the two rounds that the
// commands run. Blob: nonce ‖ XChaCha20-Poly1305 of the padded JSON under the settings key,
// bound to the account and the version (keys/settings_blob.hpp).
#include <exception>
#include <utility>

#include "lib/core.hpp"
#include "personal/personal.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/keys/settings_blob.hpp"
#include "quorvelle/core/records/lock_sync.hpp"
#include "secure/local_files.hpp"

namespace quorvelle::app {

namespace {

constexpr std::string_view kSyncPath = "/v1/me/sync";

// Under the held local-state lock: the account's copy (an empty scratch one while sealed).
CommandResult<core::PersonalState*> personal_of(Core& core, std::optional<LocalState>& held,
                                                const std::string& account, core::Store& scratch) {
  auto store = core.account_store(held, account, scratch);
  if (!store) return std::unexpected(std::move(store.error()));
  return &(*store)->personal;
}

core::Task<void> mark_dirty(Core& core, const std::string& account) {
  auto held = co_await core.local_state.lock();
  core::Store scratch;
  if (auto p = personal_of(core, *held, account, scratch)) (*p)->dirty = true;
}

// The service's copy read as `Personal`; none when it does not open or read.
std::optional<core::Personal> open_copy(const crypto::Ed25519KeyPair& key, const std::string& account,
                                        const core::SyncBlob& blob) {
  auto plain = core::open_settings_blob(key, account, static_cast<std::uint64_t>(blob.version), blob.ciphertext);
  if (!plain) return std::nullopt;
  auto record = json::from_text<core::Personal>(as_text(plain->view()));
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace

core::Task<CommandResult<Fetched>> fetch_personal(Core& core, std::string account, bool keep_local) {
  core::SyncBlob blob;
  {
    auto admitted = core.unlocked_api();
    if (!admitted) co_return std::unexpected(std::move(admitted.error()));
    auto asking = admitted->api.authorized_request<core::SyncBlob>(core::HttpMethod::get, kSyncPath);
    auto reply = core::required_reply(co_await std::move(asking));
    if (!reply) co_return std::unexpected(CommandError::from_client_error(reply.error()));
    blob = std::move(*reply);
  }
  {
    auto held = co_await core.local_state.lock();
    core::Store scratch;
    auto p = personal_of(core, *held, account, scratch);
    if (!p) co_return std::unexpected(std::move(p.error()));
    if ((*p)->version >= blob.version) co_return Fetched::unchanged;
  }
  // Without the key nothing is known about the service's copy, so nothing changes: taking its
  // version would let a push from here replace data this device cannot read.
  auto key = load_device_signing_key(core.secure_store());
  if (!key) co_return Fetched::unchanged;
  std::optional<core::Personal> record;
  if (!keep_local) record = open_copy(*key, account, blob);

  auto held = co_await core.local_state.lock();
  core::Store scratch;
  auto p = personal_of(core, *held, account, scratch);
  if (!p) co_return std::unexpected(std::move(p.error()));
  core::PersonalState& state = **p;
  // A push may have landed while the lock was free: the version never goes down.
  if (state.version >= blob.version) co_return Fetched::unchanged;
  state.version = blob.version;
  if (keep_local) {
    state.dirty = true;
    co_return Fetched::overruled;
  }
  if (record) {
    state.data = std::move(*record);
    co_return Fetched::replaced;
  }
  state.dirty = true;
  co_return Fetched::unreadable;
}

core::Task<CommandResult<void>> push_personal(Core& core, std::string account) {
  core::Personal data;
  std::int64_t version = 0;
  {
    auto held = co_await core.local_state.lock();
    // Sealed: the copy is the empty scratch one, which must never go over the service's.
    if (core.secure_store().is_locked()) co_return std::unexpected(CommandError::with_code("locked", texts::app_locked));
    core::Store scratch;
    auto p = personal_of(core, *held, account, scratch);
    if (!p) co_return std::unexpected(std::move(p.error()));
    data = (*p)->data;
    version = (*p)->version;
  }
  const std::int64_t next = version + 1;

  auto key = load_device_signing_key(core.secure_store());
  if (!key) co_return std::unexpected(CommandError::invalid_input(texts::encryption_not_ready));
  SecretBytes plain;
  try {
    std::string text = json::to_text(data);
    plain = SecretBytes(as_bytes(text));
    secure_wipe(text.data(), text.size());
  } catch (const std::exception&) {
    co_return std::unexpected(CommandError::invalid_input(texts::settings_unwritable));
  }
  auto sealed = core::seal_settings_blob(*key, account, static_cast<std::uint64_t>(next), plain.view(), core.random());
  key.reset();
  plain.wipe();
  if (!sealed) co_return std::unexpected(CommandError::invalid_input(texts::settings_sealing_failed));

  {
    auto admitted = core.unlocked_api();
    if (!admitted) co_return std::unexpected(std::move(admitted.error()));
    const core::SyncBlob body{next, std::move(*sealed)};
    auto storing = admitted->api.authorized_request<core::IgnoredBody>(core::HttpMethod::put, kSyncPath, body);
    auto stored = co_await std::move(storing);
    if (!stored) co_return std::unexpected(CommandError::from_client_error(stored.error()));
  }

  auto held = co_await core.local_state.lock();
  core::Store scratch;
  auto p = personal_of(core, *held, account, scratch);
  if (!p) co_return std::unexpected(std::move(p.error()));
  core::PersonalState& state = **p;
  if (state.version < next) state.version = next;
  // A change made while the request ran is not in the stored copy: it still waits.
  state.dirty = state.data != data;
  co_return CommandResult<void>();
}

core::Task<CommandResult<void>> sync_after_change(Core& core, std::string account, core::Change change,
                                                  bool was_dirty) {
  for (int pushes = 1;; ++pushes) {
    auto pushing = push_personal(core, account);
    auto pushed = co_await std::move(pushing);
    if (pushed) co_return CommandResult<void>();
    // Whatever ends the round without an accepted push leaves the change waiting in a dirty copy.
    if (pushed.error().code != "conflict" || pushes == kMaxChangePushes) {
      auto marking = mark_dirty(core, account);
      co_await std::move(marking);
      co_return CommandResult<void>();
    }
    // A copy that already held unpushed data settles the conflict as a read does: it goes over
    // the service's copy. Otherwise the service's copy is taken and the change applied to it.
    auto fetching = fetch_personal(core, account, was_dirty);
    auto fetched = co_await std::move(fetching);
    if (!fetched) {
      auto marking = mark_dirty(core, account);
      co_await std::move(marking);
      co_return CommandResult<void>();
    }
    if (*fetched != Fetched::replaced) continue;  // the local data still holds the change
    auto held = co_await core.local_state.lock();
    core::Store scratch;
    auto p = personal_of(core, *held, account, scratch);
    if (!p) co_return std::unexpected(std::move(p.error()));
    auto applied = Personal::apply((*p)->data, change, core.clock().now_unix(), core.random());
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    (*p)->data = std::move(*applied);
  }
}

core::Task<CommandResult<void>> sync_on_read(Core& core, std::string account) {
  bool dirty = false;
  {
    auto held = co_await core.local_state.lock();
    core::Store scratch;
    auto p = personal_of(core, *held, account, scratch);
    if (!p) co_return std::unexpected(std::move(p.error()));
    dirty = (*p)->dirty;
  }
  // Pending local data goes over whatever the service holds, under its version + 1.
  auto fetching = fetch_personal(core, account, dirty);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  if (!dirty) {
    auto held = co_await core.local_state.lock();
    core::Store scratch;
    auto p = personal_of(core, *held, account, scratch);
    if (!p) co_return std::unexpected(std::move(p.error()));
    dirty = (*p)->dirty;
  }
  if (dirty) {
    auto pushing = push_personal(core, account);
    auto pushed = co_await std::move(pushing);
    if (!pushed) co_return pushed;
  }
  auto saving = core.save_local_state(account);
  auto saved = co_await std::move(saving);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return CommandResult<void>();
}

}  // namespace quorvelle::app
