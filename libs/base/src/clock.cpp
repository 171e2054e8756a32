/*
 * Reads the system's wall clock in milliseconds since the Unix epoch, through one shared stateless
 * instance; readings can step backwards when the time is reset.
 */
#include "quorvelle/base/clock.hpp"

#include <chrono>

namespace quorvelle {
namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t now_millis() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

const Clock& system_clock() {
  static const SystemClock instance;
  return instance;
}

}  // namespace quorvelle
