// The desktop shell as a user meets it, under the private X display and session bus that ctest
// gives each of these tests (dbus-run-session and xvfb-run): the fixture program's page goes
// through every way of the bridge; a second start hands over to the first; profiles run side by
// side; start-up failures end with the start message and exit code 1.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/setup.hpp"
#include "quorvelle/json/value.hpp"
#include "quorvelle/testsupport/vectors.hpp"

extern char** environ;

namespace quorvelle::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool eventually(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

std::string read_text(const fs::path& p) { return fs::exists(p) ? testsupport::read_file(p) : std::string(); }

// A home of its own for each test: data, settings, caches, and a stand-in browser that writes
// the address it is asked to open into a file.
class Workspace {
 public:
  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "qv-shell-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    for (auto sub : {"home", "data/applications", "config", "cache"}) fs::create_directories(root_ / sub);
    std::ofstream(root_ / "data/applications/quorvelle-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\n"
        << "Exec=/bin/sh -c 'printf \"%%s\" \"$1\" > " << opened_file().string() << "' sh %u\n"
        << "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(root_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=quorvelle-test-browser.desktop\n"
        << "x-scheme-handler/http=quorvelle-test-browser.desktop\n";
  }
  ~Workspace() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }
  fs::path data_home() const { return root_ / "data"; }
  fs::path opened_file() const { return root_ / "opened"; }

  // The environment of a program started here: this workspace's folders, a French then English
  // language list, and `extra` (NAME=value) on top; `drop` names variables to leave out.
  std::vector<std::string> env(std::vector<std::string> extra = {}, std::vector<std::string> drop = {}) const {
    std::vector<std::string> replaced = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                         "QUORVELLE_PROFILE", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG",
                                         "QV_FIXTURE_REPORT", "QV_FIXTURE_RESTART", "NO_AT_BRIDGE"};
    replaced.insert(replaced.end(), drop.begin(), drop.end());
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      std::string name(entry.substr(0, entry.find('=')));
      if (std::find(replaced.begin(), replaced.end(), name) == replaced.end()) out.emplace_back(entry);
    }
    out.push_back("HOME=" + (root_ / "home").string());
    out.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    out.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    out.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
    out.push_back("LANGUAGE=fr_FR:en");
    out.push_back("LANG=C.UTF-8");
    out.push_back("NO_AT_BRIDGE=1");
    // Xvfb has no GPU; and a test run as root (CI) cannot give the web process its sandbox.
    out.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    if (getuid() == 0) out.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

 private:
  fs::path root_;
};

class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& env, const fs::path& logs, std::string name)
      : out_(logs / (name + ".out")), err_(logs / (name + ".err")) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (running()) {
      kill(pid_, SIGTERM);
      if (!wait_exit(10s)) {
        kill(pid_, SIGKILL);
        wait_exit(5s);
      }
    }
  }
  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0 || status_) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    return !status_;
  }
  // The exit code, once the process has ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    eventually(limit, [&] { return !running(); });
    if (!status_) return std::nullopt;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }
  std::string err() const { return read_text(err_); }
  std::string log() const { return "stdout:\n" + read_text(out_) + "\nstderr:\n" + read_text(err_); }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  fs::path out_, err_;
};

// The freedesktop notification service, played by the test on the private session bus.
class NotificationService {
 public:
  struct Note {
    std::string app, summary, body;
  };

