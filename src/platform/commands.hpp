#pragma once
// The desktop platform commands: what only the desktop can do for the page (open a link in the
// browser, draw attention to the window, show a notification, tell the user's languages). They
// run on the main thread inside the shell's event loop, touch neither the account nor the
// network, and reach the desktop only through the AppHandle.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/bridge.hpp"

namespace quorvelle::app::platform {

inline constexpr std::size_t kNotificationTitleChars = 100;
inline constexpr std::size_t kNotificationBodyChars = 300;
inline constexpr std::size_t kMaxLanguages = 5;

Outcome open_link(AppHandle& app, std::string_view url);
Outcome request_attention(AppHandle& app);
Outcome notify(AppHandle& app, std::string_view title, std::string_view body);

// Reads one environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_environment();

// The user's preferred interface languages as language tags ("fr-FR", "en"), in the user's order,
// at most five: from the first of LANGUAGE (a ":"-separated list), LC_ALL, LC_MESSAGES and LANG
// that is set and not empty, the order in which the desktop's own programs read them. Encodings
// and modifiers are dropped and the C and POSIX locales skipped; nothing usable gives [].
std::vector<std::string> preferred_languages(const EnvLookup& env);
Outcome system_locale(const EnvLookup& env);

// Routes the four commands on the bridge; system_locale reads `env`.
void route_commands(Bridge& bridge, EnvLookup env = process_environment());

}  // namespace quorvelle::app::platform
