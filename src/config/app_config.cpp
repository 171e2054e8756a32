#include "config/app_config.hpp"

#include "quorvelle/media_origins.hpp"
#include "quorvelle/version.hpp"

namespace quorvelle::app::config {

std::string_view media_origins() { return kMediaOrigins; }

std::string content_security_policy(std::span<const std::string> script_hashes, std::string_view media) {
  std::string out;
  for (const auto& d : kCspDirectives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    out += ' ';
    out += d.sources;
    if (d.name == "connect-src" && !media.empty()) {
      out += ' ';
      out += media;
    }
    if (d.name == "script-src")
      for (const auto& h : script_hashes) {
        out += ' ';
        out += h;
      }
  }
  return out;
}

[[nodiscard]] std::expected<AppContext, std::string> build_app_context(const AssetTable& table,
                                                         std::vector<std::string> script_hashes) {
  auto version = SemVer::parse(kVersion);
  if (!version) return std::unexpected("the version " + std::string(kVersion) + " is not a semantic version");
  return AppContext{WindowSettings{}, std::move(*version), AssetProvider(table, std::move(script_hashes))};
}

}  // namespace quorvelle::app::config
