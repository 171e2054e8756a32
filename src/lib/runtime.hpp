#pragma once
// The asynchronous runtime: one io_context run by a fixed pool of threads, where the
// asynchronous commands and the background tasks run.
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace quorvelle::app {

class Runtime {
 public:
  // A pool of `threads` threads (at least one).
  explicit Runtime(std::size_t threads);
  // Stops the pool and joins its threads; work not yet done is dropped when the runtime goes.
  // Whoever owns state that the tasks use stops the runtime before that state goes.
  void stop();
  ~Runtime() { stop(); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::io_context& context() { return io_; }

  // The pool size for this machine: its cores, within 2 to 8.
  static std::size_t default_threads();

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace quorvelle::app
