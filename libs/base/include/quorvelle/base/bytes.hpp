#pragma once
// Byte strings and their text encodings: hex, base64url (unpadded, strict), standard base64
// (padded, used by the web-interface views), base32 (lower-case, unpadded).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvelle {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view as_text(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline Bytes to_bytes(std::string_view text) {
  auto v = as_bytes(text);
  return Bytes(v.begin(), v.end());
}
Bytes concat(std::initializer_list<ByteView> parts);

// Constant-time equality of two byte strings of possibly different lengths (the length itself
// is not hidden).
[[nodiscard]] bool equal_constant_time(ByteView a, ByteView b);

std::string hex_encode(ByteView bytes);
// Accepts upper and lower case; refuses odd lengths and other characters.
[[nodiscard]] std::optional<Bytes> hex_decode(std::string_view text);
// The value of one hexadecimal digit (either case), or -1 for any other character.
[[nodiscard]] int hex_digit_value(char c);

// RFC 4648 base64url without padding.
std::string base64url_encode(ByteView bytes);
// Strict: only the 64 alphabet characters, no padding, length % 4 != 1, unused bits zero.
std::optional<Bytes> base64url_decode(std::string_view text);

// RFC 4648 standard base64 with "=" padding.
std::string base64_encode(ByteView bytes);
// Strict: standard alphabet, padded to a multiple of four, unused bits zero.
std::optional<Bytes> base64_decode(std::string_view text);

// RFC 4648 base32 in lower case without padding.
std::string base32_encode(ByteView bytes);
// Accepts lower case only, no padding, unused bits zero.
std::optional<Bytes> base32_decode(std::string_view text);

}  // namespace quorvelle
