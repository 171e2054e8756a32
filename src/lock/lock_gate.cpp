/*
 * Keeps a count of admitted operations and a locked flag under one mutex, and bumps a watch
 * counter after changes so that waiting coroutines test again. A successful try_enter raises the
 * count, and the token it returns lowers it once through leave. The waits subscribe, test, then
 * sleep until the next bump.
 */
#include "lock/lock_gate.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "quorvelle/base/texts.hpp"

namespace quorvelle::app {

GateAdmission& GateAdmission::operator=(GateAdmission&& other) noexcept {
  if (this != &other) {
    // Gives up the admission already held, which would otherwise stay counted and keep the gate
    // from becoming idle.
    leave();
    gate_ = other.gate_;
    other.gate_ = nullptr;
  }
  return *this;
}

void GateAdmission::leave() noexcept {
  if (LockGate* gate = gate_) {
    // Cleared first, so a second call or the destructor finds null and the count drops only once.
    gate_ = nullptr;
    gate->leave();
  }
}

void LockGate::changed() {
  signal_.modify([](std::uint64_t& v) { ++v; });
}

std::optional<GateAdmission> LockGate::try_enter(const SecureStore& store) {
  bool admitted = false;
  {
    // The store's own mutex is taken inside the gate's; nothing takes them the other way round.
    std::lock_guard lock(mutex_);
    // With the flag set and two operations in flight a third is admitted; with none in flight it
    // is refused.
    if (!(locked_ && busy_ == 0) && !store.is_locked()) {
      ++busy_;
      admitted = true;
    }
  }
  changed();
  if (!admitted) return std::nullopt;
  return GateAdmission(this);
}

std::expected<GateAdmission, CommandError> LockGate::admit(const SecureStore& store) {
  auto admission = try_enter(store);
  if (!admission) return std::unexpected(CommandError::with_code("locked", texts::app_locked));
  return std::move(*admission);
}

void LockGate::leave() {
  {
    std::lock_guard lock(mutex_);
    // The count is unsigned, so going below zero would wrap to a huge value and the gate would
    // never look idle.
    if (busy_ > 0) --busy_;
  }
  changed();
}

void LockGate::set_locked() {
  {
    std::lock_guard lock(mutex_);
    locked_ = true;
  }
  changed();
}

void LockGate::clear_locked() {
  {
    std::lock_guard lock(mutex_);
    locked_ = false;
  }
  changed();
}

bool LockGate::is_unlocked() const {
  std::lock_guard lock(mutex_);
  return !locked_;
}

bool LockGate::is_idle() const {
  std::lock_guard lock(mutex_);
  return busy_ == 0;
}

std::size_t LockGate::in_flight() const {
  std::lock_guard lock(mutex_);
  return busy_;
}

core::Task<void> LockGate::wait_idle() {
  // Subscribing first marks the current state as seen, so a change between the test and the
  // wait is not missed.
  auto changes = signal_.subscribe();
  while (!is_idle()) {
    if (!co_await changes.changed()) co_return;
  }
}

core::Task<bool> LockGate::wait_idle_for(core::Timers& timers, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The first branch to finish cancels the other; index 0 is wait_idle. If the timer wins, is_idle
  // still catches a gate that emptied at that moment.
  auto first = co_await (wait_idle() || timers.sleep_for(limit));
  co_return first.index() == 0 || is_idle();
}

core::Task<void> LockGate::wait_unlocked() {
  auto changes = signal_.subscribe();
  while (!is_unlocked()) {
    if (!co_await changes.changed()) co_return;
  }
}

core::Task<void> LockGate::wait_locked() {
  auto changes = signal_.subscribe();
  while (is_unlocked()) {
    if (!co_await changes.changed()) co_return;
  }
}

}  // namespace quorvelle::app
