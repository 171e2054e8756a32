// The admission gate: counting, refusal, waiting for idle, and leaving on every path.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "lock/lock_gate.hpp"
#include "lock_fixture.hpp"
#include "quorvelle/core/runtime/block_on.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/core/runtime/timers.hpp"

namespace quorvelle::app {
namespace {

using namespace std::chrono_literals;

// Polls `pred` on the calling thread about once a millisecond, for states that no future reports.
// The predicate is tested before the clock, so one that already holds returns true without
// sleeping, and false comes only after a failed test past the limit.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(LockGate, CountsAdmissionsAndLeavesOnce) {
  StoreFixture f;
  LockGate gate;
  std::vector<GateAdmission> held;
  for (int i = 0; i < 5; ++i) {
    auto a = gate.try_enter(*f.store);
    ASSERT_TRUE(a);
    held.push_back(std::move(*a));
  }
  EXPECT_EQ(gate.in_flight(), 5u);
  // The move hands over the admission without counting again, so the total stays 5 and only
  // `moved` can give that place back.
  GateAdmission moved = std::move(held[0]);
  held[0].leave();  // moved-from: nothing to leave
  EXPECT_EQ(gate.in_flight(), 5u);
  moved.leave();
  // A second `leave` on the same admission changes nothing: the count goes from 5 to 4, not to 3.
  moved.leave();
  EXPECT_EQ(gate.in_flight(), 4u);
  // Destroying an admission leaves the gate too. Of the five elements the first is empty, so four
  // leave and the count falls from 4 to 0.
  held.clear();
  EXPECT_EQ(gate.in_flight(), 0u);
  EXPECT_TRUE(gate.is_idle());
}

// Refusals follow the count and the store, not the flag alone.
TEST(LockGate, FlagRefusesOnlyOnceNothingIsInFlight) {
  StoreFixture f;
  LockGate gate;
  auto a = gate.try_enter(*f.store);
  auto b = gate.try_enter(*f.store);
  gate.set_locked();
  EXPECT_FALSE(gate.is_unlocked());
  // Two admissions are held and the flag is set, yet a third gets in. The flag starts to refuse
  // once the three resets below bring the count to 0.
  auto c = gate.try_enter(*f.store);
  ASSERT_TRUE(c) << "a command in flight may still need guarded steps";
  EXPECT_EQ(gate.in_flight(), 3u);
  a.reset();
  b.reset();
  c.reset();
  auto refused = gate.admit(*f.store);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "locked");
  EXPECT_EQ(refused.error().message, "L'application est verrouillée.");
  gate.clear_locked();
  EXPECT_TRUE(gate.admit(*f.store));
}

TEST(LockGate, SealedStoreRefusesWithTheFlagClear) {
  StoreFixture f;
  ASSERT_TRUE(f.store->enable_lock(kTestCode, 0));
  // The new store starts sealed because the code has not been given to it. The gate below is new
  // and its flag clear, so the refusal can only come from the store.
  f.restart();
  LockGate gate;
  EXPECT_TRUE(gate.is_unlocked());
  EXPECT_FALSE(gate.try_enter(*f.store));
  // Sealed while a command is in flight (lock_now after its limit): still refused.
  ASSERT_TRUE(f.store->unlock(kTestCode));
  // Holding this admission keeps the count at 1, where the flag alone would still admit. The
  // refusal after `lock()` is therefore the store's, and the refused attempt leaves the count at
  // 1.
  auto in_flight = gate.try_enter(*f.store);
  ASSERT_TRUE(in_flight);
  gate.set_locked();
  f.store->lock();
  EXPECT_FALSE(gate.try_enter(*f.store));
  EXPECT_EQ(gate.in_flight(), 1u);
}

TEST(LockGate, WaitIdleCompletesWhenTheLastOneLeaves) {
  StoreFixture f;
  LockGate gate;
  core::Runtime runtime(2);
  core::block_on(runtime, gate.wait_idle());  // nothing in flight: at once

  auto admission = gate.try_enter(*f.store);
  auto waiting = boost::asio::co_spawn(runtime.executor(), gate.wait_idle(), boost::asio::use_future);
  // A negative check over a short time: a slow machine cannot make it fail wrongly, since the
  // admission is still held.
  EXPECT_EQ(waiting.wait_for(30ms), std::future_status::timeout);
  admission.reset();
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
}

