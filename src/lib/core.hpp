#pragma once
// `Core`: the state every command and background task of the application shares — the data
// directory, the connection to the service, the credential store, the app lock's admission gate
// and the decrypted state of the signed-in account, each behind its own lock.
//
// Lock rules: no helper here holds two of these locks at once; the MLS-state lock is the only one
// held across requests (by the group-encryption code).
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "lib/command_error.hpp"
#include "quorvelle/base/clock.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/base/uuid.hpp"
#include "lock/lock_commands.hpp"
#include "lock/lock_gate.hpp"
#include "quorvelle/core/api/api_client.hpp"
#include "quorvelle/core/groups/e2ee_state.hpp"
#include "quorvelle/core/groups/group_changes.hpp"
#include "quorvelle/core/messaging/attachment.hpp"
#include "quorvelle/core/messaging/envelope.hpp"
#include "quorvelle/core/keys/device_link.hpp"
#include "quorvelle/core/messaging/conversations.hpp"
#include "quorvelle/core/messaging/store.hpp"
#include "quorvelle/core/runtime/async_mutex.hpp"
#include "quorvelle/core/runtime/pool_parallel.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/core/runtime/timers.hpp"
#include "secure/secret_backend.hpp"
#include "secure/secure_store.hpp"

namespace quorvelle::app {

// The decrypted message store and the account it belongs to.
struct LocalState {
  std::string account_id;
  core::Store store;
};


// What a write of the MLS state did: nothing is written without a state, nor while the secure
// store is sealed (the app is locked).
enum class Persisted { written, no_state, sealed };

// What a guarded command holds while it works: the API client and its admission through the
// gate, left when the admission goes.
struct Unlocked {
  core::ApiClient& api;
  GateAdmission admission;
};

// The same with somebody signed in: the account of the session copied at admission.
struct SignedIn {
  Unlocked unlocked;
  std::string account;
};

class Core final : public LockHost {
 public:
  struct Options {
    const Clock* clock = &system_clock();
    Random* random = &system_random();
    // The sleeps and the monotonic time of the background tasks (the notice socket's back-off).
    core::Timers* timers = &core::system_timers();
    core::ApiClientOptions api;
    // The credential store for a service name; the Secret Service by default.
    std::function<std::unique_ptr<SecretBackend>(const std::string& service)> backend;
  };

  // Never fails: an unusable server address is kept as its French text, and every command that
  // needs the server then fails with "config".
  Core(core::Runtime& runtime, std::string_view base_url, std::filesystem::path data_dir,
       std::optional<std::string> profile, Options options);
  Core(core::Runtime& runtime, std::string_view base_url, std::filesystem::path data_dir,
       std::optional<std::string> profile)
      : Core(runtime, base_url, std::move(data_dir), std::move(profile), Options{}) {}
  ~Core() override;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // The API client, or {"config", "Serveur mal configuré : " + the address error}.
  [[nodiscard]] std::expected<std::reference_wrapper<core::ApiClient>, CommandError> api();
  // The admission gate in front of every command that touches the account: the API client
  // ("config" without one), then admission ("locked" while the app is locked).
  [[nodiscard]] std::expected<Unlocked, CommandError> unlocked_api();
  // What the lock commands work with.
  LockContext lock_context() { return LockContext{*secure_store_, lock_gate_, *this}; }

  // Forgets every decrypted state, one lock at a time: the message store, the MLS state, the
  // link in progress, the conversation cache, the client's session (which wakes the persistence
  // task) and the last session written.
  core::Task<void> wipe_memory(core::ApiClient& api);
  // Completes when the app is not locked (or the gate's watch has closed).
  core::Task<void> wait_unlocked();
  // Writes the account's message store (when it is the one loaded) and the MLS state to their
  // sealed files; succeeds without writing anything while the secure store is sealed.
  core::Task<std::expected<void, CommandError>> save_local_state(std::string account) override;
  // Brings the credential-store entries "session" and "device" up to date with the client's
  // session; never fails.
  core::Task<void> save_session() override;
  // Under the MLS-state lock already held by the caller: seals the loaded state and writes it to
  // its account's file; nothing without a state or while sealed, which the result tells.
  [[nodiscard]] std::expected<Persisted, CommandError> persist_mls_state(const std::optional<core::E2eeState>& state);
  [[nodiscard]] std::expected<Persisted, CommandError> persist_mls_state(const core::E2eeState& state);
  // The same for the client core's group operations, for which only a written state is success
  // (sealed: "locked"): they send nothing that the state file does not hold.
  core::PersistState state_writer();

