#pragma once
// The seam between the desktop shell and the application behind its window. The shell runs the
// setup step once, on the main thread, when its event loop is ready and before the window opens;
// the Program it returns lives until the event loop ends, and every call of the page goes to its
// bridge.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "lib/app_handle.hpp"
#include "lib/bridge.hpp"

namespace quorvelle::core {
class Runtime;
}

namespace quorvelle::app {

class Core;
class Updater;

class Program {
 public:
  virtual ~Program() = default;
  // Where the page's calls go; its handlers may hold on to the AppHandle given to setup.
  virtual Bridge& bridge() = 0;
  // This process's data directory (one process per directory at a time); the web view keeps
  // its storage below it.
  virtual const std::filesystem::path& data_dir() const = 0;
};

// An error text ends start-up: the shell prints it after its start-failure text and exits with 1.
using SetupResult = std::expected<std::unique_ptr<Program>, std::string>;
using SetupStep = std::function<SetupResult(AppHandle& app)>;

// The program's setup step: resolves the data directory (with the profile of QUORVELLE_PROFILE),
// makes sure no other process works in it, removes the leftover "serveur.txt", builds the
// managed state and routes the commands.
[[nodiscard]] SetupResult setup_app(AppHandle& app);

// Routes the commands that need no more managed state than `Core` and the AppHandle: the app
// lock, accounts, devices, conversations, messages and the rest of the core's commands. The program and the
// tests that drive a real Core route this same set.
void route_core_commands(Bridge& bridge);
// Routes every command the program answers (the platform, update, app-information and lock
// commands, then the core's): the one routing that the program and the UI test
// host share. The bridge's managed state is the caller's to register.
void route_program_commands(Bridge& bridge, Updater& updater);
// Starts the program's background tasks on its runtime: the scheduled-message sender, whose
// "scheduled" events go to `app`, then the session persistence.
void start_program_tasks(core::Runtime& runtime, AppHandle& app, Core& core);

}  // namespace quorvelle::app
