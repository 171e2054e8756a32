#include "quorvelle/core/runtime/pool_parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "quorvelle/core/runtime/runtime.hpp"

namespace asio = boost::asio;
using quorvelle::core::PoolParallel;
using quorvelle::core::Runtime;

namespace {

// Far above what any of these batches takes; only a stalled batch reaches it.
constexpr auto kStalled = std::chrono::seconds(120);

// Runs a batch of `count` jobs and checks that each index ran once; the threads that ran them.
std::set<std::thread::id> run_batch(const PoolParallel& parallel, std::size_t count) {
  std::vector<std::atomic<int>> calls(count);
  std::mutex m;
  std::set<std::thread::id> threads;
  parallel.run(count, [&](std::size_t i) {
    calls[i].fetch_add(1);
    // Long enough that helpers get to claim jobs too.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::lock_guard lock(m);
    threads.insert(std::this_thread::get_id());
  });
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << "job " << i;
  return threads;
}

// Posts `f` to the pool and waits for it, within the stall bound.
template <class F>
void in_pool(Runtime& runtime, F f) {
  std::promise<void> finished;
  auto future = finished.get_future();
  asio::post(runtime.executor(), [&] {
    f();
    finished.set_value();
  });
  ASSERT_EQ(future.wait_for(kStalled), std::future_status::ready) << "the batch stalled";
}

}  // namespace

TEST(PoolParallel, EveryJobRunsOnceFromOutsideAndInsideThePool) {
  for (std::size_t threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    Runtime runtime(threads);
    PoolParallel parallel(runtime);
    for (std::size_t count : {0, 1, 2, 7, 300}) {
      SCOPED_TRACE(count);
      run_batch(parallel, count);
      in_pool(runtime, [&] { run_batch(parallel, count); });
    }
    // From outside, the pool's threads take part beside the caller.
    if (threads > 1) {
      EXPECT_GT(run_batch(parallel, 300).size(), 1u);
    }
  }
}

TEST(PoolParallel, FinishesWhileEveryPoolThreadIsBusy) {
  Runtime runtime(2);
  PoolParallel parallel(runtime);
  // Both pool threads are held until the batch is over: the caller does every job itself.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> held{0};
  for (int i = 0; i < 2; ++i) {
    asio::post(runtime.executor(), [&, released] {
      held.fetch_add(1);
      released.wait();
    });
  }
  while (held.load() < 2) std::this_thread::yield();
  auto threads = run_batch(parallel, 50);
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
  release.set_value();

  // Every pool thread runs a batch of its own at once, each waiting for none but its own jobs.
  std::vector<std::future<void>> batches;
  std::vector<std::promise<void>> done(2);
  std::atomic<int> started{0};
  for (int i = 0; i < 2; ++i) {
    batches.push_back(done[i].get_future());
    asio::post(runtime.executor(), [&, i] {
      started.fetch_add(1);
      while (started.load() < 2) std::this_thread::yield();
      run_batch(parallel, 100);
      done[i].set_value();
    });
  }
  for (auto& b : batches) ASSERT_EQ(b.wait_for(kStalled), std::future_status::ready) << "a batch stalled";
}

TEST(PoolParallel, FinishesOnAStoppedPool) {
  Runtime runtime(2);
  PoolParallel parallel(runtime);
  runtime.stop();
  // The posted helpers never run; the caller does the work.
  auto threads = run_batch(parallel, 20);
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}
