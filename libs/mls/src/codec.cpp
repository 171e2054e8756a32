/*
 * Reads and writes the variable-length size headers of vectors, whose top two bits give the header
 * length: 1, 2 or 4 bytes.
 */
#include "quorvelle/mls/codec.hpp"

namespace quorvelle::mls::tls {

namespace {
Bytes varint_bytes(std::size_t v) {
  if (v < 0x40) return {static_cast<std::uint8_t>(v)};
  if (v < 0x4000) return {static_cast<std::uint8_t>(0x40 | (v >> 8)), static_cast<std::uint8_t>(v)};
  if (v <= max_vector_size) {
    return {static_cast<std::uint8_t>(0x80 | (v >> 24)), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  }
  throw std::length_error("vector too large for its size header");
}
}  // namespace

void Writer::varint(std::size_t v) { raw(varint_bytes(v)); }

// The header goes in after the body, once its size is known. Nested vectors close innermost first,
// so the outer size counts the inner header.
void Writer::end_vector() {
  std::size_t start = mark_.back();
  mark_.pop_back();
  Bytes header = varint_bytes(out_.size() - start);
  out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(start), header.begin(), header.end());
}

std::size_t Reader::varint() {
  std::uint8_t first = u8();
  unsigned prefix = first >> 6;
  if (prefix == 3) throw DecodeError("invalid variable-length integer prefix");
  std::size_t v = first & 0x3f;
  std::size_t length = std::size_t{1} << prefix;
  for (std::size_t i = 1; i < length; ++i) v = (v << 8) | u8();
  // The bound is 64 for two bytes and 16384 for four: 0x40 0x3f holds 63 and is refused.
  if (prefix >= 1 && v < (std::size_t{1} << (8 * (length / 2) - 2))) {
    throw DecodeError("variable-length integer not in its minimal form");
  }
  return v;
}

}  // namespace quorvelle::mls::tls
