#pragma once
// A task started at once on the runtime, to run beside the work its caller goes on with (an
// upload sent while its body is still being sealed, a download beside the opening of what has
// come): `result` awaits its end, giving its value or rethrowing its exception. The caller must
// await the result, on every path, before anything the task uses goes away.
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::core {

template <class T>
class Beside {
 public:
  Beside(const boost::asio::any_io_executor& executor, Task<T> task) : state_(std::make_shared<State>(executor)) {
    boost::asio::co_spawn(executor, std::move(task), [state = state_](std::exception_ptr e, T value) {
      if (e) state->error = std::move(e);
      else state->value.emplace(std::move(value));
      // Room for the one report: it never waits, and the channel orders it before the receive.
      state->done.try_send(boost::system::error_code{});
    });
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

  // Once only.
  Task<T> result() {
    auto state = state_;
    auto receiving = state->done.async_receive(boost::asio::use_awaitable);
    co_await std::move(receiving);
    if (state->error) std::rethrow_exception(state->error);
    co_return std::move(*state->value);
  }

 private:
  struct State {
    explicit State(const boost::asio::any_io_executor& executor) : done(executor, 1) {}
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
    std::optional<T> value;
    std::exception_ptr error;
  };
  std::shared_ptr<State> state_;
};

}  // namespace quorvelle::core
