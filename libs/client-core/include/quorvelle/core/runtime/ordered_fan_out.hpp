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
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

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
  // Each worker reports its end on a channel with room for every report, so a report never
  // waits; the caller resumes once all have come. (Asio's ranged parallel group reads its range
  // after launching it, which workers on other threads may already have ended.)
  using Done = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::exception_ptr)>;
  const std::size_t workers = window < count ? window : count;
  auto done = std::make_shared<Done>(executor, workers);
  for (std::size_t k = 0; k < workers; ++k)
    boost::asio::co_spawn(executor, detail::fan_out_worker(s),
                          [done](std::exception_ptr e) { done->try_send(boost::system::error_code{}, e); });
  std::exception_ptr first;
  for (std::size_t k = 0; k < workers; ++k) {
    auto receiving = done->async_receive(boost::asio::use_awaitable);
    std::exception_ptr e = co_await std::move(receiving);
    if (e && !first) first = e;
  }
  if (first) std::rethrow_exception(first);
  co_return std::move(s->results);
}

}  // namespace quorvelle::core