  NotificationService() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, 10s, [&] { return owned_ || failed_; });
  }
  ~NotificationService() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() {
    std::lock_guard lock(mutex_);
    return owned_;
  }
  std::vector<Note> notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "</interface></node>";

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* service = static_cast<NotificationService*>(self);
    std::string_view m(method);
    if (m == "GetCapabilities") {
      const gchar* caps[] = {"body", "body-markup", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (m == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                    nullptr);
      std::lock_guard lock(service->mutex_);
      service->notes_.push_back({app, summary, body});
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u)", static_cast<guint32>(service->notes_.size())));
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "quorvelle", "1", "1.2"));
    }
  }

  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = nullptr;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address)
      bus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    if (bus) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable{&NotificationService::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(info);
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 code = 0;
      if (r) {
        g_variant_get(r, "(u)", &code);
        g_variant_unref(r);
      }
      std::lock_guard lock(mutex_);
      owned_ = code == 1;
    }
    {
      std::lock_guard lock(mutex_);
      failed_ = !owned_;
    }
    ready_.notify_all();
    if (owned_) g_main_loop_run(loop_);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool owned_ = false, failed_ = false;
  std::vector<Note> notes_;
};

// The X display, as the window manager would see it (there is none under Xvfb).
class XDisplay {
 public:
  XDisplay() : display_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XDisplay() {
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }
  Window root() const { return DefaultRootWindow(display_); }

  // The mapped top-level windows of a process.
  std::vector<Window> windows_of(pid_t pid) {
    std::vector<Window> out;
    Window root_return, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    Atom net_wm_pid = XInternAtom(display_, "_NET_WM_PID", False);
    if (!XQueryTree(display_, root(), &root_return, &parent, &children, &n)) return out;
    for (unsigned int i = 0; i < n; ++i) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, children[i], net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                             &after, &data) == Success &&
          data && count == 1) {
        auto value = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        XWindowAttributes attrs;
        if (value == pid && XGetWindowAttributes(display_, children[i], &attrs) && attrs.map_state == IsViewable)
          out.push_back(children[i]);
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
    return out;
  }

  std::optional<Window> wait_window(pid_t pid, std::chrono::milliseconds limit) {
    std::optional<Window> found;
    eventually(limit, [&] {
      auto w = windows_of(pid);
      if (!w.empty()) found = w.front();
      return found.has_value();
    });
    return found;
  }

  // A window of the test's own, to take the focus away.
  Window focus_holder() {
    if (!holder_) {
      holder_ = XCreateSimpleWindow(display_, root(), 0, 0, 64, 64, 0, 0, 0);
      XMapWindow(display_, holder_);
      XSync(display_, False);
      eventually(5s, [&] {
        XWindowAttributes attrs;
        return XGetWindowAttributes(display_, holder_, &attrs) && attrs.map_state == IsViewable;
      });
    }
    return holder_;
  }
  void focus(Window w) {
    XSetInputFocus(display_, w, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }
  Window focused() {
    Window w;
    int revert;
    XGetInputFocus(display_, &w, &revert);
    return w;
  }
  // Whether the focus is on `top` or inside it.
  bool focus_within(Window top) {
    Window w = focused();
    while (w && w != PointerRoot && w != None) {
      if (w == top) return true;
      Window root_return, parent;
      Window* children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(display_, w, &root_return, &parent, &children, &n)) return false;
      if (children) XFree(children);
      if (parent == root_return) return false;
      w = parent;
    }
    return false;
  }

  struct Shot {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::array<int, 3> at(int x, int y) const {
      auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
      return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
  };
  // What the screen shows, as a person would see it.
  Shot screenshot() {
    XWindowAttributes attrs;
    XGetWindowAttributes(display_, root(), &attrs);
    Shot shot{attrs.width, attrs.height, {}};
    XImage* image = XGetImage(display_, root(), 0, 0, static_cast<unsigned>(attrs.width),
                              static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!image) return shot;
    shot.rgb.resize(static_cast<std::size_t>(attrs.width) * static_cast<std::size_t>(attrs.height) * 3);
    for (int y = 0; y < attrs.height; ++y)
      for (int x = 0; x < attrs.width; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(attrs.width) + static_cast<std::size_t>(x)) * 3;
        shot.rgb[i] = static_cast<std::uint8_t>((p & image->red_mask) >> 16);
        shot.rgb[i + 1] = static_cast<std::uint8_t>((p & image->green_mask) >> 8);
        shot.rgb[i + 2] = static_cast<std::uint8_t>(p & image->blue_mask);
      }
    XDestroyImage(image);
    return shot;
  }
  // Whether the window asks for the user's attention (the urgency hint that taskbars show).
  bool urgent(Window w) {
    XWMHints* hints = XGetWMHints(display_, w);
    if (!hints) return false;
    bool on = (hints->flags & XUrgencyHint) != 0;
    XFree(hints);
    return on;
  }
  // The sizes of the window's icons (_NET_WM_ICON: width, height and the pixels, for each image).
  std::vector<std::pair<unsigned long, unsigned long>> icon_sizes(Window w) {
    std::vector<std::pair<unsigned long, unsigned long>> out;
    Atom net_wm_icon = XInternAtom(display_, "_NET_WM_ICON", False);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, net_wm_icon, 0, 1L << 24, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);  // format 32: one long each
      for (unsigned long i = 0; i + 2 <= count;) {
        unsigned long width = values[i], height = values[i + 1];
        out.emplace_back(width, height);
        i += 2 + width * height;
      }
    }
    if (data) XFree(data);
    return out;
  }
  XWindowAttributes geometry(Window w) {
    XWindowAttributes attrs{};
    XGetWindowAttributes(display_, w, &attrs);
    return attrs;
  }

 private:
  Display* display_;
  Window holder_ = 0;
};

