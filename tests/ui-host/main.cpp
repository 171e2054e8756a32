// The UI test host as a program (see host.hpp): serves until SIGTERM or SIGINT. The first line on
// standard output is its port; it prints nothing of what the page sends or receives.
//
//   quorvelle-ui-host --service URL [--port N] [--data DIR] [--assets DIR] [--keyring]
//                     [--update-key FILE] [--program FILE] [--media-origins ORIGINS]
//
// --service    the test service the Core talks to (several hosts may share one)
// --data       the data directory (kept: a host started again on it finds its files); a fresh
//              temporary one, removed at the end, by default
// --assets     serve this folder instead of the program's embedded table
// --keyring    keep secrets in a private gnome-keyring on a private session bus, as the product
//              does in the user's; in memory by default
// --update-key the minisign public-key file that releases are checked against
// --program    the stand-in program file that an update installation replaces
// --media-origins the media service's origins in the page's connect-src instead of the build's
//              (exact origins separated by spaces, such as the test service's loopback media
//              address), as a build configured with them would serve
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host.hpp"
#include "lib/core.hpp"
#include "lib/program.hpp"
#include "lib/setup.hpp"
#include "platform/updates.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/testsupport/secret_service.hpp"
#include "quorvelle/testsupport/temp_dir.hpp"
#include "quorvelle/version.hpp"
#include "secure/secret_backend.hpp"

namespace quorvelle::assets {
const app::AssetTable& program();
}

namespace {

using namespace quorvelle;

struct Options {
  std::string service;
  std::uint16_t port = 0;
  std::optional<std::filesystem::path> data, assets, update_key, program;
  bool keyring = false;
  std::optional<std::string> media_origins;
};

[[noreturn]] void usage(const std::string& why) {
  std::cerr << "quorvelle-ui-host: " << why << "\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--service") o.service = value();
    else if (a == "--port") o.port = static_cast<std::uint16_t>(std::stoi(value()));
    else if (a == "--data") o.data = value();
    else if (a == "--assets") o.assets = value();
    else if (a == "--update-key") o.update_key = value();
    else if (a == "--program") o.program = value();
    else if (a == "--keyring") o.keyring = true;
    else if (a == "--media-origins") {
      o.media_origins = value();
      // Origins only: nothing that would end the directive or add another.
      for (char c : *o.media_origins)
        if (c == ';' || c == ',' || c == '\'' || c == '"' || static_cast<unsigned char>(c) < 0x20)
          usage("--media-origins takes origins separated by spaces");
    }
    else usage("unknown option " + a);
  }
  if (o.service.empty()) usage("--service is required");
  return o;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The keyring's session bus is the process's before anything opens the session bus.
  std::unique_ptr<testsupport::SecretServiceSession> keyring;
  if (options.keyring) {
    auto started = testsupport::SecretServiceSession::start();
    if (!started) {
      std::cerr << "quorvelle-ui-host: private Secret Service: " << started.error() << "\n";
      return 1;
    }
    keyring = std::move(*started);
    setenv("DBUS_SESSION_BUS_ADDRESS", keyring->bus_address().c_str(), 1);
  }
  std::optional<testsupport::TempDir> temporary;
  std::filesystem::path data_dir;
  if (options.data) {
    data_dir = *options.data;
  } else {
    temporary.emplace("qv-ui-host");
    data_dir = temporary->path;
  }
  auto lock = app::DataDirLock::acquire(data_dir);
  if (!lock) {
    std::cerr << "quorvelle-ui-host: the data directory is in use or cannot be made\n";
    return 1;
  }

  auto files = options.assets ? uihost::folder_source(*options.assets) : uihost::table_source(assets::program());
  int status = 0;
  {
    core::Runtime runtime(core::Runtime::default_threads());
    uihost::HostClock clock;
    app::Core::Options core_options;
    core_options.clock = &clock;
    if (!options.keyring)
      core_options.backend = [](const std::string&) { return std::make_unique<app::MemoryBackend>(); };
    app::Core core(runtime, options.service, data_dir, std::nullopt, std::move(core_options));
    app::ServerUrl server{options.service};
    app::PendingUpdate pending;
    app::UpdaterSettings settings = app::default_updater_settings();
    settings.current_version = quorvelle::kVersion;
    settings.target = "linux";
    settings.arch = "x86_64";
    if (options.update_key) settings.public_key = base64_encode(as_bytes(read_file(*options.update_key)));
    if (options.program) settings.program = *options.program;
    app::Updater updater(runtime.context(), std::move(settings));

    uihost::EventHub events;
    uihost::RecordingApp shell(events);
    app::Bridge bridge(runtime.executor());
    bridge.manage(shell);
    bridge.manage(core);
    bridge.manage(server);
    bridge.manage(pending);
    app::route_program_commands(bridge, updater);
    app::start_program_tasks(runtime, shell, core);

    uihost::HttpHost host(*files, bridge, shell, events, clock);
    std::string error;
    if (!host.listen(options.port, error, options.media_origins)) {
      std::cerr << "quorvelle-ui-host: cannot listen: " << error << "\n";
      status = 1;
    } else {
      std::printf("%u\n", static_cast<unsigned>(host.port()));
      std::fflush(stdout);
      host.start();
      int sig = 0;
      sigwait(&stop_signals, &sig);
    }
    host.stop();
    runtime.stop();
  }
  return status;
}
