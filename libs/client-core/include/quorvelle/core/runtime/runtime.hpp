#pragma once
// The asynchronous runtime: one io_context run by a fixed pool of threads. Commands and
// background tasks are awaitable coroutines spawned on its executor; nothing else in the core
// starts a thread.
#include <cstddef>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace quorvelle::core {

// The coroutine type of every asynchronous operation of the core.
template <class T = void>
using Task = boost::asio::awaitable<T>;

class Runtime {
 public:
  // Starts `threads` threads (at least one) that run the context until `stop` or destruction.
  explicit Runtime(std::size_t threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return context_.get_executor(); }
  boost::asio::io_context& context() { return context_; }
  std::size_t thread_count() const { return threads_.size(); }

  // The pool size for this machine: its cores, within 2 to 8.
  static std::size_t default_threads();

  // Whether the calling thread is one of the pool's.
  bool in_pool();

  // Stops the context and joins the threads; coroutines still suspended are destroyed with the
  // context, so an owner declares the Runtime after the state its tasks use (it is destroyed
  // first). Idempotent; must not be called from a pool thread.
  void stop();

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace quorvelle::core