bool save_png(const XDisplay::Shot& shot, const fs::path& path) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(shot.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, shot.width,
                                               shot.height, shot.width * 3, nullptr, nullptr);
  bool ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return ok;
}

bool near(std::array<int, 3> got, std::array<int, 3> want) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(got[i] - want[i]) > 6) return false;
  return true;
}

constexpr const char* kStartFailed = "Quorvelle n'a pas pu démarrer : ";

TEST(ShellGui, FixturePageGoesThroughTheBridge) {
  XDisplay x;
  ASSERT_TRUE(x.open()) << "no X display: run under xvfb-run";
  NotificationService notifications;
  ASSERT_TRUE(notifications.owned()) << "no session bus: run under dbus-run-session";
  Workspace ws;
  auto report_file = ws.root() / "report.json";
  // The window opens without the focus, so that the page's attention request shows.
  x.focus(x.focus_holder());
  Child app(QV_FIXTURE_PROGRAM, ws.env({"QV_FIXTURE_REPORT=" + report_file.string(), "QUORVELLE_WEB_CONSOLE=1"}),
            ws.root(), "fixture");
  ASSERT_TRUE(eventually(90s, [&] { return fs::exists(report_file); })) << app.log();
  auto report = json::parse(read_text(report_file));
  ASSERT_TRUE(report) << read_text(report_file);
  const json::Value& r = *report;
  SCOPED_TRACE(r.dump(2));
  ASSERT_FALSE(r.contains("failed"));

  // Loaded from the program's own scheme, as a secure context, under the policy: no inline
  // script, no request to another site.
  EXPECT_EQ(r["href"], "quorvelle://localhost/index.html");
  EXPECT_EQ(r["secure"], true);
  EXPECT_EQ(r["inlineScriptRan"], false);
  EXPECT_EQ(r["crossOrigin"], "refused");
  EXPECT_NE(std::find(r["violations"].begin(), r["violations"].end(),
                      json::Value::parse(R"({"directive":"connect-src","blocked":"https://example.com/fixture"})")),
            r["violations"].end());
  // The web view writes the page's console, and so each refusal, to the program's output streams
  // (WebKitGTK: standard error): what the smoke test of the real interface reads.
  EXPECT_TRUE(eventually(10s, [&] { return app.log().find("CONSOLE SECURITY ERROR") != std::string::npos; }))
      << app.log();

  // Commands both ways: JSON replies, command errors and argument errors as rejections, the
  // shell's own text for an unknown name, raw bytes in and out; an event from the runtime.
  EXPECT_EQ(r["appInfo"], json::Value::parse(R"({"fixture":true})"));
  EXPECT_EQ(r["event"], json::Value::parse(R"({"from":"runtime","text":"é\u2028</script>"})"));
  EXPECT_EQ(r["locale"], json::Value::parse(R"(["fr-FR","en"])"));
  EXPECT_EQ(r["linkRefused"], json::Value::parse(R"({"rejected":{"code":"invalid_input","message":"Lien refusé."}})"));
  ASSERT_TRUE(r["argumentError"]["rejected"].is_string());
  EXPECT_NE(r["argumentError"]["rejected"].get<std::string>().find("`url`"), std::string::npos);
  EXPECT_EQ(r["unknown"]["rejected"], "command no_such_command not found");
  EXPECT_EQ(r["attention"], nullptr);
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i < 70000; ++i) sum += i % 251;
  EXPECT_EQ(r["upload"], (json::Value{{"conv", "67e55044-10b1-426f-9247-bb680e5fe0c8"}, {"size", 70000}, {"sum", sum}}));
  EXPECT_EQ(r["download"], json::Value::parse(R"({"length":100000,"pattern":true})"));

  // The link went to the desktop's handler exactly as the page wrote it.
  EXPECT_EQ(r["opened"], json::Value::parse(R"({"resolved":null})"));
  EXPECT_TRUE(eventually(10s, [&] { return read_text(ws.opened_file()) == "HTTPS://Example.com/a?b=1#c"; }))
      << read_text(ws.opened_file());

  // The notification reached the service cut to 100 and 300 characters, its body escaped for a
  // service that reads markup.
  EXPECT_EQ(r["notify"], json::Value::parse(R"({"resolved":null})"));
  auto notes = notifications.notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].app, "Quorvelle");
  std::string title;
  for (int i = 0; i < 100; ++i) title += "É";
  EXPECT_EQ(notes[0].summary, title);
  EXPECT_EQ(notes[0].body, "&lt;b&gt;Tom &amp; Jerry&lt;/b&gt; " + std::string(281, 'x'));

  // The attention request marks the window as urgent until the user comes to it.
  auto window = x.wait_window(app.pid(), 5s);
  ASSERT_TRUE(window);
  EXPECT_TRUE(x.urgent(*window));
  x.focus(*window);
  EXPECT_TRUE(eventually(5s, [&] { return !x.urgent(*window); }));

  // And a person looking at the screen sees the page, not the dark colour shown before it paints.
  auto g = x.geometry(*window);
  EXPECT_EQ(g.width, 1280);
  EXPECT_EQ(g.height, 800);
  auto shot = x.screenshot();
  auto png = fs::path(QV_SCREENSHOT_DIR) / "fixture-page.png";
  EXPECT_TRUE(save_png(shot, png)) << png;
  EXPECT_TRUE(near(shot.at(g.x + 20, g.y + g.height - 20), {0xf4, 0xef, 0xe3}));
  int title_pixels = 0;
  for (int y = g.y; y < g.y + 200; ++y)
    for (int px = g.x + g.width / 2 - 380; px < g.x + g.width / 2 + 380; ++px)
      if (near(shot.at(px, y), {0x2a, 0x5b, 0xd7})) ++title_pixels;
  EXPECT_GT(title_pixels, 200) << "the page's title is not on the screen; see " << png;
}

