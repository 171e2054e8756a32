#include "shell/notifications.hpp"

#include <string>

namespace quorvelle::shell {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A service that does not answer within this time counts as absent: the caller is the window's
// own thread.
constexpr int kTimeoutMs = 3000;

// D-Bus strings must be UTF-8; the texts come from the page and are, but a bad one must not
// make the message unsendable.
std::string valid_utf8(std::string_view s) {
  if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return std::string(s);
  gchar* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

}  // namespace

DesktopNotifications::~DesktopNotifications() {
  if (bus_) g_object_unref(bus_);
}

GDBusConnection* DesktopNotifications::bus() {
  if (!bus_) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus_;
}

bool DesktopNotifications::body_markup(GDBusConnection* bus) {
  if (body_markup_) return *body_markup_;
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, kInterface, "GetCapabilities", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr,
                                                nullptr);
  if (!reply) return false;  // asked again next time
  bool markup = false;
  GVariantIter* caps = nullptr;
  g_variant_get(reply, "(as)", &caps);
  const gchar* cap = nullptr;
  while (g_variant_iter_next(caps, "&s", &cap))
    if (std::string_view(cap) == "body-markup") markup = true;
  g_variant_iter_free(caps);
  g_variant_unref(reply);
  body_markup_ = markup;
  return markup;
}

bool DesktopNotifications::show(std::string_view title, std::string_view body) {
  GDBusConnection* connection = bus();
  if (!connection) return false;
  std::string summary = valid_utf8(title);
  std::string text = valid_utf8(body);
  // A service that reads markup would take "<b>" or "&amp;" in a message as formatting.
  if (body_markup(connection)) {
    gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    text = escaped;
    g_free(escaped);
  }
  GVariant* args = g_variant_new("(susssasa{sv}i)", "Quorvelle", 0u, "", summary.c_str(), text.c_str(), nullptr,
                                 nullptr, -1);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, kService, kPath, kInterface, "Notify", args,
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr,
                                                &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace quorvelle::shell
