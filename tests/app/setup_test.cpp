/*
 * Checks how a profile name is derived from free text and from the environment, how the data
 * directory follows from it, and how a single process at a time holds that directory. The
 * environment is shared by the whole process, so these tests set the variables they depend on
 * before each call. The file system tests get a fresh temporary directory, deleted after each one.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "lib/setup.hpp"

namespace quorvelle::app {
namespace {

TEST(Profile, FilterTable) {
  // ASCII letters and digits are kept in lower case and other bytes are dropped: the accented
  // first letter loses both its bytes, giving "quipework2". Nothing left means nullopt, and the
  // 40-letter row is cut to 32.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Test_Profile-01", "testprofile01"},
      {"!!!", std::nullopt},
      {"", std::nullopt},
      {"---", std::nullopt},
      {"Work 2", "work2"},
      {"a-b-c", "abc"},
      {"\xc3\x89quipe-Work 2", "quipework2"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", "abcdefghijklmnopqrstuvwxyzabcdef"},
      {"\xff\xfe", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(profile_from_value(in), out) << in;
}

TEST(Profile, ReadsTheEnvironment) {
  ::setenv("QUORVELLE_PROFILE", "Perso", 1);
  EXPECT_EQ(profile_from_env(), "perso");
  ::unsetenv("QUORVELLE_PROFILE");
  EXPECT_EQ(profile_from_env(), std::nullopt);
}

TEST(DataDir, Layout) {
  ::setenv("XDG_DATA_HOME", "/data/home", 1);
  auto base = data_dir_base();
  ASSERT_TRUE(base);
  EXPECT_EQ(*base, std::filesystem::path("/data/home/app.quorvelle.desktop"));
  EXPECT_EQ(data_dir_for(*base, std::string("work")), std::filesystem::path("/data/home/app.quorvelle.desktop/profils/work"));
  EXPECT_EQ(data_dir_for(*base, std::nullopt), *base);
  // A relative XDG_DATA_HOME is ignored in favour of the home folder.
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(*data_dir_base(), std::filesystem::path("/home/u/.local/share/app.quorvelle.desktop"));
  ::unsetenv("XDG_DATA_HOME");
}

class TempDir : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array.
    char tmpl[] = "/tmp/qv-setup-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(TempDir, LeftoverServerFileRemoved) {
  std::ofstream(dir / "serveur.txt") << "https://ailleurs.example";
  remove_leftover_server_file(dir);
  EXPECT_FALSE(std::filesystem::exists(dir / "serveur.txt"));
  remove_leftover_server_file(dir);  // absent: nothing happens
  remove_leftover_server_file(dir / "missing");
}

TEST_F(TempDir, OneProcessPerDataDirectory) {
  auto data = dir / "profils" / "work";
  // Neither "profils" nor "work" exists yet, so acquiring the lock has to create them.
  auto first = DataDirLock::acquire(data);
  ASSERT_TRUE(first);
  // Another process on the same directory is refused; the lock is per open file, so check from
  // a child process.
  pid_t child = ::fork();
  // The child leaves through _exit; returning would run TearDown in the copy and delete the
  // directory under the parent.
  if (child == 0) {
    auto second = DataDirLock::acquire(data);
    ::_exit(!second && second.error().kind == DataDirLock::Failure::already_running ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Another profile runs beside it.
  EXPECT_TRUE(DataDirLock::acquire(dir / "profils" / "other"));
  // Released with its owner.
  first = std::unexpected(DataDirLock::Error{DataDirLock::Failure::system, ""});
  // Overwriting first destroyed the lock it held.
  pid_t again = ::fork();
  if (again == 0) ::_exit(DataDirLock::acquire(data) ? 0 : 1);
  ::waitpid(again, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace quorvelle::app
