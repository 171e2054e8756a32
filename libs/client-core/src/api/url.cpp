/*
 * Turns address text into one normalized URL form, tells whether a URL's host is loopback, and
 * builds request URLs and escaped path segments. parse_absolute_url first repairs the text, since
 * Boost.URL accepts only strict syntax, then normalizes the parsed result. Failures come back as
 * message text in std::expected. The functions share no state.
 */
#include "quorvelle/core/api/url.hpp"

#include <algorithm>
#include <cstdint>

#include <boost/url/parse.hpp>

#include "quorvelle/base/url_host.hpp"

namespace quorvelle::core {

namespace urls = boost::urls;

namespace {

// Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
// control characters.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Expects a lower-case scheme: the comparison is exact.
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
    // The right side is a finished new string before the assignment replaces the storage that rest
    // points into.
    cleaned = scheme + "://" + std::string(rest);
  }
  auto parsed = urls::parse_uri(cleaned);  // a fragment is allowed, as in any address
  if (!parsed) return std::unexpected(parsed.error().message());
  // Boost.URL 1.81 ends a host at a leading IPv4 address and reads the rest as the path:
  // "http://127.0.0.1.example.com/" would be taken for the loopback host while curl connects to
  // the remote one. A host read that way is refused rather than mistaken for another.
  if (parsed->has_authority() && !parsed->encoded_path().empty() && !parsed->encoded_path().starts_with("/"))
    return std::unexpected(std::string("unsupported host"));
  // The parse result only views cleaned; this copy owns its characters and can be returned.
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
        // A name can still denote an IPv4 address. Storing it as one gives later host checks and
        // comparisons a single form.
        auto read = read_url_host(host);
        if (!read) return std::unexpected(std::string("invalid IPv4 address"));
        if (read->kind == UrlHost::Kind::ipv4) u.set_host_ipv4(urls::ipv4_address(read->ipv4));
        else u.set_host(host);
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

// A host that read_url_host refuses counts as not loopback.
bool is_loopback_host(const urls::url_view_base& url) {
  auto host = read_url_host(ascii_lower(url.host()));
  return host && host->is_loopback();
}

std::expected<std::string, std::string> resolve_request_url(const urls::url_view_base& base, std::string_view path) {
  auto ref = urls::parse_uri_reference(path);
  if (!ref) return std::unexpected(ref.error().message());
  // An absolute path replaces the base's path and query as written, dot segments included. Other
  // references go through resolve, where one with its own scheme or authority replaces the base's
  // host.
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
  // A segment made only of dots would be read as a path step, so ".." becomes "%2E%2E", while
  // "a.b" keeps its dot.
  bool only_dots = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  // An input byte yields at most three characters, as "/" gives "%2F", so the output does not
  // reallocate.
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
