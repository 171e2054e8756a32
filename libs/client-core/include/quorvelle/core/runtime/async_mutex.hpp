#pragma once
// Mutual exclusion for coroutines: a task that waits for the lock yields its thread instead of
// blocking it. Waiters are served first come, first served; a waiter cancelled while it waits
// leaves the queue without taking the lock, and a lock handed to a waiter that never resumes
// (its executor shut down) is passed on, so no cancellation or tear-down leaks the lock.
//
//   AsyncMutex m;
//   auto guard = co_await m.lock();   // released when `guard` goes out of scope
//
//   Guarded<std::optional<Session>> session;
//   { auto s = co_await session.lock(); *s = std::nullopt; }
#include <memory>
#include <optional>
#include <utility>

#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/core/runtime/wait_list.hpp"

namespace quorvelle::core {

class AsyncMutex {
  struct State;

 public:
  // Ownership of the lock; movable, released on destruction or by `unlock`.
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    bool owns_lock() const noexcept { return state_ != nullptr; }
    explicit operator bool() const noexcept { return owns_lock(); }
    void unlock() noexcept;

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock. Throws system_error (operation_aborted) when cancelled while waiting,
  // and then holds nothing.
  Task<Guard> lock();
  // The lock if it is free now; never waits.
  std::optional<Guard> try_lock();

  bool is_locked() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<State> state_;
};

// A value that is reached only through an AsyncMutex.
template <class T>
class Guarded {
 public:
  class [[nodiscard]] Guard {
   public:
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }

   private:
    friend class Guarded;
    Guard(AsyncMutex::Guard lock, T* value) : lock_(std::move(lock)), value_(value) {}
    AsyncMutex::Guard lock_;
    T* value_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Task<Guard> lock() {
    auto held = co_await mutex_.lock();
    co_return Guard(std::move(held), &value_);
  }
  std::optional<Guard> try_lock() {
    auto held = mutex_.try_lock();
    if (!held) return std::nullopt;
    return Guard(std::move(*held), &value_);
  }
  // The tasks queued for the value.
  std::size_t waiting() const { return mutex_.waiting(); }

 private:
  AsyncMutex mutex_;
  T value_;
};

}  // namespace quorvelle::core
