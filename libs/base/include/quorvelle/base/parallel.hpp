#pragma once
// How one operation spreads its independent pieces over threads it does not own: a commit's HPKE
// encryptions of path secrets to every node of the copath resolutions, a welcome's encryptions of
// group secrets to every new member, the conversations of a large message store as it is read.
// The caller supplies a Parallel (over its own thread pool); without one the pieces run one after
// the other on the calling thread, and the result is the same either way.
#include <cstddef>
#include <functional>

namespace quorvelle {

class Parallel {
 public:
  virtual ~Parallel() = default;
  // Calls job(i) exactly once for every i in [0, count), on this thread or others, and returns
  // once every call has returned. The jobs do not throw and touch disjoint data. The calling
  // thread must take part (it may be the pool's only free thread, or none may be free), so that
  // the call finishes whatever the pool is busy with.
  virtual void run(std::size_t count, const std::function<void(std::size_t)>& job) const = 0;
};

// Runs `job` for every index through `parallel`, or in order on this thread without one. A job
// may throw: the exception of the lowest failing index is thrown again here after every job has
// ended, which is the one that running them in order would have thrown first.
void run_jobs(const Parallel* parallel, std::size_t count, const std::function<void(std::size_t)>& job);

}  // namespace quorvelle
