// The program's setup step as the shell runs it: the data directory with its profile, the one
// process per directory, the leftover server file, and the commands it routes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "lib/program.hpp"
#include "quorvelle/testsupport/temp_dir.hpp"

namespace quorvelle::app {
namespace {

class FakeApp final : public AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  void restart() override {}
  void focus_main_window() override {}
  bool request_attention() override { return true; }
  bool open_uri(std::string_view) override { return true; }
  bool show_notification(std::string_view, std::string_view) override { return true; }
};

TEST(Setup, BuildsTheStateAndRoutesTheCommands) {
  testsupport::TempDir home;
  ::setenv("XDG_DATA_HOME", home.path.c_str(), 1);
  ::setenv("QUORVELLE_PROFILE", "Essai-1", 1);
  auto dir = home.path / "app.quorvelle.desktop" / "profils" / "essai1";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "serveur.txt") << "https://ailleurs.example";

  FakeApp app;
  auto program = setup_app(app);
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ((*program)->data_dir(), dir);
  EXPECT_FALSE(std::filesystem::exists(dir / "serveur.txt"));
  for (auto name : {"app_info", "open_link", "request_attention", "notify", "system_locale", "lock_status", "lock_enable",
                    "lock_change", "lock_set_minutes", "lock_disable", "lock_now", "lock_open", "lock_forget",
                    "update_check", "update_download", "update_install", "personal_get", "personal_change",
                    "draft_set", "schedule_message", "scheduled_list", "scheduled_cancel", "star_message",
                    "starred_list", "files_list", "usage_stats", "export_conversation"})
    EXPECT_TRUE((*program)->bridge().is_routed(name)) << name;
  // Every command of the table has its handler: none answers "not found" in the window.
  for (const auto& spec : command_table()) EXPECT_TRUE((*program)->bridge().is_routed(spec.name)) << spec.name;

  // A second setup on the same profile is refused while the first lives (the shell hands the
  // start over to the first process before it gets here).
  FakeApp other;
  auto second = setup_app(other);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Quorvelle est déjà ouvert avec ce profil.");
  ::unsetenv("QUORVELLE_PROFILE");
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace quorvelle::app
