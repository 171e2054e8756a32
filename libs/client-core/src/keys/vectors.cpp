/*
 * Writes and reads byte strings behind a length of 1, 2 or 4 bytes, the top two bits of the first
 * byte giving the width.
 */
#include "quorvelle/core/keys/vectors.hpp"

namespace quorvelle::core {

bool append_vector(Bytes& out, ByteView value) {
  const std::size_t n = value.size();
  if (n < 64) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 16384) {
    // A length of 300 becomes 0x41 0x2c.
    out.push_back(static_cast<std::uint8_t>(0x40 | (n >> 8)));
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < (std::size_t{1} << 30)) {
    out.push_back(static_cast<std::uint8_t>(0x80 | (n >> 24)));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    // Nothing has been appended yet, so out is unchanged.
    return false;
  }
  out.insert(out.end(), value.begin(), value.end());
  return true;
}

std::optional<ByteView> read_vector(ByteView in, std::size_t& pos) {
  if (pos >= in.size()) return std::nullopt;
  const std::uint8_t first = in[pos];
  const unsigned prefix = first >> 6;
  if (prefix == 3) return std::nullopt;
  const std::size_t width = std::size_t{1} << prefix;
  if (in.size() - pos < width) return std::nullopt;
  std::size_t n = first & 0x3f;
  for (std::size_t i = 1; i < width; ++i) n = (n << 8) | in[pos + i];
  // Only the shortest form is accepted: 0x40 0x05 for a length of 5 is refused.
  if ((width == 2 && n < 64) || (width == 4 && n < 16384)) return std::nullopt;
  if (in.size() - pos - width < n) return std::nullopt;
  ByteView value = in.subspan(pos + width, n);
  // pos moves only on success; the returned view points into in.
  pos += width + n;
  return value;
}

}  // namespace quorvelle::core
