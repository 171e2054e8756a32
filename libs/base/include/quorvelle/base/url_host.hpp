#pragma once
// The host of an http or https URL as the URL Standard reads it. Both the server address rules
// and the links that may be opened decide on it (which host is loopback, which link opens), so
// they read it here, in one way:
//   - "[...]" is an IPv6 address (the IPv4-mapped form ::ffff:a.b.c.d included);
//   - a host whose last label (a trailing dot aside) is a number is an IPv4 address, of one to
//     four dotted parts, each decimal, 0x hexadecimal or 0-prefixed octal, the last part filling
//     the bytes that remain ("127.1", "0x7f.0.0.1", "2130706433"); one that does not make an
//     address is no host at all ("1.2.3.256", "foo.1");
//   - anything else is a domain name, kept as given ("127.0.0.1.example.com" among them).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvelle {

struct UrlHost {
  enum class Kind { domain, ipv4, ipv6 };
  Kind kind = Kind::domain;
  // The host as a URL writes it: the domain as given, the IPv4 address in dotted decimal, the
  // IPv6 address as given (brackets included).
  std::string text;
  std::uint32_t ipv4 = 0;
  std::array<std::uint8_t, 16> ipv6{};

  // localhost, 127.0.0.1 (however it is written) or [::1]. Other addresses of 127.0.0.0/8 and
  // the IPv4-mapped [::ffff:127.0.0.1] are not: only these three name this machine here.
  bool is_loopback() const;
};

// Reads a host already percent-decoded and mapped to ASCII lower case (domain-to-ASCII for a
// link, the URL parser's host for an address); none when it is not a valid host of its form.
// Which characters a domain may hold is the caller's check.
[[nodiscard]] std::optional<UrlHost> read_url_host(std::string_view host);

}  // namespace quorvelle
