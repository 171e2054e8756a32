#pragma once
// UUIDs: read in the four accepted forms, written lower-case hyphenated, created as v4 (random)
// or v7 (time-ordered).
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle {

class Clock;
class Random;

class Uuid {
 public:
  constexpr Uuid() = default;
  explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // The hyphenated form (36), 32 bare hex digits, the hyphenated form in braces (38), or the
  // hyphenated form after "urn:uuid:" in any case (45). Hex digits of either case.
  [[nodiscard]] static std::optional<Uuid> parse(std::string_view text);
  [[nodiscard]] static std::optional<Uuid> from_bytes(ByteView bytes);

  static Uuid v4(Random& random);
  // Milliseconds since the epoch in the first 48 bits, then version 7 and random bits.
  static Uuid v7(const Clock& clock, Random& random);

  // 36 lower-case characters, 8-4-4-4-12.
  std::string to_string() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  ByteView view() const { return {bytes_.data(), bytes_.size()}; }
  bool is_nil() const;
  int version() const { return bytes_[6] >> 4; }

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

// Version-7 identifiers that strictly increase for the whole process: within one millisecond a
// 12-bit counter in the bits after the version goes up (started at a random value below 2^11 in
// each new millisecond), and a clock that steps back, or a counter that runs out, goes on from the
// last millisecond used instead of the clock's. Thread-safe.
class UuidV7Generator {
 public:
  UuidV7Generator(const Clock& clock, Random& random) : clock_(clock), random_(random) {}
  Uuid next();

 private:
  const Clock& clock_;
  Random& random_;
  std::mutex mutex_;
  std::int64_t last_millis_ = -1;
  std::uint16_t counter_ = 0;
};

}  // namespace quorvelle

template <>
struct std::hash<quorvelle::Uuid> {
  std::size_t operator()(const quorvelle::Uuid& u) const noexcept {
    std::size_t h = 0;
    for (auto b : u.bytes()) h = h * 131 + b;
    return h;
  }
};
