#include "shell/desktop_shell.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "quorvelle/base/texts.hpp"
#include "quorvelle/json/value.hpp"
#include "shell/page_bridge_script.hpp"

namespace quorvelle::assets {
// The window's icons, rendered and embedded by the build (src/CMakeLists.txt).
const app::AssetTable& icons();
}  // namespace quorvelle::assets

namespace quorvelle::shell {
namespace {

// The images of the application's icon list that the desktop can show (the PNG ones), decoded;
// the caller owns the list and its images.
GList* window_icons() {
  static const app::AssetProvider table(assets::icons(), {});
  GList* list = nullptr;
  for (std::string_view name : app::config::kIcons) {
    if (!name.ends_with(".png")) continue;
    auto bytes = table.get("/" + std::string(name));
    if (!bytes) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    const bool written = gdk_pixbuf_loader_write(loader, bytes->data(), bytes->size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);  // always, even after a failed write
    if (GdkPixbuf* image = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
      list = g_list_append(list, g_object_ref(image));
    g_object_unref(loader);
  }
  return list;
}

constexpr const char* kLabelKey = "quorvelle-window-label";

std::string lower_scheme(std::string_view uri) {
  std::string scheme;
  for (char c : uri) {
    if (c == ':') return scheme;
    scheme.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return {};
}

// A link the page asks to open in the browser rather than in the window: the primary button,
// without Alt or Meta, on a link that targets a new window or is clicked with Ctrl or Shift,
// with a web, mail or telephone address.
bool is_external_link_click(WebKitNavigationAction* action, bool new_window, std::string_view uri) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
  if (webkit_navigation_action_get_mouse_button(action) != 1) return false;
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  if (modifiers & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) return false;
  if (!new_window && !(modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK))) return false;
  auto scheme = lower_scheme(uri);
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

std::string json_string(std::string_view s) {
  json::Writer w;
  w.string(s);
  return w.take();
}

}  // namespace

DesktopShell::DesktopShell(const app::config::AppContext& context, app::SetupStep setup,
                           const std::string& application_id)
    : context_(context),
      setup_(std::move(setup)),
      application_(gtk_application_new(application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS)),
      pages_(context.assets, app::config::content_security_policy(context.assets.csp_hashes(context.window.page)),
             context.dev ? context.dev->origin : std::string()) {
  g_signal_connect(application_, "startup", G_CALLBACK(&DesktopShell::on_startup), this);
  g_signal_connect(application_, "activate", G_CALLBACK(&DesktopShell::on_activate), this);
}

DesktopShell::~DesktopShell() {
  *alive_ = false;
  program_.reset();
  if (web_context_) g_object_unref(web_context_);
  g_object_unref(application_);
}

int DesktopShell::run() {
  g_set_application_name(std::string(app::config::kProductName).c_str());
  // Registering first: the primary process runs its setup step here, a second process learns
  // that it is one; an error (a bus that refuses the name) is reported as a start failure.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    std::cerr << texts::start_failed << error->message << '\n';
    g_error_free(error);
    return 1;
  }
  // The arguments of a second start are not looked at: it only brings the window forward.
  char name[] = "quorvelle";
  char* argv[] = {name, nullptr};
  // A failed setup step (run during registration) leaves nothing to run.
  int status = start_error_ ? 1 : g_application_run(G_APPLICATION(application_), 1, argv);
  if (start_error_) {
    std::cerr << texts::start_failed << *start_error_ << '\n';
    status = 1;
  }
  // The application's tasks stop while the shell they may call is still there.
  pages_.set_bridge(nullptr);
  program_.reset();
  return status;
}

void DesktopShell::on_startup(GApplication*, gpointer self) { static_cast<DesktopShell*>(self)->startup(); }

void DesktopShell::startup() {
  auto program = setup_(*this);
  if (!program) {
    start_error_ = std::move(program.error());
    return;
  }
  program_ = std::move(*program);
  pages_.set_bridge(&program_->bridge());
}

void DesktopShell::on_activate(GApplication*, gpointer self) {
  auto* shell = static_cast<DesktopShell*>(self);
  if (shell->start_error_) return;
  // The first start opens the window; every later one (a second process handing over) brings
  // it forward.
  if (shell->main_window_) shell->focus_main_window();
  else shell->open_main_window();
}

void DesktopShell::open_main_window() {
  const auto& settings = context_.window;
  auto storage = program_->data_dir() / "webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (storage / "data").c_str(), "base-cache-directory", (storage / "cache").c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  pages_.serve(web_context_);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script(kPageBridgeScript);
  WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* web = webkit_web_view_get_settings(view);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(web, FALSE);
#else
  webkit_settings_set_enable_developer_extras(web, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(web, FALSE);
  // QUORVELLE_WEB_CONSOLE=1 copies the page's console, policy refusals included, to the
  // program's output (WebKitGTK writes it to standard error): how the interface is checked in the
  // real web view.
  if (const char* console = std::getenv("QUORVELLE_WEB_CONSOLE"); console && std::string_view(console) == "1")
    webkit_settings_set_enable_write_console_messages_to_stdout(web, TRUE);
  GdkRGBA background{settings.background.red / 255.0, settings.background.green / 255.0,
                     settings.background.blue / 255.0, settings.background.alpha / 255.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&DesktopShell::on_decide_policy), this);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* w = GTK_WINDOW(window);
  gtk_window_set_application(w, application_);
  const std::string label(settings.label), title(settings.title);
  g_object_set_data_full(G_OBJECT(window), kLabelKey, g_strdup(label.c_str()), g_free);
  gtk_window_set_role(w, label.c_str());
  gtk_window_set_title(w, title.c_str());
  if (GList* icons = window_icons()) {
    gtk_window_set_icon_list(w, icons);
    g_list_free_full(icons, g_object_unref);
  }
  gtk_window_set_default_size(w, settings.width, settings.height);
  GdkGeometry geometry{};
  geometry.min_width = settings.min_width;
  geometry.min_height = settings.min_height;
  gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  GtkCssProvider* css = gtk_css_provider_new();
  gchar* rule = g_strdup_printf("window { background-color: #%02x%02x%02x; }", settings.background.red,
                                settings.background.green, settings.background.blue);
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  g_free(rule);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&DesktopShell::on_focus_in), this);
  g_signal_connect(window, "destroy", G_CALLBACK(&DesktopShell::on_window_destroy), this);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  views_.push_back(view);
  main_window_ = w;
  // A development build shows the interface's dev server instead of the embedded files.
  const std::string start = context_.dev ? context_.dev->url : page_url(settings.page);
  webkit_web_view_load_uri(view, start.c_str());
  gtk_widget_show_all(window);
}

