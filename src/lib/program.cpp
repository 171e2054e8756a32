#include "lib/program.hpp"

#include "lib/runtime.hpp"
#include "lib/setup.hpp"
#include "platform/commands.hpp"
#include "quorvelle/base/texts.hpp"

namespace quorvelle::app {
namespace {

class DesktopProgram final : public Program {
 public:
  DesktopProgram(std::filesystem::path data_dir, DataDirLock lock)
      : data_dir_(std::move(data_dir)), lock_(std::move(lock)) {}
  // No task may run while the state it uses goes away.
  ~DesktopProgram() override { runtime_.stop(); }

  Bridge& bridge() override { return bridge_; }
  const std::filesystem::path& data_dir() const override { return data_dir_; }

 private:
  std::filesystem::path data_dir_;
  DataDirLock lock_;
  Runtime runtime_{Runtime::default_threads()};
  Bridge bridge_{runtime_.executor()};
};

}  // namespace

SetupResult setup_app(AppHandle& app) {
  auto base = data_dir_base();
  if (!base) return std::unexpected("unknown path: neither XDG_DATA_HOME nor HOME names the user's data folder");
  auto dir = data_dir_for(*base, profile_from_env());
  auto lock = DataDirLock::acquire(dir);
  if (!lock) {
    if (lock.error().kind == DataDirLock::Failure::already_running) return std::unexpected(std::string(texts::already_running));
    return std::unexpected(dir.string() + ": " + lock.error().detail);
  }
  remove_leftover_server_file(dir);

  auto program = std::make_unique<DesktopProgram>(std::move(dir), std::move(*lock));
  Bridge& bridge = program->bridge();
  bridge.manage(app);
  platform::route_commands(bridge);
  return program;
}

}  // namespace quorvelle::app
