#pragma once
// The fan-out of one operation (Parallel) over the runtime's pool: the HPKE encryptions of one
// commit or welcome, hundreds in a large group, or the conversations of a large message store as
// it is read, are shared between the calling thread and the pool's threads instead of taking the
// caller alone.
#include <cstddef>
#include <functional>

#include <boost/asio/any_io_executor.hpp>

#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/base/parallel.hpp"

namespace quorvelle::core {

// A batch posts up to `helpers` tasks to the executor; they and the calling thread claim jobs
// from one shared counter until none is left, and the caller then waits only for the jobs that
// other threads have claimed and are running. A task that starts after its batch is over finds
// nothing to claim and ends. So a call always finishes — with a pool of one thread, from a pool
// thread, or while every pool thread is busy (the caller then does every job itself) — and
// never waits on a task that has not started.
class PoolParallel final : public Parallel {
 public:
  PoolParallel(boost::asio::any_io_executor executor, std::size_t helpers);
  // One helper per pool thread: when the caller is one of them, the others can all take part.
  explicit PoolParallel(Runtime& runtime) : PoolParallel(runtime.executor(), runtime.thread_count()) {}

  void run(std::size_t count, const std::function<void(std::size_t)>& job) const override;

 private:
  boost::asio::any_io_executor executor_;
  std::size_t helpers_;
};

}  // namespace quorvelle::core
