#pragma once
// Server addresses and request URLs. Addresses are parsed as the URL Standard does for http and
// https (blanks and control characters around the text and tabs or line breaks inside dropped,
// backslashes read as slashes, the scheme and host names lower-cased, IPv4 numbers in any form
// written in dotted decimal, IPv6 addresses compressed, the default port dropped).
#include <expected>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

namespace quorvelle::core {

// The absolute URL, or nothing when the text is not one.
[[nodiscard]] std::expected<boost::urls::url, std::string> parse_absolute_url(std::string_view text);

// 127.0.0.1, localhost or [::1], read as the links are (quorvelle/base/url_host.hpp).
[[nodiscard]] bool is_loopback_host(const boost::urls::url_view_base& url);

// `path` resolved against `base`. A path from the root replaces the base's path and query and is
// kept exactly as written (no dot segment is folded), so what the caller built is what is sent.
[[nodiscard]] std::expected<std::string, std::string> resolve_request_url(const boost::urls::url_view_base& base,
                                                                         std::string_view path);

// Percent-encodes a text for one path segment or a query value: letters, digits and "-._~"
// stay, every other UTF-8 byte becomes %XX (upper-case hex). A text made only of dots is
// written as %2E per dot, so that it can never be read as "." or ".." and change the path.
[[nodiscard]] std::string encode_path_segment(std::string_view text);

}  // namespace quorvelle::core
