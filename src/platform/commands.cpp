/*
 * Carries out the page's desktop requests through the AppHandle and works out the user's languages
 * from the environment. Each body checks or shortens its input, calls the desktop where needed,
 * and returns an Outcome that is null, a value or an error. The environment is reached through a
 * lookup function handed in at routing, so the language rules can run on other values than the
 * process's own.
 */
#include "platform/commands.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/web_link.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"

namespace quorvelle::app::platform {

Outcome open_link(AppHandle& app, std::string_view url) {
  if (!is_openable_link(url)) return CommandError::invalid_input(texts::link_refused);
  // The text as the page sent it, not a normalised form: it is the text that was checked.
  if (!app.open_uri(url)) return CommandError::invalid_input(texts::browser_failed);
  return reply_null();
}

Outcome request_attention(AppHandle& app) {
  app.request_attention();
  return reply_null();
}

Outcome notify(AppHandle& app, std::string_view title, std::string_view body) {
  if (!app.show_notification(text::truncate_chars(title, kNotificationTitleChars),
                             text::truncate_chars(body, kNotificationBodyChars)))
    return CommandError::with_code("notification", texts::notification_failed);
  return reply_null();
}

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    // Unset gives none, but set and empty gives an empty string; preferred_languages passes over
    // both.
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

namespace {

// "fr_FR.UTF-8@euro" → "fr-FR"; none for C, POSIX and anything that is not a language tag.
std::optional<std::string> locale_to_tag(std::string_view locale) {
  // With neither mark present, find_first_of gives npos and the whole text is kept.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag;
  // `subtag` is the length of the part being read, `subtags` the number of parts begun. A
  // separator met while `subtag` is 0 means an empty part, as in "_FR" or "fr__FR", and the entry
  // is dropped.
  std::size_t subtag = 0, subtags = 0;
  for (char c : locale) {
    if (c == '_' || c == '-') {
      if (subtag == 0) return std::nullopt;
      tag.push_back('-');
      subtag = 0;
      continue;
    }
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!alpha && !(digit && subtags > 0)) return std::nullopt;
    if (subtag == 0) ++subtags;
    if (++subtag > 8) return std::nullopt;
    tag.push_back(c);
  }
  // Ends on a separator, as in "fr_", or holds nothing before the first one.
  if (subtag == 0) return std::nullopt;
  // The language itself is two or three letters.
  auto first = tag.find('-');
  auto language = first == std::string::npos ? tag.size() : first;
  if (language < 2 || language > 3) return std::nullopt;
  return tag;
}

}  // namespace

std::vector<std::string> preferred_languages(const EnvLookup& env) {
  std::optional<std::string> value;
  // The first variable with any text decides alone: LANGUAGE="C" gives an empty list even when
  // LANG names a language.
  for (std::string_view name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = env(name);
    if (value && !value->empty()) break;
    value.reset();
  }
  std::vector<std::string> out;
  if (!value) return out;
  std::string_view rest = *value;
  while (!rest.empty() && out.size() < kMaxLanguages) {
    auto sep = rest.find(':');
    auto entry = rest.substr(0, sep);
    rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
    auto tag = locale_to_tag(entry);
    // Compared after conversion, so "fr_FR.UTF-8:fr_FR:en" gives "fr-FR", "en". Skipped entries do
    // not count towards kMaxLanguages.
    if (tag && std::find(out.begin(), out.end(), *tag) == out.end()) out.push_back(std::move(*tag));
  }
  return out;
}

Outcome system_locale(const EnvLookup& env) { return reply_with(preferred_languages(env)); }

void route_commands(Bridge& bridge, EnvLookup env) {
  bridge.route("open_link", SyncHandler([](Call& c) { return open_link(c.app(), c.arg<std::string>("url")); }));
  bridge.route("request_attention", SyncHandler([](Call& c) { return request_attention(c.app()); }));
  bridge.route("notify", SyncHandler([](Call& c) {
                 return notify(c.app(), c.arg<std::string>("title"), c.arg<std::string>("body"));
               }));
  // The handler owns the lookup from here on, so no later route in this function may use `env`.
  bridge.route("system_locale", SyncHandler([env = std::move(env)](Call&) { return system_locale(env); }));
}

}  // namespace quorvelle::app::platform
