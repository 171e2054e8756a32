// The program as the GUI tests run it: the real shell, start-up and platform commands, with the
// fixture page embedded in place of the interface and a few commands answered by test handlers
// that need no account, so that the page can exercise every way through the bridge:
//   app_info        emits the event "app-info" from the runtime, then replies {"fixture": true};
//   set_group_image an upload: replies {"conv", "size", "sum"} of its header and body;
//   group_image     replies 100,000 raw bytes, byte i being (7 i) mod 256;
//   draft_set       writes its "text" to the file named by QV_FIXTURE_REPORT (the page's report).
// With QV_FIXTURE_RESTART naming a file, each start adds its process id to it as one line, and
// the first start asks the shell for a restart a moment after its setup.
#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/program.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "lib/setup.hpp"
#include "platform/commands.hpp"
#include "quorvelle/json/value.hpp"
#include "shell/shell.hpp"

namespace quorvelle::assets {
const app::AssetTable& fixture();
}

namespace {

using namespace quorvelle;
using namespace quorvelle::app;
namespace asio = boost::asio;

// The handlers here never look at Core; the bridge only needs something managed under its name.
Core& unused_core() {
  alignas(64) static std::byte storage[64];
  return *reinterpret_cast<Core*>(storage);
}

class FixtureProgram final : public Program {
 public:
  explicit FixtureProgram(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~FixtureProgram() override { runtime_.stop(); }
  Bridge& bridge() override { return bridge_; }
  const std::filesystem::path& data_dir() const override { return dir_; }
  boost::asio::any_io_executor executor() { return runtime_.executor(); }

 private:
  std::filesystem::path dir_;
  core::Runtime runtime_{2};
  Bridge bridge_{runtime_.executor()};
};

[[nodiscard]] SetupResult fixture_setup(AppHandle& app) {
  auto base = data_dir_base();
  if (!base) return std::unexpected(std::string("no data folder"));
  auto program = std::make_unique<FixtureProgram>(data_dir_for(*base, profile_from_env()));
  Bridge& bridge = program->bridge();
  bridge.manage(app);
  bridge.manage(unused_core());
  platform::route_commands(bridge);

  bridge.route("app_info", AsyncHandler([&app](Call&) -> asio::awaitable<Outcome> {
                 app.emit("app-info", R"({"from":"runtime","text":"é\u2028</script>"})");
                 co_return JsonReply{R"({"fixture":true})"};
               }));
  bridge.route("set_group_image", AsyncHandler([](Call& c) -> asio::awaitable<Outcome> {
                 json::Value out;
                 auto conv = c.header("x-conv");
                 out["conv"] = conv ? json::Value(std::string(*conv)) : json::Value(nullptr);
                 std::uint64_t sum = 0;
                 if (const Bytes* body = c.body()) {
                   out["size"] = body->size();
                   for (auto b : *body) sum += b;
                 }
                 out["sum"] = sum;
                 co_return JsonReply{out.dump()};
               }));
  bridge.route("group_image", AsyncHandler([](Call&) -> asio::awaitable<Outcome> {
                 ReplyBytes bytes(100000);
                 for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
                 co_return BytesReply{std::move(bytes)};
               }));
  bridge.route("draft_set", AsyncHandler([](Call& c) -> asio::awaitable<Outcome> {
                 if (const char* path = std::getenv("QV_FIXTURE_REPORT")) {
                   std::string tmp = std::string(path) + ".tmp";
                   std::ofstream(tmp) << c.arg<std::string>("text");
                   std::filesystem::rename(tmp, path);
                 }
                 co_return reply_null();
               }));
  if (const char* path = std::getenv("QV_FIXTURE_RESTART")) {
    bool first = !std::filesystem::exists(path);
    std::ofstream(path, std::ios::app) << ::getpid() << '\n';
    if (first) {
      auto restart = [](AppHandle& app, asio::any_io_executor ex) -> asio::awaitable<void> {
        asio::steady_timer wait(ex, std::chrono::seconds(1));
        co_await wait.async_wait(asio::use_awaitable);
        app.restart();
      };
      asio::co_spawn(program->executor(), restart(app, program->executor()), asio::detached);
    }
  }
  return program;
}

}  // namespace

int main() { return quorvelle::shell::run(quorvelle::assets::fixture(), fixture_setup); }
