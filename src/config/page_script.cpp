/*
 * Supplies the page bridge script, as it stands or with two addresses filled in, and computes the
 * policy source that admits a script. A hash covers the exact bytes, so it must be taken from the
 * text after the addresses are in.
 */
#include "config/page_script.hpp"

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/crypto/hash.hpp"
#include "shell/page_bridge_script.hpp"

namespace quorvelle::app::config {
namespace {

// Both lines must match the script's text character for character; otherwise
// page_bridge_script_for returns nothing.
constexpr std::string_view kEndpointLine = "const endpoint = \"ipc://localhost/\";";
constexpr std::string_view kEventSourceLine = "const eventSource = \"\";";

// A quote, backslash or control character could end or alter the string literal the address is put
// into.
bool literal_safe(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return false;
  return true;
}

bool replace_once(std::string& script, std::string_view line, const std::string& with) {
  auto at = script.find(line);
  if (at == std::string::npos) return false;
  script.replace(at, line.size(), with);
  return true;
}

}  // namespace

std::string_view page_bridge_script() { return shell::kPageBridgeScript; }

std::optional<std::string> page_bridge_script_for(std::string_view call_address, std::string_view event_source) {
  if (!literal_safe(call_address) || !literal_safe(event_source)) return std::nullopt;
  std::string script(shell::kPageBridgeScript);
  if (!replace_once(script, kEndpointLine, "const endpoint = \"" + std::string(call_address) + "\";") ||
      !replace_once(script, kEventSourceLine, "const eventSource = \"" + std::string(event_source) + "\";"))
    return std::nullopt;
  return script;
}

std::string script_policy_hash(std::string_view script) {
  auto digest = crypto::sha256(as_bytes(script));
  // The single quotes belong to the policy source.
  return "'sha256-" + base64_encode(ByteView(digest.data(), digest.size())) + "'";
}

}  // namespace quorvelle::app::config
