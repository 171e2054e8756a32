/*
 * Checks that an atomic write sets both content and mode, whatever the umask, the old target or a
 * leftover temporary file would suggest.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "quorvelle/base/files.hpp"
#include "quorvelle/testsupport/temp_dir.hpp"

namespace quorvelle {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The mode is the one asked for, not what the umask or a leftover temporary file would give.
TEST(AtomicWrite, NewFileGetsTheModeAskedFor) {
  testsupport::TempDir dir("qv-files");
  auto target = dir.path / "programme";
  std::ofstream(target) << "ancien";
  // A read-only target does not block the write, since rename needs rights on the folder, not on
  // the file.
  fs::permissions(target, fs::perms::owner_read);
  std::ofstream(temporary_path_for(target)) << "reste d'un essai interrompu";
  fs::permissions(temporary_path_for(target), fs::perms::all);

  // This mask would cut 0755 down to 0700. It applies to the whole process, so it is restored
  // before an assertion can leave the test.
  mode_t old_mask = ::umask(077);
  auto executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
  auto r = write_file_atomic(target, as_bytes(std::string_view("nouveau")), executable);
  ::umask(old_mask);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(read(target), "nouveau");
  EXPECT_EQ(mode_of(target), 0755u);
  EXPECT_FALSE(fs::exists(temporary_path_for(target)));

  // Without a mode the file gets 0600, not the 0755 it had.
  ASSERT_TRUE(write_file_atomic(target, as_bytes(std::string_view("scellé"))));
  EXPECT_EQ(mode_of(target), 0600u);
}

}  // namespace
}  // namespace quorvelle
