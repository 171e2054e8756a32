#pragma once
// Waiting for a delay, behind an interface so that tests move time by hand. The background
// loops (reconnect back-off, the scheduled sender, lock waits) sleep through a `Timers`.
#include <chrono>
#include <cstddef>
#include <memory>

#include "quorvelle/base/clock.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/core/runtime/wait_list.hpp"

namespace quorvelle::core {

class Timers {
 public:
  virtual ~Timers() = default;
  // Completes after `delay` (at once for zero or less). Throws system_error (operation_aborted)
  // when cancelled while waiting.
  virtual Task<void> sleep_for(std::chrono::milliseconds delay) = 0;
  // Monotonic time since an arbitrary origin, on the same time line as the sleeps: what measures
  // how long something lasted.
  virtual std::chrono::milliseconds now() const = 0;
};

// Asio steady timers on the sleeping coroutine's executor.
Timers& system_timers();

// Time that moves only when the test says so. Sleepers wake in deadline order (equal deadlines
// in the order they went to sleep). When given a ManualClock, `advance` moves it too, so code
// that reads the wall clock and sleeps sees one consistent time.
class ManualTimers final : public Timers {
 public:
  explicit ManualTimers(ManualClock* clock = nullptr);

  Task<void> sleep_for(std::chrono::milliseconds delay) override;

  // Moves time forward and wakes every sleeper whose deadline has come.
  void advance(std::chrono::milliseconds by);
  // Starts at zero; moves only with `advance`.
  std::chrono::milliseconds now() const override;
  // How many coroutines are asleep right now.
  std::size_t sleeping() const;

 private:
  struct State : detail::WaitState {
    long long now_ms = 0;
  };
  std::shared_ptr<State> state_;
  ManualClock* clock_;
};

}  // namespace quorvelle::core
