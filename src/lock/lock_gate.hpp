#pragma once
// The admission gate: every command that touches the account passes it, so that locking can
// refuse new ones and wait for those in flight. Admission is a token: leaving the gate happens
// when the token goes, on every path (success, error, exception, cancellation of the coroutine
// that holds it).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>

#include "lib/command_error.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/core/runtime/timers.hpp"
#include "quorvelle/core/runtime/watch.hpp"
#include "secure/secure_store.hpp"

namespace quorvelle::app {

class LockGate;

// One admitted operation in flight; leaves the gate once when destroyed or by `leave`.
class [[nodiscard]] GateAdmission {
 public:
  GateAdmission() = default;
  GateAdmission(GateAdmission&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
  GateAdmission& operator=(GateAdmission&& other) noexcept;
  GateAdmission(const GateAdmission&) = delete;
  GateAdmission& operator=(const GateAdmission&) = delete;
  ~GateAdmission() { leave(); }

  bool admitted() const noexcept { return gate_ != nullptr; }
  explicit operator bool() const noexcept { return admitted(); }
  void leave() noexcept;

 private:
  friend class LockGate;
  explicit GateAdmission(LockGate* gate) : gate_(gate) {}
  LockGate* gate_ = nullptr;
};

class LockGate {
 public:
  LockGate() = default;
  LockGate(const LockGate&) = delete;
  LockGate& operator=(const LockGate&) = delete;

  // Admitted unless (the flag is set and nothing is in flight) or the store is sealed. While the
  // flag is set and operations are still in flight, new ones are admitted as long as the store
  // is open, so that a command can finish the steps it started.
  std::optional<GateAdmission> try_enter(const SecureStore& store);
  // The same, refused with {"locked", "L'application est verrouillée."}.
  [[nodiscard]] std::expected<GateAdmission, CommandError> admit(const SecureStore& store);

  void set_locked();
  void clear_locked();
  bool is_unlocked() const;
  bool is_idle() const;
  std::size_t in_flight() const;

  // Completes once nothing is in flight (at once if nothing is), or when the gate goes away.
  core::Task<void> wait_idle();
  // The same, giving up after `limit`; true when the gate became idle.
  core::Task<bool> wait_idle_for(core::Timers& timers, std::chrono::milliseconds limit);
  // Completes once the flag is clear (at once if it is), or when the gate goes away.
  core::Task<void> wait_unlocked();
  // Completes once the flag is set (at once if it is), or when the gate goes away. Throws
  // system_error (operation_aborted) when cancelled while waiting.
  core::Task<void> wait_locked();
  // Every change of the gate's state bumps this watch.
  core::WatchReceiver<std::uint64_t> subscribe() { return signal_.subscribe(); }

 private:
  friend class GateAdmission;
  void leave();
  void changed();

  mutable std::mutex mutex_;
  std::size_t busy_ = 0;
  bool locked_ = false;
  core::Watch<std::uint64_t> signal_{0};
};

}  // namespace quorvelle::app
