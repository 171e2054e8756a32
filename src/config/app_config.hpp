#pragma once
// The application configuration: everything the shell needs to know about the application, fixed
// at build time (there is no configuration file). What is not here keeps the shell's default.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.hpp"
#include "lib/app_handle.hpp"
#include "platform/version.hpp"

namespace quorvelle::app::config {

inline constexpr std::string_view kProductName = "Quorvelle";

struct Rgba {
  std::uint8_t red, green, blue, alpha;
};

struct WindowSettings {
  std::string_view label = kMainWindow;
  std::string_view title = kProductName;
  std::string_view page = "/index.html";
  int width = 1280;  // logical pixels, inside the frame
  int height = 800;
  int min_width = 940;
  int min_height = 600;
  Rgba background{5, 6, 8, 255};  // shown until the page paints
};

struct CspDirective {
  std::string_view name;
  std::string_view sources;
};

// The page may load code, styles, fonts and workers only from its own origin, and talk to
// nothing but its origin and the command bridge; every other exchange goes through commands.
inline constexpr std::array<CspDirective, 12> kCspDirectives{{
    {"default-src", "'self'"},
    {"base-uri", "'none'"},
    {"connect-src", "'self' ipc: http://ipc.localhost"},
    {"font-src", "'self'"},
    {"form-action", "'none'"},
    {"frame-ancestors", "'none'"},
    {"img-src", "'self' data: blob:"},
    {"media-src", "'self' blob:"},
    {"object-src", "'none'"},
    {"script-src", "'self'"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"worker-src", "'self' blob:"},
}};

// The media service's origins that connect-src admits besides the bridge (build setting
// QV_MEDIA_ORIGINS, checked when configuring), separated by spaces.
std::string_view media_origins();

// The policy of an HTML page: the directives above, with `script_hashes` added to script-src and
// `media` (origins separated by spaces) to connect-src.
std::string content_security_policy(std::span<const std::string> script_hashes, std::string_view media);
// The same with this build's media origins.
inline std::string content_security_policy(std::span<const std::string> script_hashes) {
  return content_security_policy(script_hashes, media_origins());
}

// The application's icons, smallest first; the desktop shell sets the window's icons from those
// of them it can show (the PNG images).
inline constexpr std::array<std::string_view, 5> kIcons{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

// A development build's page source: the interface's dev server on this machine.
struct DevServer {
  std::string url;     // what the window loads, e.g. "http://127.0.0.1:1420/"
  std::string origin;  // the only other origin whose calls the bridge accepts
};

// What the shell is given at start-up, built once and read-only afterwards.
struct AppContext {
  WindowSettings window;
  SemVer version;
  AssetProvider assets;
  std::optional<DevServer> dev;  // none: the window shows the embedded files
};

// Builds the context from the program's version, the embedded-file table and the policy
// sources of the shell's own page scripts, with this build's development address (none in
// release and CI builds).
[[nodiscard]] std::expected<AppContext, std::string> build_app_context(const AssetTable& table,
                                                         std::vector<std::string> script_hashes);
// The same with the version and the development address given. Fails when the version is not a
// semantic version, or when the development address is not an absolute http URL of the root
// path on a loopback host (the dev server is on this machine; nothing else may drive the bridge).
[[nodiscard]] std::expected<AppContext, std::string> build_app_context(const AssetTable& table,
                                                         std::vector<std::string> script_hashes,
                                                         std::string_view version, std::string_view dev_url);

}  // namespace quorvelle::app::config
