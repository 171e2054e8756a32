#pragma once
// Randomness behind one small interface, so that tests can inject a fixed stream. Production code
// uses the operating system's generator.
#include <cstdint>
#include <span>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle {

class Random {
 public:
  virtual ~Random() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;

  Bytes bytes(std::size_t n) {
    Bytes b(n);
    fill(b);
    return b;
  }
};

// The operating system's generator (getrandom). Thread-safe.
Random& system_random();

// A reproducible stream for tests only (not cryptographically strong).
class SeededRandom final : public Random {
 public:
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
  void fill(std::span<std::uint8_t> out) override;

 private:
  std::uint64_t state_;
};

}  // namespace quorvelle
