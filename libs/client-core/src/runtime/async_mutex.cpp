#include "quorvelle/core/runtime/async_mutex.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>

namespace quorvelle::core {

struct AsyncMutex::State : detail::WaitState {
  bool locked = false;

  // Frees the lock, or hands it straight to the oldest waiter (the lock stays taken).
  void release() noexcept {
    std::shared_ptr<detail::Waiter> next;
    {
      std::lock_guard lock(mutex);
      next = pop_front();
      if (!next) {
        locked = false;
        return;
      }
    }
    hand_over(std::move(next));
  }

  // The ticket travels with the resumption; if the resumption is destroyed without running,
  // the ticket passes the lock on.
  struct Ticket {
    std::shared_ptr<State> state;
    Ticket(std::shared_ptr<State> s) : state(std::move(s)) {}
    Ticket(Ticket&& o) noexcept : state(std::move(o.state)) {}
    Ticket(const Ticket&) = delete;
    ~Ticket() {
      if (state) state->release();
    }
  };

  void hand_over(std::shared_ptr<detail::Waiter> waiter) noexcept;
  std::weak_ptr<State> self;
};

void AsyncMutex::State::hand_over(std::shared_ptr<detail::Waiter> waiter) noexcept {
  auto me = self.lock();
  auto executor = waiter->handler.executor;
  boost::asio::post(executor, [ticket = Ticket(std::move(me)), resume = std::move(waiter->handler.resume)]() mutable {
    ticket.state.reset();  // the waiter owns the lock from here on
    resume(boost::system::error_code{});
  });
}

void AsyncMutex::Guard::unlock() noexcept {
  if (auto s = std::move(state_)) s->release();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) { state_->self = state_; }

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto g = try_lock()) co_return std::move(*g);
  auto st = state_;
  co_await detail::suspend_unless(st, [&st] {
    if (st->locked) return false;
    st->locked = true;
    return true;
  });
  // Either taken in the test above or handed over by the previous holder.
  co_return Guard(std::move(st));
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(state_);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(state_->mutex);
  return state_->locked;
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

}  // namespace quorvelle::core