gboolean DesktopShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view uri = target ? target : "";
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  auto* shell = static_cast<DesktopShell*>(self);
  if (is_external_link_click(action, new_window, uri)) {
    webkit_policy_decision_ignore(decision);
    (void)shell->open_uri(uri);
    return TRUE;
  }
  // The window shows the application's own page and nothing else: no other site, no new window.
  const auto& dev = shell->context_.dev;
  if (!new_window && (is_page_url(uri, dev ? std::string_view(dev->origin) : std::string_view()) ||
                      uri.starts_with("about:")))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean DesktopShell::on_focus_in(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
  return FALSE;
}

void DesktopShell::on_window_destroy(GtkWidget* window, gpointer self) {
  auto* shell = static_cast<DesktopShell*>(self);
  if (GTK_WINDOW(window) == shell->main_window_) shell->main_window_ = nullptr;
  shell->views_.clear();
}

void DesktopShell::emit(std::string_view event, std::string payload) {
  // The payload becomes part of a script: only a well-formed JSON text may go in.
  if (!json::parse(payload)) return;
  std::string script = "window.__QUORVELLE__&&window.__QUORVELLE__.__dispatch(" + json_string(event) + "," +
                       payload + ");";
  struct Delivery {
    DesktopShell* shell;
    std::shared_ptr<bool> alive;
    std::string script;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Delivery*>(data);
        if (*d->alive) d->shell->deliver(d->script);
        return G_SOURCE_REMOVE;
      },
      new Delivery{this, alive_, std::move(script)}, [](gpointer data) { delete static_cast<Delivery*>(data); });
}

void DesktopShell::restart() {
  restart_requested_ = true;
  struct Quit {
    GApplication* application;
    std::shared_ptr<bool> alive;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* q = static_cast<Quit*>(data);
        if (*q->alive) g_application_quit(q->application);
        return G_SOURCE_REMOVE;
      },
      new Quit{G_APPLICATION(application_), alive_}, [](gpointer data) { delete static_cast<Quit*>(data); });
}

void DesktopShell::deliver(const std::string& script) {
  for (WebKitWebView* view : views_)
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void DesktopShell::focus_main_window() {
  if (!main_window_) return;
  gtk_window_deiconify(main_window_);
  gtk_widget_show(GTK_WIDGET(main_window_));
  gtk_window_present(main_window_);
}

bool DesktopShell::request_attention() {
  if (!main_window_) return false;
  // Cleared when the window gets the focus; a window that has it needs no reminder.
  if (!gtk_window_is_active(main_window_)) gtk_window_set_urgency_hint(main_window_, TRUE);
  return true;
}

bool DesktopShell::open_uri(std::string_view uri) {
  const std::string text(uri);
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
  GError* error = nullptr;
  // The handler is looked up by the lower-cased scheme (the lookup is case-sensitive), and is
  // given the text itself.
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme(lower_scheme(text).c_str());
  bool ok;
  if (handler) {
    GList uris{const_cast<char*>(text.c_str()), nullptr, nullptr};
    ok = g_app_info_launch_uris(handler, &uris, G_APP_LAUNCH_CONTEXT(launch), &error);
    g_object_unref(handler);
  } else {
    ok = g_app_info_launch_default_for_uri(text.c_str(), G_APP_LAUNCH_CONTEXT(launch), &error);
  }
  g_clear_error(&error);
  g_object_unref(launch);
  return ok;
}

bool DesktopShell::show_notification(std::string_view title, std::string_view body) {
  return notifications_.show(title, body);
}

}  // namespace quorvelle::shell
