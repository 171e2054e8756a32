#pragma once
// Runs a coroutine on an executor and waits for its result on the calling thread. For tests,
// benchmarks and the program's edges, never from inside the runtime (it would block a thread
// that the coroutine may need). An exception thrown by the coroutine is rethrown here.
#include <future>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::core {

template <class Executor, class T>
T block_on(const Executor& executor, Task<T> task) {
  auto future = boost::asio::co_spawn(executor, std::move(task), boost::asio::use_future);
  if constexpr (std::is_void_v<T>) future.get();
  else return future.get();
}

template <class T>
T block_on(Runtime& runtime, Task<T> task) {
  return block_on(runtime.executor(), std::move(task));
}

}  // namespace quorvelle::core
