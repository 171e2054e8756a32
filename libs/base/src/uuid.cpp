/*
 * Parses, builds and prints 16-byte UUIDs. Parsing chooses the accepted form by text length before
 * it reads any digit. Versions 4 and 7 start from random bytes and then overwrite the version and
 * variant bits, so the fill has to come first. UuidV7Generator also keeps the last millisecond and
 * a counter under a mutex, so that its ids increase even within one millisecond or when the clock
 * steps back.
 */
#include "quorvelle/base/uuid.hpp"

#include <algorithm>
#include <cctype>

#include "quorvelle/base/clock.hpp"
#include "quorvelle/base/random.hpp"

namespace quorvelle {
namespace {

// Indexes text without bounds checks, so it needs exactly 32 characters, or 36 with hyphens; parse
// ensures this. Hyphens are expected before bytes 4, 6, 8 and 10, which are text positions 8, 13,
// 18 and 23.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphens) {
  std::array<std::uint8_t, 16> out{};
  std::size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    int hi = hex_digit_value(text[pos]), lo = hex_digit_value(text[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return Uuid(out);
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case 32: return parse_digits(text, false);
    case 36: return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_digits(text.substr(1, 36), true);
    case 45:
      if (!iequals_ascii(text.substr(0, 9), "urn:uuid:")) return std::nullopt;
      return parse_digits(text.substr(9), true);
    default: return std::nullopt;
  }
}

std::optional<Uuid> Uuid::from_bytes(ByteView bytes) {
  if (bytes.size() != 16) return std::nullopt;
  std::array<std::uint8_t, 16> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return Uuid(out);
}

Uuid Uuid::v4(Random& random) {
  std::array<std::uint8_t, 16> b{};
  random.fill(b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  return Uuid(b);
}

Uuid Uuid::v7(const Clock& clock, Random& random) {
  std::array<std::uint8_t, 16> b{};
  random.fill(b);
  auto ms = static_cast<std::uint64_t>(clock.now_millis());
  // Most significant byte first, so comparing bytes compares times: 0x0123456789ab is stored as 01
  // 23 45 67 89 ab.
  for (int i = 0; i < 6; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x70);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  return Uuid(b);
}

Uuid UuidV7Generator::next() {
  std::array<std::uint8_t, 16> b{};
  random_.fill(b);
  std::int64_t millis = 0;
  std::uint16_t counter = 0;
  {
    std::lock_guard lock(mutex_);
    // A time before 1970 would turn into a huge value in the unsigned cast below.
    const std::int64_t now = std::max<std::int64_t>(clock_.now_millis(), 0);
    if (now > last_millis_) {
      last_millis_ = now;
      // Starting from 11 random bits in a 12-bit counter leaves at least 2048 further ids before
      // it runs over.
      counter_ = static_cast<std::uint16_t>(((b[6] << 8) | b[7]) & 0x07ff);
    } else if (++counter_ > 0x0fff) {
      // After 0x0fff the next millisecond is borrowed, so the stored time may run ahead of the
      // clock. Until the clock passes it, further ids only advance the counter.
      ++last_millis_;
      counter_ = static_cast<std::uint16_t>(((b[6] << 8) | b[7]) & 0x07ff);
    }
    millis = last_millis_;
    counter = counter_;
  }
  const auto ms = static_cast<std::uint64_t>(millis);
  for (int i = 0; i < 6; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  // The counter takes the 12 bits after the version: 0x5a3 gives bytes 75 a3.
  b[6] = static_cast<std::uint8_t>(0x70 | (counter >> 8));
  b[7] = static_cast<std::uint8_t>(counter & 0xff);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  return Uuid(b);
}

std::string Uuid::to_string() const {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[bytes_[i] >> 4]);
    out.push_back(hex[bytes_[i] & 15]);
  }
  return out;
}

bool Uuid::is_nil() const {
  return std::all_of(bytes_.begin(), bytes_.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace quorvelle
