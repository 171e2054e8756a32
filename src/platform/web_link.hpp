#pragma once
// Which texts open_link hands to the desktop's browser. The page sends any text; what the
// browser will make of it is what a WHATWG URL parser makes of it, so the checks read the text
// the same way: the scheme after lower-casing, the user name, and the host after percent-decoding,
// IDNA mapping and IPv4 normalisation.
#include <optional>
#include <string>
#include <string_view>

namespace quorvelle::app::platform {

// The host of `text`, as a WHATWG URL parser serialises it, when `text` is a link that may be
// opened; none when it is refused. A link may be opened when:
//   - it carries no control character and no white space at either end (the parser would strip
//     or drop those, and the text checked must be the text opened);
//   - it parses as a URL on its own (no base URL);
//   - its scheme is http or https, in any case;
//   - it has no user name (a password alone is not looked at);
//   - its host contains a dot: localhost and bracketed IPv6 addresses are refused, dotted IPv4
//     addresses (in any of the forms the parser accepts) are not.
std::optional<std::string> openable_link_host(std::string_view text);

inline bool is_openable_link(std::string_view text) { return openable_link_host(text).has_value(); }

}  // namespace quorvelle::app::platform
