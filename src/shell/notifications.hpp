#pragma once
// Desktop notifications through the freedesktop notification service on the session bus.
#include <optional>
#include <string_view>

#include <gio/gio.h>

namespace quorvelle::shell {

class DesktopNotifications {
 public:
  DesktopNotifications() = default;
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Shows a notification with this title and body (plain texts): no icon, actions or hints, the
  // server's own expiry. Blocks the caller for at most a few seconds; false when there is no
  // service or it refused.
  bool show(std::string_view title, std::string_view body);

 private:
  GDBusConnection* bus();
  // Whether the service reads markup in the body (and so needs the text escaped); asked once.
  bool body_markup(GDBusConnection* bus);

  GDBusConnection* bus_ = nullptr;
  std::optional<bool> body_markup_;
};

}  // namespace quorvelle::shell
