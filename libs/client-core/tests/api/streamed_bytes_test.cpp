// Bytes written in order while they are read: the writer's rules (one start, a published length
// that only grows within the size, an end), readers waiting in coroutines on the runtime's
// threads while another thread writes, and the watcher that a callback-driven reader uses.
#include "quorvelle/core/api/streamed_bytes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The first `n` bytes of a pattern that differs from one byte to the next, in the writer.
void write_pattern(StreamedBytes& s, std::size_t from, std::size_t to) {
  auto out = s.writable();
  for (std::size_t i = from; i < to; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + 7);
}
bool holds_pattern(ByteView bytes, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (bytes[i] != static_cast<std::uint8_t>(i * 31 + 7)) return false;
  return true;
}

template <class T>
bool finished_within(std::future<T>& f, std::chrono::milliseconds limit) {
  return f.wait_for(limit) == std::future_status::ready;
}

TEST(StreamedBytes, StartsOncePublishesForwardWithinItsSizeAndEnds) {
  StreamedBytes s;
  EXPECT_FALSE(s.started());
  EXPECT_EQ(s.size(), 0u);
  EXPECT_TRUE(s.writable().empty());
  EXPECT_TRUE(s.bytes().empty());
  EXPECT_EQ(s.buffer(), nullptr);
  s.publish(3);  // nothing to publish before the start
  EXPECT_EQ(s.ready(), 0u);

  ASSERT_TRUE(s.start(10));
  EXPECT_TRUE(s.started());
  EXPECT_FALSE(s.start(5));  // once only: the length stays
  EXPECT_EQ(s.size(), 10u);
  EXPECT_EQ(s.writable().size(), 10u);
  ASSERT_NE(s.buffer(), nullptr);
  EXPECT_EQ(s.buffer()->size(), 10u);

  struct Step {
    std::size_t publish, ready;
  };
  for (const Step& step : {Step{4, 4}, Step{2, 4}, Step{11, 4}, Step{4, 4}, Step{9, 9}, Step{10, 10}, Step{0, 10}}) {
    SCOPED_TRACE(step.publish);
    s.publish(step.publish);
    EXPECT_EQ(s.ready(), step.ready);
    EXPECT_FALSE(s.complete());  // not before the end
  }
  s.end();
  EXPECT_TRUE(s.ended());
  EXPECT_TRUE(s.complete());
  s.end();
  EXPECT_TRUE(s.complete());
  EXPECT_FALSE(s.start(10));
}

