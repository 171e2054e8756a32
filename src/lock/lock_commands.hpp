#pragma once
// The eight lock commands of the web interface: status, enable, change the code, set the
// auto-lock minutes, disable, lock now, open, and forget (reset this device when the code is
// lost). None of them passes the admission gate: they all work while the app is locked.
//
// They take what they use explicitly: the secure store, the gate, and the few services of the
// application state (`LockHost`), so that the command bridge routes to them directly:
//
//   bridge.route("lock_open", [&core](Call& call) -> Task<Outcome> {
//     co_return to_outcome(co_await lock_open(core.lock_context(), SecretString(call.arg<std::string>("code"))));
//   });
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/command_error.hpp"
#include "lock/lock_gate.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/core/messaging/views.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/core/runtime/timers.hpp"
#include "secure/secure_store.hpp"

namespace quorvelle::app {

// What the lock commands need of the application state besides the store and the gate.
class LockHost {
 public:
  virtual ~LockHost() = default;
  // The "config" error when the server address was refused at start-up; none when the API client
  // exists.
  virtual std::optional<CommandError> api_error() = 0;
  // Brings the stored session entries up to date (nothing while the store is sealed).
  virtual core::Task<void> save_session() = 0;
  // The account identifier of the current session (a copy of the session tokens), none when
  // nobody is signed in.
  virtual core::Task<std::optional<std::string>> signed_in_account() = 0;
  // Writes that account's local message store and the group-encryption state to their sealed
  // files.
  virtual core::Task<std::expected<void, CommandError>> save_local_state(std::string account_id) = 0;
  // Replaces every decrypted in-memory state by its empty value and drops the API client's
  // session. Called only while the API client exists.
  virtual core::Task<void> wipe_memory() = 0;
  virtual std::filesystem::path data_dir() const = 0;
};

struct LockContext {
  SecureStore& store;
  LockGate& gate;
  LockHost& host;
  core::Timers& timers = core::system_timers();
  // How long `lock_now` waits for the commands in flight before sealing all the same.
  std::chrono::milliseconds idle_limit = std::chrono::seconds(10);
};

// The command-error form of a lock failure.
CommandError lock_error_reply(const LockError& error);
// {enabled, auto_minutes} from the store: {false, 0} while the lock is off.
core::LockStatus current_lock_status(const SecureStore& store);

core::Task<core::LockStatus> lock_status(LockContext ctx);
core::Task<CommandResult<core::LockStatus>> lock_enable(LockContext ctx, SecretString code, std::uint32_t auto_minutes);
core::Task<CommandResult<>> lock_change(LockContext ctx, SecretString old_code, SecretString new_code);
core::Task<CommandResult<core::LockStatus>> lock_set_minutes(LockContext ctx, std::uint32_t auto_minutes);
core::Task<CommandResult<core::LockStatus>> lock_disable(LockContext ctx, SecretString code);
core::Task<CommandResult<>> lock_now(LockContext ctx);
core::Task<CommandResult<>> lock_open(LockContext ctx, SecretString code);
core::Task<CommandResult<>> lock_forget(LockContext ctx);

}  // namespace quorvelle::app
