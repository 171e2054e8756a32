/*
 * Converts bytes to hex, base64 and base32 text and back, and joins and compares byte buffers.
 * Both base64 variants share one encoder and one decoder, differing only in alphabet and padding.
 * The base64 and base32 code shifts bits through an accumulator and looks characters up in tables
 * built at compile time. Decoders return nullopt for bad input, never a partial result, while
 * empty text decodes to an empty buffer.
 */
#include "quorvelle/base/bytes.hpp"

#include <array>

namespace quorvelle {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kB64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kB32[] = "abcdefghijklmnopqrstuvwxyz234567";

// Maps each byte value to its position in the alphabet, or -1 for a stranger, '=' included. The
// cast to unsigned char keeps characters above 127 from becoming negative indexes.
constexpr std::array<std::int8_t, 256> reverse_table(const char* alphabet, int size) {
  std::array<std::int8_t, 256> t{};
  for (auto& x : t) x = -1;
  for (int i = 0; i < size; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kB64UrlRev = reverse_table(kB64Url, 64);
constexpr auto kB64StdRev = reverse_table(kB64Std, 64);
constexpr auto kB32Rev = reverse_table(kB32, 32);

std::string b64_encode(ByteView in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  std::size_t rest = in.size() - i;
  // One leftover byte fills two characters, the second padded with zero bits: 0xFF gives "_w" in
  // the URL alphabet and "/w==" in the standard one.
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

// Decodes unpadded base64 text in the given alphabet, refusing any stray character, a length
// that leaves a remainder of one, and non-zero unused bits.
std::optional<Bytes> b64_decode_unpadded(std::string_view in, const std::array<std::int8_t, 256>& rev) {
  // A lone last character carries 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(in.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = rev[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Older bits fall off the top of the unsigned accumulator without harm, since only the lowest
    // `bits` bits are still to be written.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  // Keeps one accepted text per byte string: "_w" leaves 0000 and decodes to 0xFF, while "_x"
  // leaves 0001 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

Bytes concat(std::initializer_list<ByteView> parts) {
  std::size_t n = 0;
  for (auto p : parts) n += p.size();
  Bytes out;
  out.reserve(n);
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Differing lengths return at once, so the time taken hides the contents but not the length. The
// loop has no early exit, and the volatile accumulator keeps the compiler from adding one.
bool equal_constant_time(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

std::string hex_encode(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Returns -1 for anything but a hex digit; test for it before combining digits, as hex_decode
// does.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_digit_value(text[i]), lo = hex_digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string base64url_encode(ByteView bytes) { return b64_encode(bytes, kB64Url, false); }
std::optional<Bytes> base64url_decode(std::string_view text) { return b64_decode_unpadded(text, kB64UrlRev); }

std::string base64_encode(ByteView bytes) { return b64_encode(bytes, kB64Std, true); }
std::optional<Bytes> base64_decode(std::string_view text) {
  // Padding is mandatory here, unlike in the URL variant.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  // At most two '=' are stripped; any further one reaches the table and is refused, so "===="
  // fails on its remaining "==".
  return b64_decode_unpadded(text.substr(0, text.size() - pad), kB64StdRev);
}

std::string base32_encode(ByteView bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t acc = 0;
  int bits = 0;
  for (auto b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kB32[(acc >> bits) & 31]);
    }
  }
  // Leftover bits move to the top of a last character, with zeros below: 0xFF gives 11111 and then
  // 111 widened to 11100, so "74". No padding is written.
  if (bits > 0) out.push_back(kB32[(acc << (5 - bits)) & 31]);
  return out;
}

std::optional<Bytes> base32_decode(std::string_view text) {
  // Lengths that no byte count produces (1, 3 or 6 characters past a multiple of eight) are refused.
  switch (text.size() % 8) {
    case 1: case 3: case 6: return std::nullopt;
    default: break;
  }
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    // The table holds lower-case letters only, so upper-case text is refused.
    int v = kB32Rev[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    acc = (acc << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  // As in base64, unused bits must be zero: "74" decodes to 0xFF, but "75" leaves 01 and is
  // refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace quorvelle
