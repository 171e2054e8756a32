/*
 * Runs a throwaway D-Bus bus and a gnome-keyring daemon on it, so that tests reach a Secret
 * Service of their own. `start` builds a temporary folder, launches the bus, reads the address it
 * prints, hands that address to the keyring and polls until the service name is owned. The address
 * and both pids stay in the session object, whose destructor undoes the work. Locking and
 * unlocking each open a short-lived connection to that address, and `shared_secret_service` keeps
 * one session for the whole process.
 */
#include "quorvelle/testsupport/secret_service.hpp"

#include "process.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

namespace quorvelle::testsupport {
namespace {

// Used twice, and both uses must agree: the keyring is started with it, and
// `unlock_default_collection` sends it again to reopen the collection.
constexpr std::string_view kKeyringPassword = "quorvelle-test-keyring";

// Asks with SIGTERM, polls for up to 200 × 10 ms, about two seconds, then sends SIGKILL and waits
// until the child is reaped. Every path leaves `pid` at -1, so a second call does nothing.
void stop(pid_t& pid) {
  // `kill` gives 0 and -1 a wider meaning, the caller's process group and every process it may
  // signal, so they must not get that far.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  pid = -1;
}

std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // One byte at a time, so nothing after the newline is taken from the descriptor.
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') return line;
      line.push_back(c);
    } else if (n == 0) {
      // End of file gives back what has arrived; a writer that exits silently therefore yields an
      // empty string, which `start` treats as failure.
      return line;
    } else if (errno != EINTR) {
      return line;
    }
  }
  return line;
}

