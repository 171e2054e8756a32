/*
 * Runs one io_context on several threads; the work guard keeps them waiting when there is nothing
 * to do, and a repeated stop skips threads already joined.
 */
#include "lib/runtime.hpp"

#include <algorithm>

namespace quorvelle::app {

Runtime::Runtime(std::size_t threads) : work_(boost::asio::make_work_guard(io_)) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

std::size_t Runtime::default_threads() {
  // hardware_concurrency may report 0 when the count is unknown, which gives 2.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

}  // namespace quorvelle::app
