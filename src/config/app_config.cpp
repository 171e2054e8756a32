/*
 * Assembles the start-up context and the content security policy text from build-time constants
 * and the caller's values. build_app_context parses the version, then checks the development
 * address if there is one, and returns the first failure as a message. The policy is built
 * separately, from the directive table, the script hashes and the media origins.
 */
#include "config/app_config.hpp"

#include "quorvelle/core/api/url.hpp"
#include "quorvelle/dev_server.hpp"
#include "quorvelle/media_origins.hpp"
#include "quorvelle/version.hpp"

namespace quorvelle::app::config {

std::string_view media_origins() { return kMediaOrigins; }

std::string content_security_policy(std::span<const std::string> script_hashes, std::string_view media) {
  std::string out;
  for (const auto& d : kCspDirectives) {
    // The separator goes before every directive but the first, so the policy has no trailing "; ".
    if (!out.empty()) out += "; ";
    out += d.name;
    out += ' ';
    out += d.sources;
    // Empty media adds nothing, not even a space. Otherwise the list goes in whole, its own spaces
    // separating the sources.
    if (d.name == "connect-src" && !media.empty()) {
      out += ' ';
      out += media;
    }
    if (d.name == "script-src")
      for (const auto& h : script_hashes) {
        // Each hash follows 'self', giving for one hash: script-src 'self' 'sha256-...'.
        out += ' ';
        out += h;
      }
  }
  return out;
}

namespace {

std::expected<DevServer, std::string> dev_server(std::string_view text) {
  auto refused = [&](std::string_view why) {
    return std::unexpected("the development address " + std::string(text) + " " + std::string(why));
  };
  // The order matters: scheme, host and path can be read only once parsing has succeeded.
  auto url = core::parse_absolute_url(text);
  if (!url) return refused("is not a URL");
  if (url->scheme() != "http") return refused("is not an http address");
  if (!core::is_loopback_host(*url)) return refused("is not on this machine (a loopback host)");
  // The parser writes an empty path as "/" (or, after a port, "/./"): both are the root.
  const std::string_view path = url->encoded_path();
  const bool root = path.empty() || path == "/" || path == "/./";
  if (url->has_userinfo() || url->has_query() || url->has_fragment() || !root)
    return refused("is not the root of a server");
  // Both strings are rebuilt from the parsed host and port, not copied from the text, so the page
  // address is exactly the origin plus "/".
  std::string origin = "http://" + std::string(url->encoded_host_and_port());
  return DevServer{origin + "/", origin};
}

}  // namespace

std::expected<AppContext, std::string> build_app_context(const AssetTable& table,
                                                         std::vector<std::string> script_hashes) {
  return build_app_context(table, std::move(script_hashes), kVersion, kDevUrl);
}

std::expected<AppContext, std::string> build_app_context(const AssetTable& table,
                                                         std::vector<std::string> script_hashes,
                                                         std::string_view version_text, std::string_view dev_url) {
  auto version = SemVer::parse(version_text);
  if (!version) return std::unexpected("the version " + std::string(version_text) + " is not a semantic version");
  std::optional<DevServer> dev;
  // An empty address is no error: dev stays empty.
  if (!dev_url.empty()) {
    auto checked = dev_server(dev_url);
    if (!checked) return std::unexpected(std::move(checked.error()));
    dev = std::move(*checked);
  }
  return AppContext{WindowSettings{}, std::move(*version), AssetProvider(table, std::move(script_hashes)),
                    std::move(dev)};
}

}  // namespace quorvelle::app::config