TEST(ShellGui, SecondStartBringsTheFirstForward) {
  XDisplay x;
  ASSERT_TRUE(x.open()) << "no X display: run under xvfb-run";
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "no session bus: run under dbus-run-session";
  Workspace ws;
  Child first(QV_PROGRAM, ws.env(), ws.root(), "first");
  auto first_window = x.wait_window(first.pid(), 60s);
  ASSERT_TRUE(first_window) << first.log();

  x.focus(x.focus_holder());
  ASSERT_FALSE(x.focus_within(*first_window));
  Child second(QV_PROGRAM, ws.env(), ws.root(), "second");
  EXPECT_EQ(second.wait_exit(30s), 0) << second.log();
  EXPECT_TRUE(eventually(10s, [&] { return x.focus_within(*first_window); }));
  EXPECT_TRUE(first.running()) << first.log();

  // Another profile is another process, with its own window beside the first.
  Child other(QV_PROGRAM, ws.env({"QUORVELLE_PROFILE=Autre"}), ws.root(), "other");
  auto other_window = x.wait_window(other.pid(), 60s);
  ASSERT_TRUE(other_window) << other.log();
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(fs::is_directory(ws.data_home() / "app.quorvelle.desktop/profils/autre"));

  // The same profile again hands over to that profile's process.
  x.focus(x.focus_holder());
  Child again(QV_PROGRAM, ws.env({"QUORVELLE_PROFILE=autre"}), ws.root(), "again");
  EXPECT_EQ(again.wait_exit(30s), 0) << again.log();
  EXPECT_TRUE(eventually(10s, [&] { return x.focus_within(*other_window); }));
  EXPECT_EQ(x.windows_of(first.pid()).size(), 1u);
  EXPECT_EQ(x.windows_of(other.pid()).size(), 1u);
}

