#pragma once
// The script that every page gets before its own scripts (src/shell/page_bridge.js): the desktop
// shell injects it as it is; the UI test host with its own call address and event source. One
// transport, two addresses.
#include <optional>
#include <string>
#include <string_view>

namespace quorvelle::app::config {

// The script as the desktop shell injects it.
std::string_view page_bridge_script();
// The same script with calls going to `call_address` (ending in "/", the command name follows)
// and events read as server-sent events from `event_source`; none when an address cannot be put
// into a script literal (a quote, a backslash or a control character).
std::optional<std::string> page_bridge_script_for(std::string_view call_address, std::string_view event_source);

// The policy source of an injected script: "'sha256-" + base64 of its SHA-256 + "'".
std::string script_policy_hash(std::string_view script);

}  // namespace quorvelle::app::config