TEST(StreamedBytes, CompleteOnlyWhenEndedWithEveryByte) {
  struct Case {
    const char* name;
    bool start;
    std::size_t size, published;
    bool complete;
  };
  const Case cases[] = {
      {"every byte", true, 64, 64, true},
      {"short", true, 64, 63, false},
      {"nothing published", true, 64, 0, false},
      {"empty", true, 0, 0, true},
      {"never started", false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamedBytes s;
    if (c.start) {
      ASSERT_TRUE(s.start(c.size));
    }
    s.publish(c.published);
    EXPECT_FALSE(s.complete());
    s.end();
    EXPECT_EQ(s.complete(), c.complete);
    // Ended, it is never started any more.
    EXPECT_FALSE(s.start(8));
    EXPECT_EQ(s.started(), c.start);
  }
  StreamedBytes given(5);
  EXPECT_TRUE(given.started());
  EXPECT_EQ(given.size(), 5u);
  EXPECT_FALSE(given.start(5));
}

class StreamedReaders : public ::testing::Test {
 public:
  // A reader on the runtime: waits for `bytes`, then gives what it saw when it resumed.
  struct Seen {
    bool started, ended;
    std::size_t ready;
  };
  // Coroutine functions, not lambdas: their arguments live in the frame, a closure would not.
  static Task<Seen> wait_for_bytes(const StreamedBytes* s, std::size_t bytes) {
    co_await s->wait_for(bytes);
    co_return Seen{s->started(), s->ended(), s->ready()};
  }
  static Task<Seen> wait_for_start(const StreamedBytes* s) {
    co_await s->wait_started();
    co_return Seen{s->started(), s->ended(), s->ready()};
  }
  std::future<Seen> reader(const StreamedBytes& s, std::size_t bytes) {
    return asio::co_spawn(runtime_.executor(), wait_for_bytes(&s, bytes), asio::use_future);
  }
  std::future<Seen> start_reader(const StreamedBytes& s) {
    return asio::co_spawn(runtime_.executor(), wait_for_start(&s), asio::use_future);
  }

  Runtime runtime_{2};
};

TEST_F(StreamedReaders, AWaitForResumesOnlyOnceEnoughIsThereOrTheBytesEnded) {
  StreamedBytes s;
  auto before_start = reader(s, 0);
  auto hundred = reader(s, 100);
  auto started = start_reader(s);
  EXPECT_FALSE(finished_within(before_start, 30ms));  // even zero bytes wait for the start
  EXPECT_FALSE(finished_within(started, 0ms));

  ASSERT_TRUE(s.start(200));
  ASSERT_TRUE(finished_within(before_start, 5000ms));
  ASSERT_TRUE(finished_within(started, 5000ms));
  EXPECT_TRUE(started.get().started);
  EXPECT_TRUE(before_start.get().started);

  write_pattern(s, 0, 99);
  s.publish(99);
  EXPECT_FALSE(finished_within(hundred, 30ms));
  write_pattern(s, 99, 150);
  s.publish(150);
  ASSERT_TRUE(finished_within(hundred, 5000ms));
  const Seen seen = hundred.get();
  EXPECT_GE(seen.ready, 100u);
  EXPECT_FALSE(seen.ended);
  // Already there: no wait.
  auto there = reader(s, 150);
  ASSERT_TRUE(finished_within(there, 5000ms));

  // The end wakes a reader that waits for bytes that will never come.
  auto all = reader(s, 200);
  EXPECT_FALSE(finished_within(all, 30ms));
  s.end();
  ASSERT_TRUE(finished_within(all, 5000ms));
  const Seen short_end = all.get();
  EXPECT_TRUE(short_end.ended);
  EXPECT_EQ(short_end.ready, 150u);
  EXPECT_TRUE(holds_pattern(s.bytes(), 0, s.ready()));
}

TEST_F(StreamedReaders, TheEndWakesReadersOfBytesNeverStarted) {
  StreamedBytes s;
  auto started = start_reader(s);
  auto bytes = reader(s, 1);
  EXPECT_FALSE(finished_within(started, 30ms));
  s.end();
  ASSERT_TRUE(finished_within(started, 5000ms));
  ASSERT_TRUE(finished_within(bytes, 5000ms));
  for (const Seen& seen : {started.get(), bytes.get()}) {
    EXPECT_FALSE(seen.started);
    EXPECT_TRUE(seen.ended);
  }
}

// Reads each newly published piece until the end; whether every piece held what was written and
// every byte came.
Task<bool> follow(const StreamedBytes* s, std::size_t size) {
  co_await s->wait_started();
  std::size_t checked = 0;
  bool good = true;
  while (!s->ended() || checked < s->ready()) {
    co_await s->wait_for(checked + 1);
    const std::size_t ready = s->ready();
    good = good && holds_pattern(s->bytes(), checked, ready);
    checked = ready;
  }
  co_return good && checked == size;
}

// A writer thread publishing byte by byte and readers that each time wait for one byte more:
// no publication is missed (a lost wake-up hangs a reader), and every byte a reader sees below
// the published length is the one written.
TEST_F(StreamedReaders, ReadersFollowAWriterOnAnotherThreadWithoutMissingAPublication) {
  constexpr std::size_t kSize = 20'000;
  StreamedBytes s;
  std::vector<std::future<bool>> readers;
  for (int r = 0; r < 3; ++r) {
    readers.push_back(asio::co_spawn(runtime_.executor(), follow(&s, kSize), asio::use_future));
  }
  std::thread writer([&s] {
    s.start(kSize);
    for (std::size_t i = 0; i < kSize;) {
      const std::size_t n = std::min<std::size_t>(kSize - i, 1 + i % 5);
      write_pattern(s, i, i + n);
      i += n;
      s.publish(i);
      if (i % 2000 == 0) std::this_thread::sleep_for(1ms);
    }
    s.end();
  });
  writer.join();
  for (auto& r : readers) {
    ASSERT_TRUE(finished_within(r, 10'000ms));
    EXPECT_TRUE(r.get());
  }
  EXPECT_TRUE(s.complete());
}

TEST(StreamedBytesWatcher, CalledOnEachChangeAndNeverOnceReplaced) {
  StreamedBytes s;
  int first = 0, second = 0;
  s.watch([&first] { ++first; });
  s.start(10);
  EXPECT_EQ(first, 1);
  s.publish(4);
  EXPECT_EQ(first, 2);
  s.publish(4);   // no change
  s.publish(11);  // refused
  EXPECT_EQ(first, 2);
  s.watch([&second] { ++second; });
  s.publish(6);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
  s.watch({});
  s.publish(10);
  s.end();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
  EXPECT_TRUE(s.complete());

  // The end is a change too, once.
  StreamedBytes ending;
  int ends = 0;
  ending.watch([&ends] { ++ends; });
  ending.end();
  ending.end();
  EXPECT_EQ(ends, 1);
}

// While another thread publishes, a watcher taken away is not called once watch has returned.
TEST(StreamedBytesWatcher, NotCalledAfterItsRemovalReturnsWhileAWriterPublishes) {
  constexpr std::size_t kSize = 1'000'000;
  StreamedBytes s(kSize);
  std::atomic<int> calls = 0;
  std::atomic<bool> removed = false;
  std::atomic<int> after_removal = 0;
  s.watch([&] {
    if (removed.load()) ++after_removal;
    ++calls;
  });
  std::atomic<std::size_t> published = 0;
  std::thread writer([&] {
    for (std::size_t i = 1; i <= kSize; ++i) {
      s.publish(i);
      published = i;
    }
    s.end();
  });
  while (calls.load() < 1000 && published.load() < kSize) std::this_thread::yield();
  s.watch({});
  removed = true;
  writer.join();
  EXPECT_EQ(after_removal.load(), 0);
  EXPECT_GT(calls.load(), 0);
  EXPECT_TRUE(s.complete());
}

}  // namespace
}  // namespace quorvelle::core
