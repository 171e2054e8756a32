/*
 * Fills byte spans either from the kernel's getrandom, through one shared object, or from a
 * deterministic stream that repeats for the same starting state.
 */
#include "quorvelle/base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace quorvelle {
namespace {

class SystemRandom final : public Random {
 public:
  void fill(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      // A call may deliver fewer bytes than asked for, so the loop continues from done.
      ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Without a working generator no key can be trusted; this is not recoverable.
        std::abort();
      }
      done += static_cast<std::size_t>(n);
    }
  }
};

}  // namespace

Random& system_random() {
  static SystemRandom instance;
  return instance;
}

// Each byte takes one step of the state, so splitting a fill over several calls yields the same
// bytes.
void SeededRandom::fill(std::span<std::uint8_t> out) {
  // splitmix64
  for (auto& b : out) {
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    b = static_cast<std::uint8_t>(z ^ (z >> 31));
  }
}

}  // namespace quorvelle
