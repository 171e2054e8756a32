// run_jobs: every job runs, through a runner or in order without one, and a failure comes back
// as the one that running in order would have given first.
#include "quorvelle/base/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace quorvelle;

namespace {

// Takes the jobs from the last to the first, on this thread, and counts its batches.
class ReversedRunner final : public Parallel {
 public:
  void run(std::size_t count, const std::function<void(std::size_t)>& job) const override {
    ++batches;
    for (std::size_t i = count; i-- > 0;) job(i);
  }
  mutable std::size_t batches = 0;
};

}  // namespace

TEST(Parallel, RunJobsReportsTheFirstFailureInOrderAfterEveryJob) {
  ReversedRunner runner;
  for (const Parallel* parallel : {static_cast<const Parallel*>(nullptr), static_cast<const Parallel*>(&runner)}) {
    std::vector<int> ran(8, 0);
    try {
      run_jobs(parallel, ran.size(), [&](std::size_t i) {
        ran[i] = 1;
        if (i == 3 || i == 5) throw std::runtime_error("job " + std::to_string(i));
      });
      ADD_FAILURE() << "no failure came back";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "job 3");
    }
    if (parallel) {
      EXPECT_EQ(std::count(ran.begin(), ran.end(), 1), 8) << "every job ran before the failure came back";
    } else {
      EXPECT_EQ(ran, (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0})) << "in order, the first failure stops";
    }
  }
  // No jobs, or one: the runner is not needed.
  runner.batches = 0;
  int calls = 0;
  run_jobs(&runner, 0, [&](std::size_t) { ++calls; });
  run_jobs(&runner, 1, [&](std::size_t) { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(runner.batches, 0u);
}