// Any failure to connect or call counts as "not owned", which lets `start` simply poll again.
bool name_has_owner(const std::string& address, const char* name) {
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (c == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  bool owned = false;
  if (reply != nullptr) {
    // GVariant writes a `gboolean`, which is int-sized, so a C++ `bool` cannot be its target.
    gboolean b = FALSE;
    g_variant_get(reply, "(b)", &b);
    owned = b;
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  return owned;
}

// A D-Bus call on `c` to the Secret Service; the reply, or the error's text.
[[nodiscard]] std::expected<GVariant*, std::string> call_secrets(GDBusConnection* c, const char* interface, const char* method,
                                                   GVariant* parameters, const GVariantType* reply_type) {
  // A floating `parameters` is consumed by the call, so callers don't release what `g_variant_new`
  // gave them. A returned reply is theirs to unref.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface,
                                                method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE, 10000,
                                                nullptr, &error);
  if (reply == nullptr) {
    std::string text = std::string(method) + ": " + (error && error->message ? error->message : "failed");
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return reply;
}

// Closes the connection on every way out of the caller's scope. Pass it by reference: a copy would
// release the same object twice.
struct Connection {
  GDBusConnection* c = nullptr;
  ~Connection() {
    if (c == nullptr) return;
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
};

[[nodiscard]] std::expected<void, std::string> connect(const std::string& address, Connection& out) {
  GError* error = nullptr;
  out.c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (out.c == nullptr) {
    std::string text = std::string("bus: ") + (error && error->message ? error->message : "failed");
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return {};
}

// The object path of the collection behind the alias "default".
[[nodiscard]] std::expected<std::string, std::string> default_collection(GDBusConnection* c) {
  auto reply = call_secrets(c, "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
                            G_VARIANT_TYPE("(o)"));
  if (!reply) return std::unexpected(reply.error());
  const gchar* path = nullptr;
  // `&o` borrows the string from the reply, so it is copied before the unref below.
  g_variant_get(*reply, "(&o)", &path);
  std::string out = path ? path : "";
  g_variant_unref(*reply);
  // The service answers "/" when no collection has the alias.
  if (out.empty() || out == "/") return std::unexpected(std::string("no default collection"));
  return out;
}

std::filesystem::path fresh_folder() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    // With pid 4321 and a draw of 7000042 the name is `qv-keyring-4321-42`.
    auto p = base / ("qv-keyring-" + std::to_string(getpid()) + "-" + std::to_string(rd() % 1000000));
    std::error_code ec;
    // True only when this call made the directory, so a folder that already exists is never
    // adopted; the loop draws another number.
    if (std::filesystem::create_directory(p, ec)) return p;
  }
}

}  // namespace

std::expected<std::unique_ptr<SecretServiceSession>, std::string> SecretServiceSession::start() {
  // The object exists before any process does, so an early return below runs the destructor, which
  // stops whatever was already started.
  std::unique_ptr<SecretServiceSession> s(new SecretServiceSession());
  s->folder_ = fresh_folder();
  const auto run = s->folder_ / "run";
  std::filesystem::create_directories(run);
  std::filesystem::create_directories(s->folder_ / "home");
  std::filesystem::create_directories(s->folder_ / "data");
  // This folder also serves as XDG_RUNTIME_DIR, which must be accessible to its owner alone.
  std::filesystem::permissions(run, std::filesystem::perms::owner_all);

  // Our own configuration: no service activation, so nothing but the keyring started here can
  // answer as the Secret Service.
  {
    // The enclosing braces close the stream, so the file is complete before dbus-daemon reads it.
    std::ofstream conf(s->folder_ / "bus.conf");
    // `unix:dir=` lets the daemon choose the socket's name inside `run`, which is why the address
    // has to be read back from it.
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir="
         << run.string()
         << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
            "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  }
  int bus_log = open((s->folder_ / "dbus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int address_pipe[2];
  if (pipe2(address_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
  // `--nofork` keeps the daemon under the pid returned here, the one `stop` signals and reaps.
  // `--foreground` does the same for the keyring below.
  auto bus = spawn_process({"dbus-daemon", "--config-file=" + (s->folder_ / "bus.conf").string(), "--nofork",
                    "--print-address=1"},
                   environment_with({}), -1, address_pipe[1], bus_log);
  // While this process held the write end, `read_line` could not see end of file if the daemon
  // died without printing.
  close(address_pipe[1]);
  if (!bus) {
    close(address_pipe[0]);
    close(bus_log);
    return std::unexpected(bus.error());
  }
  s->bus_pid_ = *bus;
  s->address_ = read_line(address_pipe[0], std::chrono::seconds(10));
  close(address_pipe[0]);
  if (s->address_.empty()) {
    close(bus_log);
    return std::unexpected(std::string("dbus-daemon printed no address"));
  }

  // HOME and the XDG folders point into the session's folder, which keeps the keyring's files
  // apart from the user's own.
  auto env = environment_with({"DBUS_SESSION_BUS_ADDRESS=" + s->address_, "HOME=" + (s->folder_ / "home").string(),
                      "XDG_DATA_HOME=" + (s->folder_ / "data").string(), "XDG_RUNTIME_DIR=" + run.string(),
                      "DISPLAY", "WAYLAND_DISPLAY"});
  int password_pipe[2];
  if (pipe2(password_pipe, O_CLOEXEC) != 0) {
    close(bus_log);
    return std::unexpected(std::string("pipe failed"));
  }
  auto keyring = spawn_process({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env,
                       password_pipe[0], -1, bus_log);
  close(password_pipe[0]);
  close(bus_log);
  if (!keyring) {
    close(password_pipe[1]);
    return std::unexpected(keyring.error());
  }
  s->keyring_pid_ = *keyring;
  [[maybe_unused]] auto written = write(password_pipe[1], kKeyringPassword.data(), kKeyringPassword.size());
  // Closing marks the end of the password; the keyring reads its standard input up to there.
  close(password_pipe[1]);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A running process is not enough: calls to the service can be answered only once the name is
  // owned.
  while (!name_has_owner(s->address_, "org.freedesktop.secrets")) {
    int status = 0;
    if (waitpid(s->keyring_pid_, &status, WNOHANG) == s->keyring_pid_) {
      // The child has just been reaped, and its number may be reused, so the destructor must not
      // signal it.
      s->keyring_pid_ = -1;
      return std::unexpected("gnome-keyring-daemon exited; see " + (s->folder_ / "dbus.log").string());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return std::unexpected(std::string("gnome-keyring-daemon did not appear on the bus"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return s;
}

// The keyring goes first, being a client of the bus, and the folder last, once neither process
// uses it. The `error_code` overload keeps a failed removal from throwing out of the destructor.
SecretServiceSession::~SecretServiceSession() {
  stop(keyring_pid_);
  stop(bus_pid_);
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

std::expected<void, std::string> SecretServiceSession::lock_default_collection() {
  Connection bus;
  if (auto ok = connect(address_, bus); !ok) return ok;
  auto collection = default_collection(bus.c);
  if (!collection) return std::unexpected(collection.error());
  // The `^ao` format expects a null-terminated array of paths.
  const gchar* objects[] = {collection->c_str(), nullptr};
  auto reply = call_secrets(bus.c, "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", objects),
                            G_VARIANT_TYPE("(aoo)"));
  if (!reply) return std::unexpected(reply.error());
  // The first element of the reply lists what was locked at once; the last is a prompt path. One
  // path was sent, so a count of 0 means that the lock did not happen without a prompt.
  GVariant* locked = g_variant_get_child_value(*reply, 0);
  gsize count = g_variant_n_children(locked);
  g_variant_unref(locked);
  g_variant_unref(*reply);
  if (count != 1) return std::unexpected(std::string("Lock: the collection was not locked"));
  return {};
}

std::expected<void, std::string> SecretServiceSession::unlock_default_collection() {
  Connection bus;
  if (auto ok = connect(address_, bus); !ok) return ok;
  auto collection = default_collection(bus.c);
  if (!collection) return std::unexpected(collection.error());
  // A plain (unencrypted) session carries the password; it belongs to this connection.
  auto opened = call_secrets(bus.c, "org.freedesktop.Secret.Service", "OpenSession",
                             g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"));
  if (!opened) return std::unexpected(opened.error());
  const gchar* session = nullptr;
  GVariant* output = nullptr;
  // `v` hands over a reference that must be released, while `&o` only borrows from `opened`; the
  // path is copied before both go.
  g_variant_get(*opened, "(v&o)", &output, &session);
  std::string session_path = session ? session : "";
  g_variant_unref(output);
  g_variant_unref(*opened);
  GVariant* password = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kKeyringPassword.data(),
                                                 kKeyringPassword.size(), 1);
  // A plain session has no cipher parameters, but the secret's structure still needs the field, so
  // an empty byte array fills it.
  GVariant* no_parameters = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
  // The `@` items take the arrays as already built values and consume their floating references,
  // so neither is released here.
  GVariant* secret = g_variant_new("(o@ay@ays)", session_path.c_str(), no_parameters, password, "text/plain");
  auto reply = call_secrets(bus.c, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                            "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection->c_str(), secret),
                            nullptr);
  if (!reply) return std::unexpected(reply.error());
  g_variant_unref(*reply);
  return {};
}

SecretServiceSession& shared_secret_service() {
  static std::unique_ptr<SecretServiceSession> session;
  static std::string failure;
  static std::once_flag once;
  // A failed start returns normally and so uses up the flag: later callers don't try again but get
  // the same stored `failure`.
  std::call_once(once, [] {
    auto started = SecretServiceSession::start();
    if (!started) {
      failure = started.error();
      return;
    }
    session = std::move(*started);
    // Replaces any inherited value, so code in this process that later looks up the session bus
    // through the environment finds the private one.
    setenv("DBUS_SESSION_BUS_ADDRESS", session->bus_address().c_str(), 1);
  });
  if (!session) {
    // Recorded as a test failure as well as thrown, since there is no session to return a
    // reference to.
    ADD_FAILURE() << "private Secret Service: " << failure;
    throw std::runtime_error("private Secret Service: " + failure);
  }
  return *session;
}

}  // namespace quorvelle::testsupport
