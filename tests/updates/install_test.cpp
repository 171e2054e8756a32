// update_install: what it takes from the pending state, the save before it, the replacement of
// a stand-in program file, and what is left when a step fails.
#include "update_fixture.hpp"

#include <fcntl.h>

#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/runtime/block_on.hpp"

namespace quorvelle::app::testing {
namespace {

const nlohmann::json kNoneReady = error_json("invalid_input", texts::update_none_ready);
const nlohmann::json kInstallFailed = error_json("update_install", texts::update_install_failed);

using Install = UpdateTest;

std::string read_fd(int fd) {
  std::string out;
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

struct stat stat_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

TEST_F(Install, NothingDownloadedNothingToInstall) {
  EXPECT_EQ(call_json("update_install"), kNoneReady);
  EXPECT_EQ(saves_, 0);
  EXPECT_EQ(testsupport::read_file(program_), "ancienne version");
  EXPECT_EQ(app_.restart_count(), 0);

  // A check alone downloads nothing either.
  publish("0.4.0");
  call_json("update_check");
  EXPECT_EQ(call_json("update_install"), kNoneReady);
}

// The verified release replaces the program file whole: a new file, executable, renamed over
// the old one, which a process that has it open still reads unchanged. Then the restart.
TEST_F(Install, ReplacesTheProgramFileAndRestarts) {
  std::string content = publish("0.4.0");
  ASSERT_EQ(call_json("update_download")["latest"]["ready"], true);
  int old_fd = ::open(program_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old_fd, 0);
  auto before = stat_of(program_);

  Reply r = call("update_install");
  ASSERT_EQ(r.kind, Reply::Kind::value) << r.json;
  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(app_.restart_count(), 1);
  EXPECT_EQ(testsupport::read_file(program_), content);
  auto after = stat_of(program_);
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place instead of renamed over";
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_EQ(read_fd(old_fd), "ancienne version");
  ::close(old_fd);
  // Nothing left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(program_.parent_path()))
    if (e.path().filename().string().starts_with(program_.filename().string())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{program_.filename().string()});

  // The release was taken: a second install has nothing.
  EXPECT_EQ(call_json("update_install"), kNoneReady);
  EXPECT_FALSE(pending_.holds_version("0.4.0"));
}

// A failed installation puts the release back: the next call installs it without a download.
TEST_F(Install, AFailedInstallationKeepsTheRelease) {
  std::string content = publish("0.4.0");
  ASSERT_EQ(call_json("update_download")["latest"]["ready"], true);

  // The program's folder is a file: nothing can be written there.
  auto blocked = dir() / ("bloque-" + program_.filename().string());
  std::ofstream(blocked) << "un fichier, pas un dossier";
  auto s = settings();
  s.program = blocked / "quorvelle";
  start(s);
  EXPECT_EQ(call_json("update_install"), kInstallFailed);
  EXPECT_EQ(app_.restart_count(), 0);
  EXPECT_TRUE(pending_.holds_version("0.4.0"));
  EXPECT_EQ(call_json("update_check")["latest"]["ready"], true);

  fs::remove(blocked);
  fs::create_directory(blocked);
  std::ofstream(s.program) << "ancienne version";
  service().clear_requests();
  ASSERT_EQ(call(std::string("update_install")).kind, Reply::Kind::value);
  EXPECT_EQ(testsupport::read_file(s.program), content);
  EXPECT_EQ(app_.restart_count(), 1);
  EXPECT_TRUE(service().requests().empty()) << "installed again without a new download";
  fs::remove_all(blocked);
}

// Saving fails: its error is the answer, nothing is installed, and the release is gone.
TEST_F(Install, AFailedSaveDropsTheRelease) {
  publish("0.4.0");
  ASSERT_EQ(call_json("update_download")["latest"]["ready"], true);
  save_result_ = std::unexpected(CommandError::invalid_input("Écriture impossible."));
  EXPECT_EQ(call_json("update_install"), error_json("invalid_input", "Écriture impossible."));
  EXPECT_EQ(testsupport::read_file(program_), "ancienne version");
  EXPECT_EQ(app_.restart_count(), 0);
  EXPECT_EQ(call_json("update_install"), kNoneReady);
  EXPECT_EQ(saves_, 1);
}

// The program's own save: the signed-in account's local store is written before the program
// file is replaced; nobody signed in, or the app locked, installs without saving anything.
TEST_F(Install, SavesTheSignedInAccountsStateFirst) {
  start(settings(), Save::cores);
  auto saved_files = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data_.path))
      if (e.path().filename().string().starts_with("messages-")) out.push_back(e.path().filename());
    return out;
  };
  auto install = [&](const std::string& version) {
    publish(version);
    EXPECT_EQ(call_json("update_download")["latest"]["ready"], true);
    Reply r = call("update_install");
    EXPECT_EQ(r.kind, Reply::Kind::value) << r.json;
    EXPECT_EQ(testsupport::read_file(program_), content_of(version));
  };

  // Nobody signed in.
  install("0.4.0");
  EXPECT_TRUE(saved_files().empty());

  // Signed in, with the account's store loaded.
  const std::string account(32, 'a');
  service().add_account({{"account_id", account}, {"username", "alice"}});
  auto tokens = json::from_text<core::SessionTokens>(service().issue_session(account).dump());
  ASSERT_TRUE(tokens);
  auto api = core_->api();
  ASSERT_TRUE(api);
  core::block_on(runtime(), api->get().store_session(*tokens));
  {
    auto state = core_->local_state.try_lock();
    ASSERT_TRUE(state);
    **state = LocalState{account, {}};
  }
  install("0.5.0");
  EXPECT_EQ(saved_files().size(), 1u);

  // Locked: the account is not reached, its files are left alone.
  fs::remove(data_.path / saved_files().at(0));
  core_->lock_gate().set_locked();
  install("0.6.0");
  EXPECT_TRUE(saved_files().empty());
  EXPECT_EQ(app_.restart_count(), 3);
}

}  // namespace
}  // namespace quorvelle::app::testing
