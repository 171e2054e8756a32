/*
 * Runs one io_context on a fixed set of threads, at least one. work_ keeps idle threads inside
 * run() until stop() ends the loop and joins them.
 */
#include "quorvelle/core/runtime/runtime.hpp"

#include <algorithm>

namespace quorvelle::core {

Runtime::Runtime(std::size_t threads)
    : context_(static_cast<int>(std::max<std::size_t>(threads, 1))), work_(context_.get_executor()) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() { stop(); }

std::size_t Runtime::default_threads() {
  // hardware_concurrency may return 0 when the number is unknown; the clamp then gives 2.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

bool Runtime::in_pool() { return context_.get_executor().running_in_this_thread(); }

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  context_.stop();
  for (auto& t : threads_) t.join();
}

}  // namespace quorvelle::core