// The real program shows the built interface in its window at 1280 × 800, and the web view runs
// it without a single policy refusal or script error (the page's console goes to its output).
TEST(ShellGui, RealInterfaceRunsUnderItsPolicy) {
  XDisplay x;
  ASSERT_TRUE(x.open()) << "no X display: run under xvfb-run";
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "no session bus: run under dbus-run-session";
  Workspace ws;
  // The built-in service address is not for tests: every request goes to a loopback proxy of the
  // test's that takes the connection and closes it, so that the test sees the page's first call
  // reach the network (the application information, asked when the page mounts).
  int proxy_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(proxy_socket, 0);
  sockaddr_in proxy_address{};
  proxy_address.sin_family = AF_INET;
  proxy_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t proxy_length = sizeof proxy_address;
  ASSERT_EQ(::bind(proxy_socket, reinterpret_cast<sockaddr*>(&proxy_address), sizeof proxy_address), 0);
  ASSERT_EQ(::listen(proxy_socket, 16), 0);
  ASSERT_EQ(::getsockname(proxy_socket, reinterpret_cast<sockaddr*>(&proxy_address), &proxy_length), 0);
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(ntohs(proxy_address.sin_port));
  auto proxied = [&] {
    int connection = ::accept(proxy_socket, nullptr, nullptr);
    if (connection < 0) return false;
    ::close(connection);
    return true;
  };
  Child app(QV_PROGRAM,
            ws.env({"QUORVELLE_WEB_CONSOLE=1", "https_proxy=" + nowhere, "HTTPS_PROXY=" + nowhere,
                    "http_proxy=" + nowhere, "ALL_PROXY=" + nowhere, "NO_PROXY=", "no_proxy=",
                    "GTK_THEME=Adwaita"}),
            ws.root(), "interface");
  auto window = x.wait_window(app.pid(), 60s);
  ASSERT_TRUE(window) << app.log();
  auto g = x.geometry(*window);
  EXPECT_EQ(g.width, 1280);
  EXPECT_EQ(g.height, 800);

  // The window's icons: the PNG images of the application's icon list.
  EXPECT_EQ(x.icon_sizes(*window), (std::vector<std::pair<unsigned long, unsigned long>>{{32, 32}, {128, 128}, {256, 256}}));

  // The page runs: it asked for the application information.
  EXPECT_TRUE(eventually(60s, proxied)) << "the page made no call that reached the network\n" << app.log();
  ::close(proxy_socket);

  // The gate replaced the splash once the session state was answered: signed out, the sign-in
  // card on the page's background in the system's light theme (the app colour of "clair", which
  // the X screen around the window never has), the card's own surface (white in "clair") at the
  // centre and dark text on it, where the splash had its mark on black.
  auto themed = [](std::array<int, 3> p) { return near(p, {0xee, 0xf0, 0xf3}); };
  auto card_in_centre = [&](const XDisplay::Shot& shot) {
    const int cx = g.x + g.width / 2, cy = g.y + g.height / 2;
    if (!near(shot.at(cx - 200, cy), {0xff, 0xff, 0xff})) return false;
    int dark = 0;
    for (int y = cy - 200; y < cy + 200; ++y)
      for (int px = cx - 200; px < cx + 200; ++px)
        if (near(shot.at(px, y), {0x0e, 0x11, 0x16})) ++dark;
    return dark > 0;
  };
  XDisplay::Shot shot;
  bool answered = eventually(60s, [&] {
    shot = x.screenshot();
    return themed(shot.at(g.x + 20, g.y + 20)) && card_in_centre(shot);
  });
  auto png = fs::path(QV_SCREENSHOT_DIR) / "real-interface.png";
  EXPECT_TRUE(save_png(shot, png)) << png;
  EXPECT_TRUE(answered) << "the interface's gate did not leave its splash; see " << png << "\n" << app.log();
  EXPECT_TRUE(near(shot.at(g.x + g.width - 20, g.y + g.height - 20), shot.at(g.x + 20, g.y + 20))) << png;
  EXPECT_TRUE(app.running()) << app.log();
  std::string out = app.log();
  for (std::string_view line : {"CONSOLE SECURITY", "Content Security Policy", "Refused to", "CONSOLE JS ERROR",
                                "SyntaxError", "TypeError"})
    EXPECT_EQ(out.find(line), std::string::npos) << line << " in the page's console:\n" << out;
}

