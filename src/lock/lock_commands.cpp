#include "lock/lock_commands.hpp"

#include "quorvelle/base/texts.hpp"
#include "secure/local_files.hpp"

namespace quorvelle::app {

CommandError lock_error_reply(const LockError& error) { return CommandError::with_code(error.code(), error.message()); }

core::LockStatus current_lock_status(const SecureStore& store) {
  auto minutes = store.lock_minutes();
  if (!minutes) return core::LockStatus{false, 0};
  return core::LockStatus{true, *minutes};
}

core::Task<core::LockStatus> lock_status(LockContext ctx) { co_return current_lock_status(ctx.store); }

core::Task<CommandResult<core::LockStatus>> lock_enable(LockContext ctx, SecretString code, std::uint32_t auto_minutes) {
  // A forgotten code costs the account unless its recovery phrase has been written down.
  if (ctx.store.get(entry::pending_recovery_phrase)) {
    co_return std::unexpected(CommandError::with_code("lock_backup", texts::lock_backup_first));
  }
  if (auto enabled = ctx.store.enable_lock(code.view(), auto_minutes); !enabled) {
    co_return std::unexpected(lock_error_reply(enabled.error()));
  }
  co_return current_lock_status(ctx.store);
}

core::Task<CommandResult<>> lock_change(LockContext ctx, SecretString old_code, SecretString new_code) {
  if (auto changed = ctx.store.change_code(old_code.view(), new_code.view()); !changed) {
    co_return std::unexpected(lock_error_reply(changed.error()));
  }
  co_return CommandResult<>{};
}

core::Task<CommandResult<core::LockStatus>> lock_set_minutes(LockContext ctx, std::uint32_t auto_minutes) {
  if (auto set = ctx.store.set_lock_minutes(auto_minutes); !set) co_return std::unexpected(lock_error_reply(set.error()));
  co_return current_lock_status(ctx.store);
}

core::Task<CommandResult<core::LockStatus>> lock_disable(LockContext ctx, SecretString code) {
  if (auto disabled = ctx.store.disable_lock(code.view()); !disabled) {
    co_return std::unexpected(lock_error_reply(disabled.error()));
  }
  // With the lock gone nothing can open the gate any more; a flag left set would refuse every
  // command for the rest of the run.
  ctx.gate.clear_locked();
  co_return current_lock_status(ctx.store);
}

core::Task<CommandResult<>> lock_now(LockContext ctx) {
  if (!ctx.store.lock_minutes()) {
    co_return std::unexpected(lock_error_reply(LockError::of(LockError::Kind::not_enabled)));
  }
  ctx.gate.set_locked();
  // Commands that never finish must not keep the app open: after the limit it is sealed anyway,
  // and their later steps are refused by the sealed store.
  (void)co_await ctx.gate.wait_idle_for(ctx.timers, ctx.idle_limit);
  if (auto error = ctx.host.api_error()) co_return std::unexpected(std::move(*error));
  co_await ctx.host.save_session();
  if (auto account = co_await ctx.host.signed_in_account()) {
    if (auto saved = co_await ctx.host.save_local_state(std::move(*account)); !saved) {
      ctx.gate.clear_locked();
      co_return std::unexpected(std::move(saved.error()));
    }
  }
  ctx.store.lock();
  co_await ctx.host.wipe_memory();
  co_return CommandResult<>{};
}

core::Task<CommandResult<>> lock_open(LockContext ctx, SecretString code) {
  if (auto opened = ctx.store.unlock(code.view()); !opened) co_return std::unexpected(lock_error_reply(opened.error()));
  ctx.gate.clear_locked();
  co_return CommandResult<>{};
}

core::Task<CommandResult<>> lock_forget(LockContext ctx) {
  ctx.gate.set_locked();
  // The flag is cleared on every way out: the lock is gone, nothing could clear it later.
  struct ClearOnExit {
    LockGate& gate;
    ~ClearOnExit() { gate.clear_locked(); }
  } clear{ctx.gate};
  ctx.store.forget_all();
  if (!ctx.host.api_error()) co_await ctx.host.wipe_memory();
  core::wipe_local_files(ctx.host.data_dir());
  co_return CommandResult<>{};
}

}  // namespace quorvelle::app
