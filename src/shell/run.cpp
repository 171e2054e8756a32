#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <gtk/gtk.h>

#include "config/app_config.hpp"
#include "lib/setup.hpp"
#include "quorvelle/base/texts.hpp"
#include "shell/context_thread.hpp"
#include "shell/desktop_shell.hpp"
#include "shell/page_bridge_script.hpp"
#include "shell/shell.hpp"

namespace quorvelle::shell {
namespace {

// The policy source of a script the shell puts into every page: 'sha256-' and the base64 digest.
std::string script_hash(std::string_view script) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(script.data()), static_cast<gssize>(script.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string out = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return out;
}

}  // namespace

int run(const app::AssetTable& assets, app::SetupStep setup) {
  // One process per profile: a second start with the same profile (or none) hands over to the
  // first. Processes of different profiles run side by side. The setup step reads the profile
  // again; the data directory lock backs this up where the session bus cannot.
  // Where the program file is, read before an update can replace it: afterwards the link names
  // the old, deleted file.
  std::error_code ignored;
  std::string program = std::filesystem::read_symlink("/proc/self/exe", ignored).string();
  std::string application_id(app::kAppIdentifier);
  if (auto profile = app::profile_from_env()) application_id += ".profil_" + *profile;

  auto context = build_context_on_large_stack(
      [&] { return app::config::build_app_context(assets, {script_hash(kPageBridgeScript)}); });

  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::cerr << texts::start_failed << "cannot open display " << (display && *display ? display : "(unset)")
              << '\n';
    return 1;
  }
  int status = 0;
  bool restart = false;
  {
    DesktopShell shell(context, std::move(setup), application_id);
    status = shell.run();
    restart = shell.restart_requested();
  }
  // Everything is shut down by now (the data directory is unlocked, the bus name released):
  // the program file, replaced by an update, runs in this process in its place.
  if (restart) {
    char* argv[] = {program.data(), nullptr};
    ::execv(program.c_str(), argv);
    std::cerr << texts::start_failed << program << ": " << std::strerror(errno) << '\n';
    return 1;
  }
  return status;
}

}  // namespace quorvelle::shell
