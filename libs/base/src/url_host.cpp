/*
 * Sorts a URL host into IPv6 address, IPv4 address or domain, and refuses what only looks like an
 * address. Brackets mark IPv6; otherwise the host is split into labels and the last label decides
 * between IPv4 and domain. Once that label reads as a number there is no way back to a domain: a
 * bad part makes the whole host invalid. IPv4 text is rewritten in dotted form, so different
 * spellings of one address compare equal.
 */
#include "quorvelle/base/url_host.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <vector>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle {
namespace {

// One part of an IPv4 address: decimal, octal after a leading 0, hexadecimal after 0x ("0x"
// alone is 0). Values are capped just above 2^32: any larger part makes no address, and no
// input overflows.
std::optional<std::uint64_t> ipv4_part(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t cap = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (char c : s) {
    int d = hex_digit_value(c);
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    // The capped value times 16 still fits in 64 bits, and the cap lies above the largest limit
    // ipv4_address allows, so a capped part is always refused there.
    value = std::min(value * radix + static_cast<unsigned>(d), cap);
  }
  return value;
}

// The labels of a host, a single trailing dot dropped.
std::vector<std::string_view> labels(std::string_view host) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto dot = host.find('.', start);
    out.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // At least one label always remains, which ends_in_a_number relies on when it takes the last.
  if (out.size() > 1 && out.back().empty()) out.pop_back();
  return out;
}

// Whether the URL Standard reads the host as an IPv4 address: its last label is all digits, or
// a number in another form.
bool ends_in_a_number(const std::vector<std::string_view>& parts) {
  std::string_view last = parts.back();
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  return ipv4_part(last).has_value();
}

std::optional<std::uint32_t> ipv4_address(const std::vector<std::string_view>& parts) {
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_part(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part fills all the bytes the earlier ones leave. In "127.1" it may go up to 2^24 - 1,
  // and the sum 127 << 24 plus 1 is 0x7f000001, or 127.0.0.1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string dotted(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 0xff);
  }
  return out;
}

}  // namespace

bool UrlHost::is_loopback() const {
  static constexpr std::array<std::uint8_t, 16> ipv6_loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  switch (kind) {
    case Kind::domain: return text == "localhost";
    case Kind::ipv4: return ipv4 == 0x7f000001;
    case Kind::ipv6: return ipv6 == ipv6_loopback;
  }
  return false;
}

std::optional<UrlHost> read_url_host(std::string_view host) {
  if (host.empty()) return std::nullopt;
  UrlHost out;
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return std::nullopt;
    // Copied because inet_pton needs a terminated string, which a view does not promise.
    std::string inner(host.substr(1, host.size() - 2));
    if (inet_pton(AF_INET6, inner.c_str(), out.ipv6.data()) != 1) return std::nullopt;
    out.kind = UrlHost::Kind::ipv6;
    out.text = std::string(host);
    return out;
  }
  auto parts = labels(host);
  if (!ends_in_a_number(parts)) {
    out.text = std::string(host);
    return out;
  }
  auto address = ipv4_address(parts);
  if (!address) return std::nullopt;
  out.kind = UrlHost::Kind::ipv4;
  out.ipv4 = *address;
  out.text = dotted(*address);
  return out;
}

}  // namespace quorvelle
