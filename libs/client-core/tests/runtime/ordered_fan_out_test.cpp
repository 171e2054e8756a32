#include "quorvelle/core/runtime/ordered_fan_out.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/post.hpp>

#include "quorvelle/core/runtime/block_on.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
using quorvelle::core::ordered_fan_out;
using quorvelle::core::Runtime;
using quorvelle::core::Task;

// What the jobs saw: the order they started in and how many ran at once at most.
struct Seen {
  std::mutex mutex;
  std::vector<std::size_t> started;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
};

// Job i gives i after suspending twice, except the failing one, which gives nothing at once.
Task<std::optional<std::size_t>> job(Seen& seen, std::size_t i, std::size_t failing) {
  {
    std::lock_guard lock(seen.mutex);
    seen.started.push_back(i);
  }
  if (i == failing) co_return std::nullopt;
  const int now = seen.running.fetch_add(1) + 1;
  for (int most = seen.most.load(); now > most && !seen.most.compare_exchange_weak(most, now);) {
  }
  for (int k = 0; k < 2; ++k) {
    auto executor = co_await asio::this_coro::executor;
    auto yielding = asio::post(executor, asio::use_awaitable);
    co_await std::move(yielding);
  }
  seen.running.fetch_sub(1);
  co_return i;
}

using Results = std::vector<std::optional<std::optional<std::size_t>>>;

Results run(Runtime& rt, Seen& seen, std::size_t count, std::size_t window, std::size_t failing) {
  std::function<Task<std::optional<std::size_t>>(std::size_t)> start = [&seen, failing](std::size_t i) {
    return job(seen, i, failing);
  };
  return quorvelle::core::block_on(rt, ordered_fan_out<std::optional<std::size_t>>(count, window, std::move(start)));
}

TEST(OrderedFanOut, KeepsTheOrderAndTheWindow) {
  Runtime rt(4);
  struct Case {
    std::size_t count, window;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{50, 1}, Case{50, 3}, Case{5, 16}}) {
    SCOPED_TRACE(std::to_string(c.count) + " by " + std::to_string(c.window));
    Seen seen;
    auto results = run(rt, seen, c.count, c.window, c.count);
    ASSERT_EQ(results.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(results[i], std::optional<std::size_t>(i));
    EXPECT_LE(seen.most.load(), static_cast<int>(c.window));
    EXPECT_EQ(seen.started.size(), c.count) << "each job once";
  }
}

TEST(OrderedFanOut, StartsNothingNewAfterAFailure) {
  // One thread: the workers change only where they wait, so the failure is seen by all before
  // any of them can take another index (on several threads a worker descheduled between taking
  // the failing index and recording the failure would let the others run on, by timing alone).
  Runtime rt(1);
  Seen seen;
  auto results = run(rt, seen, 100, 3, 10);
  // Every job below the failing one ran; once it had failed no job started, so at most the
  // two other workers took one more index each.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(results[i], std::optional<std::size_t>(i));
  ASSERT_TRUE(results[10].has_value());
  EXPECT_FALSE(*results[10]);
  for (std::size_t i = 13; i < 100; ++i) EXPECT_FALSE(results[i].has_value()) << i;
  EXPECT_LE(seen.started.size(), 13u);
}

}  // namespace
