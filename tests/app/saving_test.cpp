// Safe names for sender-given file names, and saving into a folder under a free name: nothing
// there is overwritten or followed, and a failed write leaves nothing behind.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/saving.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/testsupport/child_process.hpp"
#include "quorvelle/testsupport/temp_dir.hpp"

namespace quorvelle::app {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view content) { std::ofstream(path, std::ios::binary) << content; }

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ByteView bytes_of(std::string_view text) { return as_bytes(text); }

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

TEST(AttachmentFileName, CleansToOneSafeComponent) {
  const std::string long_name = "\"*:<>?|" + std::string(210, 'n') + ".txt";
  struct Case {
    std::string given, expected;
  };
  const std::vector<Case> cases = {
      {"photo.jpg", "photo.jpg"},
      {"C:\\Users\\x\\a.txt", "a.txt"},
      {"a/b/a.txt", "a.txt"},
      {"../../x", "x"},
      {"..\\x", "x"},
      {"/etc/x", "x"},
      {"..", "fichier"},
      {".", "fichier"},
      {"...hidden", "hidden"},
      {"report.", "report."},
      {" . . ", "fichier"},
      {"   ", "fichier"},
      {"", "fichier"},
      {"dir/", "fichier"},
      {"a\tb\x01" "c.txt", "abc.txt"},
      {std::string("nul\0here.txt", 12), "nulhere.txt"},
      {"  spaced name.pdf  ", "spaced name.pdf"},
      // The forbidden characters go first, then the first 200 characters are kept.
      {long_name, std::string(200, 'n')},
      {repeat("é", 250), repeat("é", 200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(attachment_file_name(c.given), c.expected);
  }
  // A caller's own fallback replaces only an empty result.
  EXPECT_EQ(attachment_file_name("..", "conversation"), "conversation");
  EXPECT_EQ(attachment_file_name("fichier", "conversation"), "fichier");
  EXPECT_EQ(attachment_file_name("a/b", "conversation"), "b");
}

class SaveIntoFolder : public ::testing::Test {
 protected:
  testsupport::TempDir dir{"qv-save"};
  fs::path folder = dir.path / "Downloads";
  void SetUp() override { fs::create_directories(folder); }

  std::string save(std::string_view name, std::string_view content) {
    auto saved = save_into_folder(folder, name, bytes_of(content));
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().message);
    if (!saved) return {};
    const fs::path path(*saved);
    EXPECT_EQ(path.parent_path(), folder);
    EXPECT_EQ(read(path), content);
    return path.filename().string();
  }
};

TEST_F(SaveIntoFolder, TakesTheFirstFreeName) {
  write(folder / "photo.jpg", "first");
  write(folder / "photo (2).jpg", "second");
  EXPECT_EQ(save("photo.jpg", "third"), "photo (3).jpg");
  EXPECT_EQ(read(folder / "photo.jpg"), "first");
  EXPECT_EQ(read(folder / "photo (2).jpg"), "second");

  struct Case {
    std::string name, first, second;
  };
  const std::vector<Case> cases = {
      {"archive.tar.gz", "archive.tar.gz", "archive.tar (2).gz"},
      {"README", "README", "README (2)"},
      {"report.", "report.", "report (2)."},
      {"...hidden", "hidden", "hidden (2)"},
      {"..", "fichier", "fichier (2)"},
      {"../../secret.txt", "secret.txt", "secret (2).txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(save(c.name, "a"), c.first);
    EXPECT_EQ(save(c.name, "b"), c.second);
  }
}

TEST_F(SaveIntoFolder, LongNamesAreCutAtACharacterToFitOneComponent) {
  // 200 four-byte characters: 800 bytes, cut to 63 characters (252 bytes), then to 62 to leave
  // room for " (2)".
  const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E
  const std::string name = repeat(clef, 200);
  const std::string first = save(name, "one");
  EXPECT_EQ(first, repeat(clef, 63));
  const std::string second = save(name, "two");
  EXPECT_EQ(second, repeat(clef, 62) + " (2)");
  // With an extension, the stem gives way and the extension stays whole.
  const std::string with_ext = save(repeat(clef, 150) + ".ogg", "three");
  EXPECT_EQ(with_ext, repeat(clef, 62) + ".ogg");
  EXPECT_LE(with_ext.size(), kMaxNameBytes);
  for (const auto& n : {first, second, with_ext}) EXPECT_TRUE(text::is_valid_utf8(n));
}

TEST_F(SaveIntoFolder, ALinkAtTheCandidateIsNeitherFollowedNorChanged) {
  const fs::path outside = dir.path / "outside.txt";
  write(outside, "keep");
  fs::create_symlink(outside, folder / "notes.txt");
  fs::create_symlink(dir.path / "nowhere", folder / "notes (2).txt");  // dangling
  EXPECT_EQ(save("notes.txt", "saved"), "notes (3).txt");
  EXPECT_EQ(read(outside), "keep");
  EXPECT_TRUE(fs::is_symlink(folder / "notes.txt"));
  EXPECT_EQ(fs::read_symlink(folder / "notes.txt"), outside);
  EXPECT_TRUE(fs::is_symlink(folder / "notes (2).txt"));
  EXPECT_FALSE(fs::exists(dir.path / "nowhere"));
}

TEST_F(SaveIntoFolder, ConcurrentSavesOfOneNameGiveCompleteFilesOfTheirOwn) {
  constexpr int kSavers = 8;
  std::vector<std::string> contents;
  for (int i = 0; i < kSavers; ++i) contents.push_back(std::string(200'000, static_cast<char>('a' + i)));
  std::vector<std::string> paths(kSavers);
  std::vector<std::thread> savers;
  for (int i = 0; i < kSavers; ++i) {
    savers.emplace_back([&, i] {
      auto saved = save_into_folder(folder, "same.bin", bytes_of(contents[static_cast<std::size_t>(i)]));
      if (saved) paths[static_cast<std::size_t>(i)] = *saved;
    });
  }
  for (auto& t : savers) t.join();
  std::set<std::string> distinct;
  for (int i = 0; i < kSavers; ++i) {
    const auto& path = paths[static_cast<std::size_t>(i)];
    ASSERT_FALSE(path.empty()) << i;
    distinct.insert(path);
    EXPECT_EQ(read(path), contents[static_cast<std::size_t>(i)]) << path;
  }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kSavers));
  EXPECT_TRUE(distinct.contains((folder / "same.bin").string()));
  EXPECT_TRUE(distinct.contains((folder / "same (8).bin").string()));
}

TEST_F(SaveIntoFolder, AFolderThatCannotTakeTheFileIsRefused) {
  const fs::path not_a_folder = dir.path / "plain-file";
  write(not_a_folder, "x");
  auto saved = save_into_folder(not_a_folder, "a.txt", bytes_of("data"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "invalid_input");
  EXPECT_EQ(saved.error().message, "Impossible d'enregistrer le fichier.");
}

// In a child process: the file size limit makes the write fail part-way.
TEST_F(SaveIntoFolder, AFailedWriteRemovesItsFile) {
  if (std::getenv("QV_SAVE_CHILD") == nullptr) {
    auto child = testsupport::run_self_in_child("SaveIntoFolder.AFailedWriteRemovesItsFile", {"QV_SAVE_CHILD=1"});
    EXPECT_EQ(child.exit_code, 0) << child.standard_error;
    return;
  }
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit small{4096, 4096};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saved = save_into_folder(folder, "big.bin", bytes_of(std::string(100'000, 'z')));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "Impossible d'enregistrer le fichier.");
  EXPECT_FALSE(fs::exists(folder / "big.bin"));
  EXPECT_TRUE(fs::is_empty(folder));
}

// save_to_downloads finds the folder from the environment: in a child process each.
TEST(SaveToDownloads, FindsOrMakesTheDownloadsFolder) {
  const char* mode = std::getenv("QV_DOWNLOADS_CHILD");
  const char* test = "SaveToDownloads.FindsOrMakesTheDownloadsFolder";
  if (mode == nullptr) {
    testsupport::TempDir home{"qv-home"};
    write(home.path / "blocked", "a file where the folder would go");
    fs::create_directories(home.path / "cfg");
    write(home.path / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements/reçus\"\n");
    const std::string h = "HOME=" + home.path.string();
    for (const auto& env : std::vector<std::vector<std::string>>{
             {"QV_DOWNLOADS_CHILD=made", h, "XDG_CONFIG_HOME=" + (home.path / "cfg").string()},
             {"QV_DOWNLOADS_CHILD=nohome", "HOME", "XDG_CONFIG_HOME"},
             {"QV_DOWNLOADS_CHILD=blocked", "HOME=" + (home.path / "blocked").string(), "XDG_CONFIG_HOME"},
         }) {
      SCOPED_TRACE(env[0]);
      auto child = testsupport::run_self_in_child(test, env);
      EXPECT_EQ(child.exit_code, 0) << child.standard_error;
    }
    EXPECT_EQ(read(home.path / "Téléchargements" / "reçus" / "a.txt"), "data");
    return;
  }
  auto saved = save_to_downloads("a.txt", bytes_of("data"));
  const std::string m = mode;
  if (m == "made") {
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(fs::path(*saved), fs::path(std::getenv("HOME")) / "Téléchargements" / "reçus" / "a.txt");
  } else {
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message,
              m == "nohome" ? "Dossier Téléchargements introuvable." : "Dossier Téléchargements inaccessible.");
  }
}

}  // namespace
}  // namespace quorvelle::app
