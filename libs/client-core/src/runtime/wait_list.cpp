#include "quorvelle/core/runtime/wait_list.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace quorvelle::core::detail {

std::shared_ptr<Waiter> WaitState::pop_front() {
  if (waiters.empty()) return nullptr;
  auto w = std::move(waiters.front());
  waiters.pop_front();
  w->queued = false;
  return w;
}

std::list<std::shared_ptr<Waiter>> WaitState::take_all() {
  std::list<std::shared_ptr<Waiter>> all;
  all.swap(waiters);
  for (auto& w : all) w->queued = false;
  return all;
}

void resume(std::shared_ptr<Waiter> waiter, boost::system::error_code ec) {
  // Through post, never inline: the waker may hold locks of its own, and the waiter resumes on
  // the executor it was suspended on.
  auto& h = waiter->handler;
  boost::asio::post(h.executor, [resume = std::move(h.resume), ec]() mutable { resume(ec); });
}

std::shared_ptr<Waiter> enqueue(const std::shared_ptr<WaitState>& state, WaitHandler handler, long long key,
                                bool ordered_by_key) {
  auto w = std::make_shared<Waiter>();
  w->handler = std::move(handler);
  w->key = key;
  auto where = state->waiters.end();
  if (ordered_by_key) {
    // Stable: equal keys keep their arrival order.
    for (auto it = state->waiters.begin(); it != state->waiters.end(); ++it) {
      if ((*it)->key > key) {
        where = it;
        break;
      }
    }
  }
  w->position = state->waiters.insert(where, w);
  w->queued = true;

  auto slot = w->handler.slot;
  if (slot.is_connected()) {
    // The slot may outlive both the waiter and the primitive (a coroutine reuses its slot for
    // its next operation), so it holds weak references only.
    slot.assign([weak_state = std::weak_ptr<WaitState>(state),
                 weak_waiter = std::weak_ptr<Waiter>(w)](boost::asio::cancellation_type type) {
      if ((type & (boost::asio::cancellation_type::terminal | boost::asio::cancellation_type::partial |
                   boost::asio::cancellation_type::total)) == boost::asio::cancellation_type::none)
        return;
      auto st = weak_state.lock();
      auto waiter = weak_waiter.lock();
      if (!st || !waiter) return;
      {
        std::lock_guard lock(st->mutex);
        if (!waiter->queued) return;  // already woken: the wake wins
        st->waiters.erase(waiter->position);
        waiter->queued = false;
      }
      resume(std::move(waiter), boost::asio::error::operation_aborted);
    });
  }
  return w;
}

}  // namespace quorvelle::core::detail
