/*
 * Exercises the coroutine mutex in two settings. On an io_context driven by hand, poll() runs
 * tasks until they suspend, so queue order, cancellation and hand-over are checked step by step;
 * on eight pool threads, many tasks contend and totals are checked once all futures are collected.
 * The tests expect unlock() to give the lock straight to the first waiter, so it stays taken until
 * that waiter has run.
 */
#include "quorvelle/core/runtime/async_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quorvelle/core/runtime/block_on.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace asio = boost::asio;
using quorvelle::core::AsyncMutex;
using quorvelle::core::block_on;
using quorvelle::core::Guarded;
using quorvelle::core::Runtime;
using quorvelle::core::Task;

namespace {

Task<void> yield_once() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
  asio::io_context ctx;
  AsyncMutex m;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  std::vector<int> order;
  for (int i = 0; i < 8; ++i) {
    // The lambda itself is passed, not the task it returns, so co_spawn keeps the closure, and
    // with it i, alive as long as the coroutine.
    asio::co_spawn(
        ctx,
        [&, i]() -> Task<void> {
          auto g = co_await m.lock();
          order.push_back(i);
          co_await yield_once();  // let the others run while the lock is held
        },
        asio::detached);
    ctx.poll();  // each task queues before the next one starts
  }
  EXPECT_EQ(m.waiting(), 8u);
  // A newcomer's try_lock cannot overtake the queue.
  held->unlock();
  EXPECT_FALSE(m.try_lock());
  ctx.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, ExcludesAcrossManyThreads) {
  Runtime rt(8);
  Guarded<long> counter(0);
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  constexpr int kTasks = 64, kRounds = 200;
  std::vector<std::future<void>> done;
  for (int t = 0; t < kTasks; ++t) {
    done.push_back(asio::co_spawn(
        rt.executor(),
        [&]() -> Task<void> {
          for (int r = 0; r < kRounds; ++r) {
            auto c = co_await counter.lock();
            if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
            // Read and write are split by a possible suspension: a second task let in between them
            // would read the same v, and one increment would be lost.
            long v = *c;
            if (r % 4 == 0) co_await yield_once();  // suspend while holding the lock
            *c = v + 1;
            // Lowered while c still holds the lock; after the release, the next holder could find
            // 1 here and count a false overlap.
            inside.fetch_sub(1);
          }
        },
        asio::use_future));
  }
  for (auto& f : done) f.get();
  EXPECT_EQ(overlaps.load(), 0);
  // 64 tasks of 200 rounds give 12800. The temporary closure outlives its coroutine because
  // block_on waits for the result.
  EXPECT_EQ(block_on(rt, [&]() -> Task<long> { co_return *co_await counter.lock(); }()), long{kTasks} * kRounds);
}

TEST(AsyncMutex, CancelledWaiterLeavesTheQueueWithoutTheLock) {
  asio::io_context ctx;
  AsyncMutex m;
  auto held = m.try_lock();
  asio::cancellation_signal cancel;
  bool first_aborted = false, second_got_it = false;
  asio::co_spawn(
      ctx,
      [&]() -> Task<void> {
        try {
          auto g = co_await m.lock();
        } catch (const boost::system::system_error& e) {
          first_aborted = e.code() == asio::error::operation_aborted;
        }
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::co_spawn(
      ctx,
      [&]() -> Task<void> {
        auto g = co_await m.lock();
        second_got_it = true;
      },
      asio::detached);
  ctx.poll();
  ASSERT_EQ(m.waiting(), 2u);
  // Spawned coroutines let only terminal cancellation through by default; a weaker type would be
  // filtered out and the waiter would stay queued.
  cancel.emit(asio::cancellation_type::terminal);
  ctx.poll();
  EXPECT_TRUE(first_aborted);
  EXPECT_EQ(m.waiting(), 1u);
  EXPECT_FALSE(second_got_it);
  held->unlock();
  ctx.run();
  EXPECT_TRUE(second_got_it);
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, LockHandedToAFrameThatNeverResumesIsPassedOn) {
  AsyncMutex m;
  auto held = m.try_lock();
  {
    // Declared after m, so the mutex is still alive when the context destroys the suspended frame.
    asio::io_context ctx;
    asio::co_spawn(ctx, [&]() -> Task<void> { auto g = co_await m.lock(); }, asio::detached);
    ctx.poll();
    ASSERT_EQ(m.waiting(), 1u);
    held->unlock();  // handed over, but the context dies before the waiter runs
  }
  // The frame was given the lock but never woke, so its destruction must release it.
  EXPECT_FALSE(m.is_locked());
  EXPECT_TRUE(m.try_lock());
}

// Waiters that give up after a random short time race with hand-overs on eight threads; every
// hand-over must reach a holder or be passed on, so the lock ends free. Each task runs on its
// own strand, as Asio requires of a coroutine whose operations run in parallel (`||`).
TEST(AsyncMutex, TimeoutsRacingHandOversNeverLoseTheLock) {
  using namespace asio::experimental::awaitable_operators;
  Runtime rt(8);
  AsyncMutex m;
  std::atomic<int> acquired{0}, gave_up{0};
  std::vector<std::future<void>> done;
  for (int t = 0; t < 200; ++t) {
    done.push_back(asio::co_spawn(
        asio::make_strand(rt.executor()),
        [&, t]() -> Task<void> {
          auto ex = co_await asio::this_coro::executor;
          std::minstd_rand rng(t);
          for (int r = 0; r < 20; ++r) {
            asio::steady_timer timer(ex, std::chrono::microseconds(rng() % 300));
            // The operator cancels the loser and waits for it to end. If the lock is granted just
            // as the timer wins, the unused guard is dropped with the losing result, which
            // releases it.
            auto got = co_await (m.lock() || timer.async_wait(asio::use_awaitable));
            if (got.index() == 0) {
              acquired.fetch_add(1);
              co_await yield_once();
            } else {
              gave_up.fetch_add(1);
            }
          }
        },
        asio::use_future));
  }
  for (auto& f : done) f.get();
  // Each round adds to exactly one counter: 200 tasks of 20 rounds make 4000.
  EXPECT_EQ(acquired.load() + gave_up.load(), 200 * 20);
  EXPECT_GT(acquired.load(), 0);
  EXPECT_FALSE(m.is_locked());
  EXPECT_EQ(m.waiting(), 0u);
}

}  // namespace
