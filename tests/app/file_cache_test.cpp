/*
 * Builds a folder of small files whose names are, or nearly are, blob identifiers, prunes it with
 * a set of retained identifiers and looks at what is left on disk. A Cache owns a temporary data
 * directory and fills its "files" folder on construction; each test then calls prune_file_cache on
 * the data directory, not on "files" itself. The last test runs without that folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chat/file_cache.hpp"
#include "quorvelle/testsupport/temp_dir.hpp"

namespace quorvelle::app {
namespace {

namespace fs = std::filesystem;

// These are dereferenced unchecked, so each literal must parse. kGone also names the subfolder in
// every Cache.
const Uuid kKept = *Uuid::parse("0b1c5a36-4b5b-4f63-9a53-1b5d0f0a7c11");
const Uuid kKeptToo = *Uuid::parse("6f9619ff-8b86-d011-b42d-00cf4fc964ff");
const Uuid kGone = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// The temporary stream is closed at the end of the statement, so the content is on disk before the
// caller prunes.
void write(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

struct Entry {
  std::string name;
  bool kept;
};

// The folder "files" of a fresh data directory holding one file per entry, plus a subfolder.
struct Cache {
  testsupport::TempDir dir{"qv-file-cache"};
  fs::path files = dir.path / "files";

  explicit Cache(const std::vector<Entry>& entries) {
    fs::create_directories(files / kGone.to_string());  // a folder, even named like a copy
    write(files / kGone.to_string() / "inside", "x");
    for (const auto& e : entries) write(files / e.name, "sealed");
  }
};

TEST(FileCache, PruneKeepsOnlyTheCopiesOfRetainedBlobs) {
  // Names are compared as identifiers, not as text: other spellings of a retained identifier stay,
  // while names that are no identifier go.
  const std::vector<Entry> entries = {
      {kKept.to_string(), true},
      {"0B1C5A36-4B5B-4F63-9A53-1B5D0F0A7C11", true},  // kKept in upper case
      {"{6f9619ff-8b86-d011-b42d-00cf4fc964ff}", true},  // kKeptToo in braces
      {"7d4448409dc011d1b2455ffdce74fad2", false},       // kGone in 32 bare digits
      {"notes.txt", false},
      {"0b1c5a36-4b5b-4f63-9a53-1b5d0f0a7c1", false},  // one digit short
      {std::string("\xff\xfe") + "0b1c5a36", false},    // not UTF-8
  };
  Cache cache(entries);
  prune_file_cache(cache.dir.path, {kKept, kKeptToo});
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(fs::exists(cache.files / e.name), e.kept);
  }
  EXPECT_TRUE(fs::exists(cache.files / kGone.to_string() / "inside"));  // subfolders are not copies
}

TEST(FileCache, PruneRemovesNothingThatTheSetRetains) {
  Cache cache({{kKept.to_string(), true}, {"6F9619FF-8B86-D011-B42D-00CF4FC964FF", true}});
  prune_file_cache(cache.dir.path, {kKept, kKeptToo, kGone});
  EXPECT_TRUE(fs::is_regular_file(cache.files / kKept.to_string()));
  EXPECT_TRUE(fs::is_regular_file(cache.files / "6F9619FF-8B86-D011-B42D-00CF4FC964FF"));
  EXPECT_TRUE(fs::exists(cache.files / kGone.to_string() / "inside"));
  // Two copies and the subfolder; the iterator does not descend, so "inside" is not counted.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache.files), fs::directory_iterator()), 3);
}

TEST(FileCache, PruneWithoutAFolderDoesNothing) {
  testsupport::TempDir dir{"qv-file-cache"};
  prune_file_cache(dir.path, {kKept});
  // Here the data directory itself is missing; neither call may create what it failed to find.
  prune_file_cache(dir.path / "absent", {});
  EXPECT_FALSE(fs::exists(dir.path / "files"));
  EXPECT_FALSE(fs::exists(dir.path / "absent"));
}

}  // namespace
}  // namespace quorvelle::app
