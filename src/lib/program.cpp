/*
 * Assembles the application at start-up. The data directory is chosen and locked first, then one
 * object is built that owns the runtime, the core and the rest of the managed state. That state is
 * registered with the bridge before the commands are routed, and the background tasks start last,
 * when everything they use exists. A failure on the way returns a text and no program.
 */
#include "lib/program.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "account/account.hpp"
#include "account/management.hpp"
#include "chat/chat_commands.hpp"
#include "chat/realtime.hpp"
#include "communities/community_commands.hpp"
#include "extras/extras_commands.hpp"
#include "extras/local_commands.hpp"
#include "files/file_commands.hpp"
#include "groups/group_commands.hpp"
#include "lib/core.hpp"
#include "lib/setup.hpp"
#include "lock/lock_routes.hpp"
#include "personal/personal.hpp"
#include "platform/app_info.hpp"
#include "platform/commands.hpp"
#include "platform/updates.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

#ifndef QV_SERVER_URL
#error "QV_SERVER_URL (the built-in server address) is a build setting"
#endif

namespace quorvelle::app {
namespace {

class DesktopProgram final : public Program {
 public:
  // `core_` receives the member `data_dir_`, since the parameter has already been moved from.
  // `runtime_` is not in the list but is built before `core_`, following the order of declaration.
  DesktopProgram(std::filesystem::path data_dir, DataDirLock lock, std::optional<std::string> profile)
      : data_dir_(std::move(data_dir)),
        lock_(std::move(lock)),
        core_(runtime_, QV_SERVER_URL, data_dir_, std::move(profile)) {}
  // No task may run while the state it uses goes away.
  ~DesktopProgram() override { runtime_.stop(); }

  Bridge& bridge() override { return bridge_; }
  const std::filesystem::path& data_dir() const override { return data_dir_; }
  Core& core() { return core_; }
  core::Runtime& runtime() { return runtime_; }
  ServerUrl& server() { return server_; }
  PendingUpdate& pending() { return pending_; }
  Updater& updater() { return updater_; }

 private:
  // The order of these fields matters: they are built from top to bottom and destroyed in reverse.
  // The core therefore finds the runtime and directory ready, and the directory stays locked until
  // the core is gone.
  std::filesystem::path data_dir_;
  DataDirLock lock_;
  // The core library's runtime, not the class of the same name in this namespace.
  core::Runtime runtime_{core::Runtime::default_threads()};
  Core core_;
  ServerUrl server_{QV_SERVER_URL};
  PendingUpdate pending_;
  Updater updater_{runtime_.context(), default_updater_settings()};
  Bridge bridge_{runtime_.executor()};
};

}  // namespace

[[nodiscard]] SetupResult setup_app(AppHandle& app) {
  auto base = data_dir_base();
  if (!base) return std::unexpected("unknown path: neither XDG_DATA_HOME nor HOME names the user's data folder");
  auto profile = profile_from_env();
  auto dir = data_dir_for(*base, profile);
  auto lock = DataDirLock::acquire(dir);
  if (!lock) {
    // A second instance gets a plain message of its own; other failures name the directory and the
    // system's reason.
    if (lock.error().kind == DataDirLock::Failure::already_running) return std::unexpected(std::string(texts::already_running));
    return std::unexpected(dir.string() + ": " + lock.error().detail);
  }
  // Done only once the lock is held, so no file is removed under another running instance.
  remove_leftover_server_file(dir);

  // Lives on the heap, so the references handed out below stay valid when the pointer is returned.
  auto program = std::make_unique<DesktopProgram>(std::move(dir), std::move(*lock), std::move(profile));
  Bridge& bridge = program->bridge();
  bridge.manage(app);
  bridge.manage(program->core());
  bridge.manage(program->server());
  bridge.manage(program->pending());
  route_program_commands(bridge, program->updater());
  start_program_tasks(program->runtime(), app, program->core());
  return program;
}

void route_program_commands(Bridge& bridge, Updater& updater) {
  platform::route_commands(bridge);
  route_update_commands(bridge, updater);
  route_app_info(bridge);
  route_core_commands(bridge);
}

// Detached tasks have nobody waiting for them, and an exception that leaves one is dropped. Both
// use `core`, which must outlive them; DesktopProgram ensures this by stopping the runtime first.
void start_program_tasks(core::Runtime& runtime, AppHandle& app, Core& core) {
  boost::asio::co_spawn(runtime.executor(), extras::scheduled_messages_task(app, core), boost::asio::detached);
  boost::asio::co_spawn(runtime.executor(), persist_session_task(core), boost::asio::detached);
}

void route_core_commands(Bridge& bridge) {
  route_lock_commands(bridge);
  account::route_commands(bridge);
  account::route_management_commands(bridge);
  chat::route_chat_commands(bridge);
  chat::route_realtime_commands(bridge);
  groups::route_group_commands(bridge);
  files::route_file_commands(bridge);
  route_extras_commands(bridge);
  route_personal_commands(bridge);
  route_local_commands(bridge);
  route_community_commands(bridge);
}

}  // namespace quorvelle::app
