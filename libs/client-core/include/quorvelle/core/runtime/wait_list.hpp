#pragma once
// The queue of suspended coroutines that the runtime's primitives share (async mutex, watch,
// manual timers). A primitive keeps its state in a shared `WaitState`; each waiter is resumed
// exactly once, by a wake (success) or by its cancellation slot (operation_aborted), through
// the executor it was suspended on. As everywhere in Asio, a cancellation signal is emitted on
// the waiter's own executor or strand; wakes may come from any thread.
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::core::detail {

// A suspended coroutine's resumption, with the executor it resumes on and its cancellation
// slot (read before the handler is type-erased).
struct WaitHandler {
  std::move_only_function<void(boost::system::error_code)> resume;
  boost::asio::any_io_executor executor;
  boost::asio::cancellation_slot slot;

  template <class Handler>
  static WaitHandler from(Handler&& h) {
    WaitHandler w;
    w.executor = boost::asio::any_io_executor(boost::asio::get_associated_executor(h));
    w.slot = boost::asio::get_associated_cancellation_slot(h);
    w.resume = [h = std::forward<Handler>(h)](boost::system::error_code ec) mutable { std::move(h)(ec); };
    return w;
  }
};

struct Waiter;

struct WaitState {
  std::mutex mutex;
  std::list<std::shared_ptr<Waiter>> waiters;  // oldest first

  // All three with `mutex` held.
  bool empty() const { return waiters.empty(); }
  // The oldest waiter, taken out of the queue; null when there is none.
  std::shared_ptr<Waiter> pop_front();
  // Every waiter, oldest first, taken out of the queue.
  std::list<std::shared_ptr<Waiter>> take_all();
};

struct Waiter {
  WaitHandler handler;
  std::list<std::shared_ptr<Waiter>>::iterator position;
  bool queued = false;
  // Primitive-specific payload written before the wake (e.g. a deadline).
  long long key = 0;
};

// Resumes a waiter taken out of the queue. Call without the state's mutex held.
void resume(std::shared_ptr<Waiter> waiter, boost::system::error_code ec = {});

// Queues a handler at the back (or where `position` says) and connects its cancellation slot,
// so that a cancelled waiter leaves the queue and resumes with operation_aborted. With `mutex`
// held.
std::shared_ptr<Waiter> enqueue(const std::shared_ptr<WaitState>& state, WaitHandler handler, long long key = 0,
                                bool ordered_by_key = false);

// Suspends the calling coroutine unless `ready()` holds; `ready` runs with the state's mutex
// held, so a wake cannot slip between the test and the queueing. Throws system_error
// (operation_aborted) when cancelled while suspended.
template <class Ready>
Task<void> suspend_unless(const std::shared_ptr<WaitState>& state, Ready ready, long long key = 0,
                          bool ordered_by_key = false) {
  // Named, not a temporary inside the co_await expression: g++ 12 mishandles closures with
  // captures that live in an awaited full-expression.
  auto initiate = [&state, &ready, key, ordered_by_key](auto handler) {
    std::unique_lock lock(state->mutex);
    if (ready()) {
      lock.unlock();
      boost::asio::post(boost::asio::append(std::move(handler), boost::system::error_code{}));
      return;
    }
    enqueue(state, WaitHandler::from(std::move(handler)), key, ordered_by_key);
  };
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(boost::system::error_code)>(
      std::move(initiate), boost::asio::use_awaitable);
}

}  // namespace quorvelle::core::detail
