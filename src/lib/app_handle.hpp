#pragma once
// The desktop shell as the application's code sees it: its windows, the events it carries to the
// page, and the desktop services that only it can reach. The shell implements it on GTK; tests
// use a fake, so commands and background tasks stay testable without a display.
#include <string>
#include <string_view>

namespace quorvelle::app {

// The label of the application's one window.
inline constexpr std::string_view kMainWindow = "main";

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends the event to the page of every window, from any thread. `payload` is a JSON text;
  // the page's listeners receive it parsed. Events sent before a page listens are not kept.
  virtual void emit(std::string_view event, std::string payload) = 0;

  // Ends the event loop and, once the application has shut down, starts the program again in
  // this process from its program file as it is on disk by then (a newly installed version).
  // From any thread; returns at once, the restart happens on the main thread.
  virtual void restart() = 0;

  // The members below run on the main thread only (the synchronous commands run there).

  // Brings the window "main" forward: unminimised, shown and focused; nothing when it does not
  // exist.
  virtual void focus_main_window() = 0;
  // Asks the desktop to draw the user's attention to the window "main", the informational kind
  // (it stops once the user comes to the window); false when there is no such window.
  virtual bool request_attention() = 0;
  // Opens `uri`, exactly as given, with the desktop's default handler for its scheme; false when
  // no handler could be started.
  [[nodiscard]] virtual bool open_uri(std::string_view uri) = 0;
  // Shows a desktop notification with this title and body, both plain text; false when the
  // desktop's notification service refused it or is not there.
  [[nodiscard]] virtual bool show_notification(std::string_view title, std::string_view body) = 0;
};

}  // namespace quorvelle::app
