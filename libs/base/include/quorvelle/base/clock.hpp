#pragma once
// Wall-clock time as Unix seconds (and milliseconds where identifiers need them), behind an
// interface so that tests can set the time.
#include <atomic>
#include <cstdint>

namespace quorvelle {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_millis() const = 0;
  std::int64_t now_unix() const { return now_millis() / 1000; }
};

// The system clock. Thread-safe.
const Clock& system_clock();

// A clock that moves only when told to. Thread-safe.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t unix_seconds = 1'700'000'000) : millis_(unix_seconds * 1000) {}
  std::int64_t now_millis() const override { return millis_.load(); }
  void set_unix(std::int64_t seconds) { millis_.store(seconds * 1000); }
  void advance_seconds(std::int64_t seconds) { millis_.fetch_add(seconds * 1000); }
  void advance_millis(std::int64_t ms) { millis_.fetch_add(ms); }

 private:
  std::atomic<std::int64_t> millis_;
};

}  // namespace quorvelle
