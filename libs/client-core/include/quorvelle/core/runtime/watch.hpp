#pragma once
// A versioned value that wakes the coroutines waiting for a change. Only the latest value is
// kept: a receiver woken several times before it runs sees one change. Closing the watch (or
// destroying it) ends every wait.
//
//   Watch<std::uint64_t> changes{0};
//   auto rx = changes.subscribe();
//   while (co_await rx.changed()) use(rx.get());
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/core/runtime/wait_list.hpp"

namespace quorvelle::core {

template <class T>
class WatchReceiver;

namespace detail {
template <class T>
struct WatchState : WaitState {
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  explicit WatchState(T v) : value(std::move(v)) {}

  void wake_all() {
    std::list<std::shared_ptr<Waiter>> woken;
    {
      std::lock_guard lock(mutex);
      woken = take_all();
    }
    for (auto& w : woken) resume(std::move(w));
  }
};
}  // namespace detail

// The sending side; owns the value.
template <class T>
class Watch {
 public:
  explicit Watch(T initial = T{}) : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  ~Watch() { close(); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Replaces the value and wakes every receiver.
  void send(T value) {
    modify([&](T& v) { v = std::move(value); });
  }
  // Changes the value in place (under the watch's own short lock) and wakes every receiver.
  template <class F>
  void modify(F&& change) {
    {
      std::lock_guard lock(state_->mutex);
      std::forward<F>(change)(state_->value);
      ++state_->version;
    }
    state_->wake_all();
  }
  // Ends every current and later wait once the receivers have seen the last value.
  void close() {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return;
      state_->closed = true;
    }
    state_->wake_all();
  }

  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  std::uint64_t version() const {
    std::lock_guard lock(state_->mutex);
    return state_->version;
  }

  // A receiver that has seen the current value: its first `changed` waits for the next one.
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
class WatchReceiver {
 public:
  WatchReceiver() = default;

  // Completes with true once the value has changed since this receiver last saw it (marking it
  // seen), at once if it already has; with false when the watch is closed and nothing new is
  // left to see. Throws system_error (operation_aborted) when cancelled while waiting.
  Task<bool> changed() {
    auto st = state_;
    if (!st) co_return false;
    for (;;) {
      {
        std::lock_guard lock(st->mutex);
        if (st->version != seen_) {
          seen_ = st->version;
          co_return true;
        }
        if (st->closed) co_return false;
      }
      std::uint64_t seen = seen_;
      co_await detail::suspend_unless(st, [&st, seen] { return st->version != seen || st->closed; });
    }
  }

  // Whether a change is waiting to be seen.
  bool has_changed() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }
  // A copy of the latest value (does not mark it seen).
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

 private:
  friend class Watch<T>;
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> st) : state_(std::move(st)) {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
  }
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

}  // namespace quorvelle::core
