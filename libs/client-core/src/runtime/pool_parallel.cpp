#include "quorvelle/core/runtime/pool_parallel.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include <boost/asio/post.hpp>

namespace quorvelle::core {

namespace {

// Shared by the caller and the posted tasks, which may outlive the call: a task reaches `job`
// only through an index it claimed below `count`, and the caller returns only once every such
// job has ended.
struct Batch {
  Batch(std::size_t n, const std::function<void(std::size_t)>& j) : count(n), job(&j) {}

  void work() {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      (*job)(i);
      if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) done.notify_all();
    }
  }

  void wait_all() {
    for (std::size_t seen = done.load(std::memory_order_acquire); seen != count;
         seen = done.load(std::memory_order_acquire)) {
      done.wait(seen, std::memory_order_acquire);
    }
  }

  const std::size_t count;
  const std::function<void(std::size_t)>* const job;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
};

}  // namespace

PoolParallel::PoolParallel(boost::asio::any_io_executor executor, std::size_t helpers)
    : executor_(std::move(executor)), helpers_(helpers) {}

void PoolParallel::run(std::size_t count, const std::function<void(std::size_t)>& job) const {
  if (count == 0) return;
  auto batch = std::make_shared<Batch>(count, job);
  const std::size_t helpers = std::min(helpers_, count - 1);
  for (std::size_t h = 0; h < helpers; ++h) boost::asio::post(executor_, [batch] { batch->work(); });
  batch->work();
  batch->wait_all();
}

}  // namespace quorvelle::core
