#pragma once
// The desktop shell on GTK: the application (one primary process per profile), the window
// "main" with its web view, and the AppHandle the application's code sees.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/app_config.hpp"
#include "lib/app_handle.hpp"
#include "lib/program.hpp"
#include "shell/notifications.hpp"
#include "shell/page_server.hpp"

namespace quorvelle::shell {

class DesktopShell final : public app::AppHandle {
 public:
  // `application_id` names the single-instance rule: a second process with the same identifier
  // hands its start to the first one and ends.
  DesktopShell(const app::config::AppContext& context, app::SetupStep setup, const std::string& application_id);
  ~DesktopShell() override;
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // Runs the application; the process's exit code.
  int run();

  void emit(std::string_view event, std::string payload) override;
  void restart() override;
  // Whether the event loop ended for a restart: the caller starts the program again once the
  // shell is gone.
  bool restart_requested() const { return restart_requested_; }
  void focus_main_window() override;
  bool request_attention() override;
  bool open_uri(std::string_view uri) override;
  bool show_notification(std::string_view title, std::string_view body) override;

 private:
  static void on_startup(GApplication* application, gpointer self);
  static void on_activate(GApplication* application, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_focus_in(GtkWidget* window, GdkEvent* event, gpointer self);
  static void on_window_destroy(GtkWidget* window, gpointer self);

  void startup();
  void open_main_window();
  void deliver(const std::string& script);

  const app::config::AppContext& context_;
  app::SetupStep setup_;
  GtkApplication* application_ = nullptr;
  PageServer pages_;
  DesktopNotifications notifications_;
  std::unique_ptr<app::Program> program_;
  std::optional<std::string> start_error_;
  WebKitWebContext* web_context_ = nullptr;
  GtkWindow* main_window_ = nullptr;
  std::vector<WebKitWebView*> views_;
  // Events handed to the main loop after the shell is gone are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::atomic<bool> restart_requested_{false};
};

}  // namespace quorvelle::shell