TEST(LockGate, WaitIdleForGivesUpAtItsLimit) {
  StoreFixture f;
  LockGate gate;
  core::Runtime runtime(2);
  core::ManualTimers timers;
  auto stuck = gate.try_enter(*f.store);
  auto waiting = boost::asio::co_spawn(runtime.executor(), gate.wait_idle_for(timers, 10s), boost::asio::use_future);
  // The coroutine runs on the runtime's threads, so its sleep must be registered before the manual
  // time moves; otherwise the 10 s could be counted from a later start.
  ASSERT_TRUE(eventually([&] { return timers.sleeping() == 1; }));
  timers.advance(9999ms);
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  // 9999 ms + 1 ms reaches the 10 s limit exactly. The wait then gives false and the stuck
  // admission stays counted.
  timers.advance(1ms);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(gate.in_flight(), 1u);

  // Idle before the limit: true, and the timer is cancelled.
  auto again = boost::asio::co_spawn(runtime.executor(), gate.wait_idle_for(timers, 10s), boost::asio::use_future);
  ASSERT_TRUE(eventually([&] { return timers.sleeping() == 1; }));
  stuck.reset();
  ASSERT_EQ(again.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(again.get());
  // Polled because the future may be ready before the cancelled sleep has been taken off the
  // timers.
  EXPECT_TRUE(eventually([&] { return timers.sleeping() == 0; }));
}

TEST(LockGate, WaitUnlockedFollowsTheFlag) {
  LockGate gate;
  core::Runtime runtime(2);
  core::block_on(runtime, gate.wait_unlocked());
  gate.set_locked();
  auto waiting = boost::asio::co_spawn(runtime.executor(), gate.wait_unlocked(), boost::asio::use_future);
  EXPECT_EQ(waiting.wait_for(30ms), std::future_status::timeout);
  gate.clear_locked();
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
}

// A guarded command that fails, throws, is cancelled while suspended, or is destroyed unfinished
// leaves the gate all the same.
TEST(LockGate, AdmissionIsLeftOnEveryPath) {
  StoreFixture f;
  LockGate gate;
  core::ManualTimers timers;
  // The coroutine reaches its captures through this closure, so the closure, like the gate, store
  // and timers, has to outlive every suspended call. That is why they are all declared outside the
  // runtime's block.
  auto guarded = [&](int how) -> core::Task<int> {
    auto admission = gate.admit(*f.store);
    if (!admission) co_return -1;
    if (how == 0) co_return 0;                                 // success
    if (how == 1) throw std::runtime_error("handler failed");  // exception
    // Never woken: cancelled (manual timers) or destroyed with the runtime (an Asio timer).
    co_await (how == 2 ? timers : core::system_timers()).sleep_for(std::chrono::hours(1));
    co_return 2;
  };
  {
    core::Runtime runtime(2);
    EXPECT_EQ(core::block_on(runtime, guarded(0)), 0);
    EXPECT_EQ(gate.in_flight(), 0u);
    EXPECT_THROW(core::block_on(runtime, guarded(1)), std::runtime_error);
    EXPECT_EQ(gate.in_flight(), 0u);

    boost::asio::cancellation_signal cancel;
    auto cancelled = boost::asio::co_spawn(runtime.executor(), guarded(2),
                                           boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
    ASSERT_TRUE(eventually([&] { return timers.sleeping() == 1; }));
    EXPECT_EQ(gate.in_flight(), 1u);
    // Coroutines started with `co_spawn` accept terminal cancellation by default. The sleep then
    // ends with a `system_error`, which unwinds the coroutine, destroys its admission and arrives
    // through the future.
    boost::asio::post(runtime.executor(), [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
    ASSERT_EQ(cancelled.wait_for(5s), std::future_status::ready);
    EXPECT_THROW(cancelled.get(), boost::system::system_error);
    EXPECT_EQ(gate.in_flight(), 0u);

    boost::asio::co_spawn(runtime.executor(), guarded(3), boost::asio::detached);
    // Wait until the command has been admitted; if the runtime went before the body ran, the final
    // count of 0 would prove nothing.
    ASSERT_TRUE(eventually([&] { return gate.in_flight() == 1; }));
  }  // the runtime goes, destroying the suspended command
  EXPECT_EQ(gate.in_flight(), 0u);
}

}  // namespace
}  // namespace quorvelle::app
