/*
 * Provides sleeping on real time through the steady clock, and on a hand-driven clock for
 * ManualTimers. There, sleepers queue by deadline in a shared state, and advance() moves the time
 * and wakes those that are due.
 */
#include "quorvelle/core/runtime/timers.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvelle::core {

namespace {

class SystemTimers final : public Timers {
 public:
  Task<void> sleep_for(std::chrono::milliseconds delay) override {
    if (delay.count() <= 0) co_return;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  std::chrono::milliseconds now() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  }
};

}  // namespace

Timers& system_timers() {
  static SystemTimers timers;
  return timers;
}

ManualTimers::ManualTimers(ManualClock* clock) : state_(std::make_shared<State>()), clock_(clock) {}

Task<void> ManualTimers::sleep_for(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) co_return;
  auto st = state_;
  long long deadline;
  {
    std::lock_guard lock(st->mutex);
    // Fixed under the lock, then tested again at suspension because advance() may run in between:
    // at 100 a sleep of 50 is due at 150, and if the time has reached 160 by then, it does not
    // wait.
    deadline = st->now_ms + delay.count();
  }
  co_await detail::suspend_unless(st, [&st, deadline] { return st->now_ms >= deadline; }, deadline, true);
}

void ManualTimers::advance(std::chrono::milliseconds by) {
  std::list<std::shared_ptr<detail::Waiter>> due;
  {
    std::lock_guard lock(state_->mutex);
    state_->now_ms += by.count();
    if (clock_) clock_->advance_millis(by.count());
    // The queue is ordered by deadline, so the first waiter not yet due ends the search.
    while (!state_->waiters.empty() && state_->waiters.front()->key <= state_->now_ms)
      due.push_back(state_->pop_front());
  }
  // Resumed after the lock is released, in deadline order.
  for (auto& w : due) detail::resume(std::move(w));
}

std::chrono::milliseconds ManualTimers::now() const {
  std::lock_guard lock(state_->mutex);
  return std::chrono::milliseconds(state_->now_ms);
}

std::size_t ManualTimers::sleeping() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

}  // namespace quorvelle::core
