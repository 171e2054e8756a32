/*
 * Runs indexed jobs in order on the calling thread, or through a Parallel, where each job's
 * exception waits in its own slot until run returns and the lowest index is rethrown.
 */
#include "quorvelle/base/parallel.hpp"

#include <exception>
#include <vector>

namespace quorvelle {

void run_jobs(const Parallel* parallel, std::size_t count, const std::function<void(std::size_t)>& job) {
  if (parallel == nullptr || count < 2) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return;
  }
  std::vector<std::exception_ptr> failures(count);
  parallel->run(count, [&](std::size_t i) {
    try {
      job(i);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  });
  for (auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace quorvelle
