/*
 * Hands a job kept on the caller's stack to one pthread, waits for it, and then either returns the
 * context or ends the process. The worker fills in the job and the caller reads it only after the
 * join, so the two need no lock.
 */
#include "shell/context_thread.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>

namespace quorvelle::shell {
namespace {

struct ContextJob {
  const ContextBuilder* build;
  std::optional<app::config::AppContext> context;
  std::string error;
};

// An exception that left a thread's start routine would end the process before the caller could
// print its message, so every outcome is stored in the job.
void* run_job(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    auto context = (*job->build)();
    if (context) job->context.emplace(std::move(*context));
    else job->error = std::move(context.error());
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown fault";
  }
  return nullptr;
}

}  // namespace

app::config::AppContext build_context_on_large_stack(const ContextBuilder& build) {
  ContextJob job{&build, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(rc) << '\n';
    std::exit(kContextFailure);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::cerr << "the application context could not be built: " << job.error << '\n';
    std::exit(kContextFailure);
  }
  return std::move(*job.context);
}

}  // namespace quorvelle::shell
