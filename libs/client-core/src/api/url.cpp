#include "quorvelle/core/api/url.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/url/parse.hpp>

namespace quorvelle::core {

namespace urls = boost::urls;

namespace {

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The URL Standard's "IPv4 number": decimal, 0x hexadecimal or 0-prefixed octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (radix == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (radix == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    if (d >= radix) return std::nullopt;
    value = value * radix + d;
    if (value > 0xffffffffull * 256) return std::nullopt;  // far beyond any valid part
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = host.find('.');
    parts.push_back(host.substr(0, dot));
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts;
}

// Whether the host "ends in a number", which makes the URL Standard read it as IPv4.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  std::uint64_t last = numbers.back();
  if (last >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

bool is_special(std::string_view scheme) { return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss"; }

}  // namespace

std::expected<urls::url, std::string> parse_absolute_url(std::string_view text) {
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);

  auto colon = cleaned.find(':');
  std::string scheme = colon == std::string::npos ? std::string() : ascii_lower(cleaned.substr(0, colon));
  if (is_special(scheme)) {
    // Special URLs read "\" as "/" before the query, and any number of slashes (none
    // included) before the host.
    auto end = cleaned.find_first_of("?#");
    std::replace(cleaned.begin(), end == std::string::npos ? cleaned.end() : cleaned.begin() + end, '\\', '/');
    std::string_view rest = std::string_view(cleaned).substr(colon + 1);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    cleaned = scheme + "://" + std::string(rest);
  }
  auto parsed = urls::parse_uri(cleaned);  // a fragment is allowed, as in any address
  if (!parsed) return std::unexpected(parsed.error().message());
  // Boost.URL 1.81 ends a host at a leading IPv4 address and reads the rest as the path:
  // "http://127.0.0.1.example.com/" would be taken for the loopback host while curl connects to
  // the remote one. A host read that way is refused rather than mistaken for another.
  if (parsed->has_authority() && !parsed->encoded_path().empty() && !parsed->encoded_path().starts_with("/"))
    return std::unexpected(std::string("unsupported host"));
  urls::url u(*parsed);
  u.normalize_scheme();
  if (is_special(u.scheme())) {
    if (!u.has_authority() || u.encoded_host().empty()) return std::unexpected(std::string("empty host"));
    switch (u.host_type()) {
      case urls::host_type::ipv6:
        u.set_host_ipv6(u.host_ipv6_address());  // compressed form
        break;
      case urls::host_type::ipv4: break;
      case urls::host_type::name: {
        std::string host = ascii_lower(u.host());
        if (ends_in_number(host)) {
          auto v4 = parse_ipv4(host);
          if (!v4) return std::unexpected(std::string("invalid IPv4 address"));
          u.set_host_ipv4(urls::ipv4_address(*v4));
        } else {
          u.set_host(host);
        }
        break;
      }
      default: return std::unexpected(std::string("unsupported host"));
    }
    if (u.has_port()) {
      auto port = u.port();
      if (port.empty() || (u.scheme() == "http" && port == "80") || (u.scheme() == "https" && port == "443") ||
          (u.scheme() == "ws" && port == "80") || (u.scheme() == "wss" && port == "443"))
        u.remove_port();
    }
    if (u.encoded_path().empty()) u.set_encoded_path("/");
  }
  return u;
}

bool is_loopback_host(const urls::url_view_base& url) {
  switch (url.host_type()) {
    case urls::host_type::ipv4: return url.host_ipv4_address() == urls::ipv4_address::loopback();
    case urls::host_type::ipv6: return url.host_ipv6_address() == urls::ipv6_address::loopback();
    case urls::host_type::name: return url.encoded_host() == "localhost";
    default: return false;
  }
}

std::expected<std::string, std::string> resolve_request_url(const urls::url_view_base& base, std::string_view path) {
  auto ref = urls::parse_uri_reference(path);
  if (!ref) return std::unexpected(ref.error().message());
  if (!ref->has_scheme() && !ref->has_authority() && ref->is_path_absolute()) {
    urls::url u(base);
    u.set_encoded_path(ref->encoded_path());
    if (ref->has_query()) u.set_encoded_query(ref->encoded_query());
    else u.remove_query();
    u.remove_fragment();
    return std::string(u.buffer());
  }
  urls::url u(base);
  auto r = u.resolve(*ref);
  if (!r) return std::unexpected(r.error().message());
  u.remove_fragment();
  return std::string(u.buffer());
}

std::string encode_path_segment(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  bool only_dots = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '~' || (c == '.' && !only_dots);
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace quorvelle::core
