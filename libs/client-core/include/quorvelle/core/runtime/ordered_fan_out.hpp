#pragma once
// Requests that one after the other would each wait a round trip (a lookup or a claim per member
// of a group of 1,000), started in order with a bounded number in flight on the runtime, their
// results kept in that order. Once one fails no further one starts, so a caller that scans the
// results in order finds the same first failure as one that ran them one by one: every index
// below a started one was started too.
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::core {

namespace detail {

template <class R>
struct FanOut {
  std::function<Task<R>(std::size_t)> start;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::optional<R>> results;  // each element written by the one worker that ran it
};

template <class R>
Task<void> fan_out_worker(std::shared_ptr<FanOut<R>> s) {
  for (;;) {
    if (s->failed.load()) co_return;
    const std::size_t i = s->next.fetch_add(1);
    if (i >= s->count) co_return;
    auto running = s->start(i);
    R result = co_await std::move(running);
    if (!result) s->failed.store(true);
    s->results[i] = std::move(result);
  }
}

}  // namespace detail

// `start(i)` for i = 0 .. count - 1, at most `window` at a time; R tests false for a failure.
// The results by index; those never started (after a failure) are empty.
template <class R>
Task<std::vector<std::optional<R>>> ordered_fan_out(std::size_t count, std::size_t window,
                                                    std::function<Task<R>(std::size_t)> start) {
  auto s = std::make_shared<detail::FanOut<R>>();
  s->start = std::move(start);
  s->count = count;
  s->results.resize(count);
  auto executor = co_await boost::asio::this_coro::executor;
  using Op = decltype(boost::asio::co_spawn(executor, detail::fan_out_worker(s), boost::asio::deferred));
  std::vector<Op> workers;
  for (std::size_t k = 0; k < window && k < count; ++k)
    workers.push_back(boost::asio::co_spawn(executor, detail::fan_out_worker(s), boost::asio::deferred));
  if (!workers.empty()) {
    auto all = boost::asio::experimental::make_parallel_group(std::move(workers))
                   .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
    auto [order, errors] = co_await std::move(all);
    (void)order;
    for (const auto& e : errors)
      if (e) std::rethrow_exception(e);
  }
  co_return std::move(s->results);
}

}  // namespace quorvelle::core