  // Admission, then the signed-in account ("Non connecté." when nobody is); the gate stays
  // entered for as long as the result is held.
  core::Task<CommandResult<SignedIn>> admit_signed_in();
  // The command body's first check: not locked ("locked"), somebody signed in ("Non connecté.").
  // The signed-in account; the gate is left on every path, so the rest of the command is not
  // counted as running.
  core::Task<CommandResult<std::string>> require_session();
  // Seals the content for the conversation's group, delivers it, records it as the user's own
  // (typing notices excepted) and writes the local state back.
  core::Task<CommandResult<void>> send_content(Uuid conversation, core::Content content);
  // A new message or call identifier: version 7, increasing for the whole process.
  Uuid new_message_id() { return message_ids_.next(); }
  // Announces the user's avatar and banner in the conversation when either is set; nothing to
  // send is success.
  core::Task<CommandResult<void>> share_my_profile(Uuid conversation);
  // The account identifiers of the users named by `identifiers` (each trimmed, leading at-signs
  // removed, empty ones skipped unlooked-up), sorted by bytes, without repeats; the first failed
  // lookup is the error.
  core::Task<CommandResult<std::vector<std::string>>> resolve_member_ids(std::vector<std::string> identifiers);
  // The conversation's group information in the account's store; the default (empty name) when
  // the store lacks it, and while the secure store is sealed.
  core::Task<CommandResult<core::GroupMeta>> group_meta(Uuid conversation);
  // Removes the conversation's draft and writes the store when there was one; reports nothing.
  core::Task<void> clear_draft(Uuid conversation);
  // The conversation's disappearing delay in the account's store; none while sealed or unknown.
  core::Task<std::optional<std::uint32_t>> conversation_expiry(std::string account, Uuid conversation);

  // Attachments and images (src/files). The plaintext of a blob: its local copy in "files" when
  // that opens, else one download (counted as running for the gate while it lasts), whose sealed
  // bytes become the copy once they open.
  core::Task<CommandResult<SecretBytes>> fetch_blob(core::BlobRef blob);
  // A copy of the attachment of the first message with that id in the conversation of the
  // signed-in account's store; "Pièce jointe introuvable." otherwise and while sealed.
  core::Task<CommandResult<core::Attachment>> find_attachment(Uuid conversation, Uuid message);
  struct ProfileIds {
    std::optional<Uuid> avatar;
    std::optional<Uuid> banner;
  };
  // The blob ids of the user's own avatar and banner; both none while sealed.
  core::Task<CommandResult<ProfileIds>> my_profile_ids();

  // The store access rule, under the held local-state lock: the store of `account`, loaded on
  // first use (a file that cannot be read is the error, never an empty store to save over it),
  // or `scratch`, emptied, while the secure store is sealed.
  [[nodiscard]] CommandResult<core::Store*> account_store(std::optional<LocalState>& held, std::string_view account,
                                                          core::Store& scratch);

  // LockHost
  std::optional<CommandError> api_error() override;
  core::Task<std::optional<std::string>> signed_in_account() override;
  core::Task<void> wipe_memory() override;
  std::filesystem::path data_dir() const override { return data_dir_; }

  const std::optional<std::string>& profile() const { return profile_; }
  SecureStore& secure_store() { return *secure_store_; }
  LockGate& lock_gate() { return lock_gate_; }
  core::Runtime& runtime() { return runtime_; }
  // The runtime's pool as the MLS engine's fan-out: every state installed in mls_state is given
  // it (E2eeState::set_parallel), so that large group changes share their encryptions.
  const Parallel& parallel() const { return parallel_; }
  const Clock& clock() const { return clock_; }
  Random& random() { return random_; }
  core::Timers& timers() const { return timers_; }

  // The only lock held across requests (by the group-encryption code); persist through
  // persist_mls_state with the guard held, never by locking again.
  core::Guarded<std::optional<core::E2eeState>> mls_state;
  core::Guarded<std::optional<LocalState>> local_state;
  // The key pair of the device link started on this device, while it waits for approval.
  core::Guarded<std::optional<core::LinkKeyPair>> pending_link;
  core::Guarded<std::optional<SecretString>> last_session_written;
  core::Guarded<std::map<Uuid, core::ConversationInfo>> conversation_cache;
  std::atomic<std::int64_t> next_device_check{0};
  std::atomic<bool> realtime_started{false};
  // The notice-socket task that start_realtime spawned (its cancellation and end), for
  // stop_realtime; set once, by the start that swapped realtime_started.
  std::atomic<std::shared_ptr<void>> realtime_run;

 private:
  core::Runtime& runtime_;
  core::PoolParallel parallel_;
  const Clock& clock_;
  Random& random_;
  core::Timers& timers_;
  std::filesystem::path data_dir_;
  std::optional<std::string> profile_;
  UuidV7Generator message_ids_;
  std::variant<std::unique_ptr<core::ApiClient>, std::string> api_;
  std::unique_ptr<SecureStore> secure_store_;
  LockGate lock_gate_;
};


// The background task that writes the session to the credential store after every change of it.
// Ends at once without an API client, and when the session watch closes.
core::Task<void> persist_session_task(Core& core);

}  // namespace quorvelle::app
