/*
 * Checks a latest-value channel, timers moved by hand and the thread pool. A receiver tracks what
 * it has seen: changed() resumes once something newer exists, get() reads the current value, and
 * destroying the Watch makes waits with nothing new return false. Most tests drive an io_context
 * with poll(), which runs tasks until they suspend, so a wake-up can be tied to the send, close,
 * advance or cancellation before it. The busy-sender and Runtime tests use real pool threads
 * instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "quorvelle/core/runtime/block_on.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/core/runtime/timers.hpp"
#include "quorvelle/core/runtime/watch.hpp"

namespace asio = boost::asio;
using namespace quorvelle::core;
using namespace std::chrono_literals;

namespace {

TEST(Watch, SeveralChangesBeforeTheReceiverRunsAreSeenOnce) {
  asio::io_context ctx;
  Watch<int> w(0);
  auto rx = w.subscribe();
  int wakes = 0, last = -1;
  bool second_wait_done = false;
  asio::co_spawn(
      ctx,
      [&]() -> Task<void> {
        if (co_await rx.changed()) {
          ++wakes;
          last = rx.get();
        }
        // The first wake-up took in all three changes (1, then 2, then 2 + 1 = 3), so this wait
        // has to last until send(4).
        co_await rx.changed();
        second_wait_done = true;
      },
      asio::detached);
  ctx.poll();
  EXPECT_EQ(wakes, 0);  // a new receiver has seen the current value
  w.send(1);
  w.send(2);
  w.modify([](int& v) { v += 1; });
  ctx.poll();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(last, 3);
  EXPECT_FALSE(second_wait_done);
  w.send(4);
  ctx.poll();
  EXPECT_TRUE(second_wait_done);
}

TEST(Watch, OneChangeWakesEveryReceiver) {
  asio::io_context ctx;
  Watch<std::uint64_t> w;
  int woken = 0;
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(
        ctx,
        [&, rx = w.subscribe()]() mutable -> Task<void> {
          if (co_await rx.changed()) ++woken;
        },
        asio::detached);
  }
  ctx.poll();
  // A single change for five receivers: one of them seeing it must not use it up for the others.
  w.modify([](auto& c) { ++c; });
  ctx.poll();
  EXPECT_EQ(woken, 5);
}

TEST(Watch, CloseEndsWaitsAfterTheLastChangeIsSeen) {
  asio::io_context ctx;
  auto w = std::make_unique<Watch<int>>(0);
  auto waiting = w->subscribe();
  // Does not wait until the watch is closed, so the 7 is still unseen by this receiver then.
  auto behind = w->subscribe();
  std::vector<bool> results;
  asio::co_spawn(
      ctx, [&]() -> Task<void> { results.push_back(co_await waiting.changed()); }, asio::detached);
  ctx.poll();
  w->send(7);
  ctx.poll();
  ASSERT_EQ(results, std::vector<bool>{true});
  w.reset();  // destroying the sending side closes the watch
  // The first task has ended, so the last poll() ran out of work and stopped the context; without
  // this, run() would return at once.
  ctx.restart();
  // Each flag starts at the opposite of its expected result, so a task that never ran would fail
  // the checks.
  bool first = false, second = true, again = true;
  asio::co_spawn(
      ctx,
      [&]() -> Task<void> {
        first = co_await behind.changed();  // 7 was not seen yet
        second = co_await behind.changed();
        again = co_await waiting.changed();
      },
      asio::detached);
  ctx.run();
  EXPECT_TRUE(first);
  EXPECT_EQ(behind.get(), 7);
  EXPECT_FALSE(second);
  EXPECT_FALSE(again);
}

TEST(Watch, CancelledWaitThrowsAndLeavesNoWaiter) {
  asio::io_context ctx;
  Watch<int> w;
  auto rx = w.subscribe();
  asio::cancellation_signal cancel;
  bool aborted = false;
  asio::co_spawn(
      ctx,
      [&]() -> Task<void> {
        try {
          co_await rx.changed();
        } catch (const boost::system::system_error& e) {
          aborted = e.code() == asio::error::operation_aborted;
        }
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  ctx.poll();
  cancel.emit(asio::cancellation_type::terminal);
  ctx.run();
  EXPECT_TRUE(aborted);
  w.send(1);  // nobody left to wake
  // The aborted wait marked nothing as seen, and the receiver still notices later changes.
  EXPECT_TRUE(rx.has_changed());
}

// A sender on another thread never loses the final wake-up.
TEST(Watch, ReceiverOnThePoolSeesTheLastValueOfABusySender) {
  Runtime rt(4);
  Watch<int> w(0);
  constexpr int kLast = 20000;
  auto seen = asio::co_spawn(
      rt.executor(),
      [&, rx = w.subscribe()]() mutable -> Task<int> {
        int wakes = 0;
        while (co_await rx.changed()) {
          ++wakes;
          // Values in between may be skipped, but not the last one: if its wake-up were lost, the
          // loop would wait on and seen.get() would hang.
          if (rx.get() == kLast) break;
        }
        co_return wakes;
      },
      asio::use_future);
  std::thread sender([&] {
    for (int i = 1; i <= kLast; ++i) w.send(i);
  });
  sender.join();
  int wakes = seen.get();
  EXPECT_GE(wakes, 1);
  // Each wake-up takes in at least one of the 20000 sends, so there cannot be more of them than
  // that.
  EXPECT_LE(wakes, kLast);
}

TEST(ManualTimers, SleepersWakeInDeadlineOrderAndMoveTheClock) {
  asio::io_context ctx;
  quorvelle::ManualClock clock(1000);
  ManualTimers timers(&clock);
  std::vector<int> woke;
  // Kept in a named variable because the coroutine frames refer back to the closure's captures, so
  // it must outlive the sleepers.
  auto sleeper = [&](int id, std::chrono::milliseconds d) -> Task<void> {
    co_await timers.sleep_for(d);
    woke.push_back(id);
  };
  asio::co_spawn(ctx, sleeper(1, 5000ms), asio::detached);
  asio::co_spawn(ctx, sleeper(2, 1000ms), asio::detached);
  asio::co_spawn(ctx, sleeper(3, 5000ms), asio::detached);
  asio::co_spawn(ctx, sleeper(4, 0ms), asio::detached);
  ctx.poll();
  // A sleep of zero ends without any advance and is not counted among the sleepers.
  EXPECT_EQ(woke, std::vector<int>{4});
  EXPECT_EQ(timers.sleeping(), 3u);
  // One millisecond short of the deadline of sleeper 2, which must not wake early.
  timers.advance(999ms);
  ctx.poll();
  EXPECT_EQ(woke, std::vector<int>{4});
  timers.advance(1ms);
  ctx.poll();
  EXPECT_EQ(woke, (std::vector<int>{4, 2}));
  timers.advance(4000ms);
  ctx.poll();
  // Sleepers 1 and 3 share a deadline and wake in the order in which they went to sleep.
  EXPECT_EQ(woke, (std::vector<int>{4, 2, 1, 3}));
  // The advances add up to 999 + 1 + 4000 = 5000 ms, which moves the clock from 1000 to 1005
  // seconds.
  EXPECT_EQ(clock.now_unix(), 1005);
}

TEST(ManualTimers, CancelledSleepLeavesTheQueue) {
  asio::io_context ctx;
  ManualTimers timers;
  asio::cancellation_signal cancel;
  bool aborted = false;
  asio::co_spawn(
      ctx,
      [&]() -> Task<void> {
        try {
          co_await timers.sleep_for(10s);
        } catch (const boost::system::system_error& e) {
          aborted = e.code() == asio::error::operation_aborted;
        }
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  ctx.poll();
  ASSERT_EQ(timers.sleeping(), 1u);
  cancel.emit(asio::cancellation_type::terminal);
  ctx.run();
  EXPECT_TRUE(aborted);
  EXPECT_EQ(timers.sleeping(), 0u);
}

TEST(Runtime, RunsTasksOnItsOwnThreadsOnly) {
  Runtime rt(3);
  EXPECT_EQ(rt.thread_count(), 3u);
  EXPECT_FALSE(rt.in_pool());
  auto caller = std::this_thread::get_id();
  auto [inside, id] = block_on(rt, [&]() -> Task<std::pair<bool, std::thread::id>> {
    // Suspends the task, so the values recorded next show where it resumes: on a pool thread, not
    // on the caller blocked in block_on.
    co_await system_timers().sleep_for(1ms);
    co_return std::pair{rt.in_pool(), std::this_thread::get_id()};
  }());
  EXPECT_TRUE(inside);
  EXPECT_NE(id, caller);
}

}  // namespace
