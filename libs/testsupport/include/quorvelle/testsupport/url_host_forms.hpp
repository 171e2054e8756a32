#pragma once
// Host forms that the server address rules and the links that may be opened must read alike
// (quorvelle/base/url_host.hpp): each test of a reader of hosts walks this one table.
#include <optional>
#include <string_view>

#include "quorvelle/base/url_host.hpp"

namespace quorvelle::testsupport {

struct UrlHostForm {
  std::string_view host;               // as it stands in "http://<host>/", in lower case
  std::optional<UrlHost::Kind> kind;   // none: no valid host
  std::string_view text;               // the host as the URL writes it (domains and IPv4)
  bool loopback = false;
  // Refused as a server address on top: it begins with a dotted-decimal IPv4 address that goes
  // on, which the address parser would take for that address followed by a path.
  bool refused_as_address = false;
};

inline constexpr auto domain = UrlHost::Kind::domain;
inline constexpr auto ipv4 = UrlHost::Kind::ipv4;
inline constexpr auto ipv6 = UrlHost::Kind::ipv6;

inline constexpr UrlHostForm url_host_forms[] = {
    // IPv4: four parts, fewer, one; decimal, hexadecimal, octal; a trailing dot
    {"127.0.0.1", ipv4, "127.0.0.1", true},
    {"127.0.1", ipv4, "127.0.0.1", true},
    {"127.1", ipv4, "127.0.0.1", true},
    {"2130706433", ipv4, "127.0.0.1", true},
    {"0x7f.1", ipv4, "127.0.0.1", true},
    {"0x7f000001", ipv4, "127.0.0.1", true},
    {"0177.0.0.1", ipv4, "127.0.0.1", true},
    {"0x7f.0.0.0x1", ipv4, "127.0.0.1", true},
    {"0x7f.1.", ipv4, "127.0.0.1", true},
    {"127.0.0.1.", ipv4, "127.0.0.1", true, true},
    {"127.0.0.0x1", ipv4, "127.0.0.1", true, true},
    {"127.0.0.2", ipv4, "127.0.0.2"},
    {"93.184.216.34", ipv4, "93.184.216.34"},
    {"1.0x2.03.4", ipv4, "1.2.3.4"},
    {"4294967295", ipv4, "255.255.255.255"},
    {"0", ipv4, "0.0.0.0"},
    {"0x", ipv4, "0.0.0.0"},
    {"0x7f.0x", ipv4, "127.0.0.0"},
    // ends in a number, but no IPv4 address: no host
    {"1.2.3.256", std::nullopt, {}},
    {"256.0.0.1", std::nullopt, {}},
    {"1.2.3.4.5", std::nullopt, {}},
    {"127.0.0.1.2", std::nullopt, {}},
    {"1.2.65536", std::nullopt, {}},
    {"4294967296", std::nullopt, {}},
    {"0x100000000", std::nullopt, {}},
    {"0x100000000000000000000", std::nullopt, {}},
    {"99999999999999999999999", std::nullopt, {}},
    {"08.0.0.1", std::nullopt, {}},
    {"0x7g.1", std::nullopt, {}},
    {"foo.1", std::nullopt, {}},
    {"foo.0x10", std::nullopt, {}},
    {"example.com.1.", std::nullopt, {}},
    // domain names, those that begin like an address among them
    {"localhost", domain, "localhost", true},
    {"localhost.", domain, "localhost."},
    {"localhost.example.com", domain, "localhost.example.com"},
    {"example.com", domain, "example.com"},
    {"127.0.0.1.example.com", domain, "127.0.0.1.example.com", false, true},
    {"127.0.0.1x", domain, "127.0.0.1x", false, true},
    {"0x7f.1.example", domain, "0x7f.1.example"},
    {"1.2.3.4a", domain, "1.2.3.4a", false, true},
    // IPv6 in brackets, the IPv4-mapped form among them (which is not this machine)
    {"[::1]", ipv6, {}, true},
    {"[0:0:0:0:0:0:0:1]", ipv6, {}, true},
    {"[::ffff:127.0.0.1]", ipv6, {}},
    {"[::ffff:7f00:1]", ipv6, {}},
    {"[::127.0.0.1]", ipv6, {}},
    {"[2001:db8::1]", ipv6, {}},
    {"[::2]", ipv6, {}},
    {"[::1", std::nullopt, {}},
    {"[127.0.0.1]", std::nullopt, {}},
    {"[:::1]", std::nullopt, {}},
    {"[::ffff:127.0.0.256]", std::nullopt, {}},
};

}  // namespace quorvelle::testsupport