// A restart (after an update has replaced the program file) ends the event loop, shuts the
// application down and runs the program again in the same process, which then owns the
// profile's bus name and data directory again and opens its window.
TEST(ShellGui, RestartRunsTheProgramAgain) {
  XDisplay x;
  ASSERT_TRUE(x.open()) << "no X display: run under xvfb-run";
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "no session bus: run under dbus-run-session";
  Workspace ws;
  auto starts = ws.root() / "starts";
  Child app(QV_FIXTURE_PROGRAM, ws.env({"QV_FIXTURE_RESTART=" + starts.string()}), ws.root(), "restart");
  std::string expected = std::to_string(app.pid()) + "\n";
  ASSERT_TRUE(eventually(60s, [&] { return read_text(starts) == expected + expected; }))
      << read_text(starts) << app.log();
  ASSERT_TRUE(x.wait_window(app.pid(), 60s)) << app.log();
  EXPECT_TRUE(app.running()) << app.log();

  // It is the one process of its profile: a second start hands over to it.
  Child second(QV_FIXTURE_PROGRAM, ws.env({"QV_FIXTURE_RESTART=" + starts.string()}), ws.root(), "second");
  EXPECT_EQ(second.wait_exit(30s), 0) << second.log();
  EXPECT_EQ(read_text(starts), expected + expected);
  EXPECT_TRUE(app.running()) << app.log();
}

TEST(ShellStart, FailuresEndWithTheStartMessage) {
  Workspace ws;
  // No display to open.
  Child headless(QV_PROGRAM, ws.env({}, {"DISPLAY", "WAYLAND_DISPLAY"}), ws.root(), "headless");
  EXPECT_EQ(headless.wait_exit(30s), 1);
  EXPECT_EQ(headless.err(), std::string(kStartFailed) + "cannot open display (unset)\n");

  // Another process holds the profile's data directory (one that the session bus cannot see).
  auto lock = app::DataDirLock::acquire(ws.data_home() / "app.quorvelle.desktop/profils/verrou");
  ASSERT_TRUE(lock);
  Child locked(QV_PROGRAM, ws.env({"QUORVELLE_PROFILE=verrou"}), ws.root(), "locked");
  EXPECT_EQ(locked.wait_exit(30s), 1) << locked.log();
  EXPECT_EQ(locked.err(), std::string(kStartFailed) + "Quorvelle est déjà ouvert avec ce profil.\n");
}

}  // namespace
}  // namespace quorvelle::shell
