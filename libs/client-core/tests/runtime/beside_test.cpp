// A task started beside its caller: it runs at once, while the caller goes on (even with one
// thread), and its value or exception comes back through result().
#include "quorvelle/core/runtime/beside.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "quorvelle/core/api/streamed_bytes.hpp"
#include "quorvelle/core/runtime/block_on.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/core/runtime/timers.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using quorvelle::core::Beside;
using quorvelle::core::block_on;
using quorvelle::core::Runtime;
using quorvelle::core::StreamedBytes;
using quorvelle::core::Task;

namespace {

Task<void> sleep_for(std::chrono::milliseconds d) { return quorvelle::core::system_timers().sleep_for(d); }

// Whether the task or the caller gets there first, the value comes back (moved, not copied).
TEST(Beside, TheValueComesBackWhicheverEndsFirst) {
  Runtime rt(2);
  struct Case {
    std::chrono::milliseconds task, caller;
  };
  for (const Case& c : {Case{0ms, 0ms}, Case{0ms, 50ms}, Case{50ms, 0ms}}) {
    SCOPED_TRACE(std::to_string(c.task.count()) + " / " + std::to_string(c.caller.count()));
    auto value = block_on(rt, [&c]() -> Task<std::unique_ptr<std::string>> {
      auto work = [](std::chrono::milliseconds d) -> Task<std::unique_ptr<std::string>> {
        co_await sleep_for(d);
        co_return std::make_unique<std::string>("fini");
      };
      Beside<std::unique_ptr<std::string>> beside(co_await asio::this_coro::executor, work(c.task));
      co_await sleep_for(c.caller);
      co_return co_await beside.result();
    }());
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, "fini");
  }
}

TEST(Beside, AnExceptionOfTheTaskIsRethrownByResult) {
  Runtime rt(2);
  for (auto caller : {0ms, 50ms}) {
    SCOPED_TRACE(caller.count());
    auto failing = []() -> Task<int> {
      co_await sleep_for(10ms);
      throw std::runtime_error("échec à côté");
    };
    std::string caught;
    block_on(rt, [&]() -> Task<void> {
      Beside<int> beside(co_await asio::this_coro::executor, failing());
      co_await sleep_for(caller);
      try {
        (void)co_await beside.result();
      } catch (const std::runtime_error& e) {
        caught = e.what();
      }
    }());
    EXPECT_EQ(caught, "échec à côté");
  }
}

// On a single thread, the caller waits for bytes that only the task writes, before it asks for
// the result: the task must be running while the caller is suspended.
Task<int> write_two(StreamedBytes* b) {
  b->start(2);
  co_await sleep_for(10ms);
  b->publish(1);
  co_await sleep_for(10ms);
  b->publish(2);
  b->end();
  co_return 2;
}
Task<int> wait_then_take(StreamedBytes* bytes) {
  Beside<int> beside(co_await asio::this_coro::executor, write_two(bytes));
  co_await bytes->wait_for(2);
  const int seen = static_cast<int>(bytes->ready());
  co_return seen + co_await beside.result();
}

TEST(Beside, RunsWhileItsCallerIsSuspendedOnOneThread) {
  Runtime rt(1);
  StreamedBytes bytes;
  auto done = asio::co_spawn(rt.executor(), wait_then_take(&bytes), asio::use_future);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(done.get(), 4);
  EXPECT_TRUE(bytes.complete());
}

}  // namespace
