/*
 * Checks the embedded files against the folder they were built from: lookup by path, recorded type
 * and size, decompression, and the content security policy that carries the script hashes. The
 * tests build their own AssetProvider over one shared table. The test that damages entries works
 * on a copy of them, so the shared table stays intact for the others.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/app_config.hpp"
#include "config/assets.hpp"
#include "quorvelle/testsupport/vectors.hpp"

namespace quorvelle::assets {
// tests/app/data/assets, embedded by the build step as the program embeds the interface.
const app::AssetTable& test_files();
}  // namespace quorvelle::assets

namespace quorvelle::app {
namespace {

namespace fs = std::filesystem;

const fs::path& source_folder() {
  static const fs::path p = testsupport::source_dir() / "tests/app/data/assets";
  return p;
}

TEST(EmbeddedFiles, EveryFileComesBackByItsPath) {
  AssetProvider provider(assets::test_files(), {});
  std::size_t count = 0;
  for (const auto& e : fs::recursive_directory_iterator(source_folder())) {
    // The recursive walk also yields directories, which have no entry in the table and must not be
    // counted.
    if (!e.is_regular_file()) continue;
    ++count;
    // Keys are the relative path with forward slashes and a leading one: assets/index-Ab12.js in
    // the folder is looked up as /assets/index-Ab12.js.
    std::string key = "/" + fs::relative(e.path(), source_folder()).generic_string();
    auto bytes = provider.get(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(as_text(*bytes), testsupport::read_file(e.path())) << key;
    // The key without its leading "/" is not a path of the table.
    EXPECT_FALSE(provider.get(key.substr(1))) << key;
  }
  // The loop shows that the files on disk are embedded; the equal count shows that the table holds
  // nothing beyond them.
  EXPECT_EQ(provider.iterate().size(), count);
  // Compares addresses: find must return the very entry that iterate walks over, not a copy.
  for (const auto& f : provider.iterate()) EXPECT_EQ(provider.find(f.path), &f);
  // Lookup is exact, with no default page for "/", no case folding, no directories and no trailing
  // slash.
  for (std::string missing : {"/", "", "/index.htm", "/INDEX.HTML", "/assets/", "/assets/index-Ab12.js/"})
    EXPECT_FALSE(provider.get(missing)) << missing;
}

TEST(EmbeddedFiles, CarryTheirTypesCompressed) {
  AssetProvider provider(assets::test_files(), {});
  struct Case {
    std::string_view path, mime;
  };
  for (auto c : {Case{"/index.html", "text/html"}, Case{"/assets/index-Ab12.js", "text/javascript"},
                 Case{"/assets/index-Cd34.css", "text/css"},
                 Case{"/fonts/sub/inter-latin-wght-normal.woff2", "font/woff2"},
                 Case{"/empty.unknownext", "application/octet-stream"},
                 Case{"/a file with spaces.txt", "text/plain"}}) {
    const EmbeddedFile* f = provider.find(c.path);
    ASSERT_TRUE(f) << c.path;
    EXPECT_EQ(f->mime, c.mime);
  }
  const EmbeddedFile* script = provider.find("/assets/index-Ab12.js");
  // Integer division: a script of 1000 bytes would have to compress to fewer than 250.
  EXPECT_LT(script->compressed.size(), script->size / 4);  // a repetitive text shrinks
}

TEST(EmbeddedFiles, AStreamThatDoesNotDecodeGivesNothing) {
  const auto& real = assets::test_files();
  const EmbeddedFile* page = AssetProvider(real, {}).find("/index.html");
  ASSERT_TRUE(page);
  std::vector<EmbeddedFile> files(real.files.begin(), real.files.end());
  // Subtracting gives an index only because find returns a pointer into the table's own array,
  // even from a temporary provider.
  std::size_t slot = static_cast<std::size_t>(page - real.files.data());
  std::string truncated(page->compressed.substr(0, page->compressed.size() / 2));
  files[slot].compressed = truncated;
  // Path and slot of the entry are unchanged, so the original displacements still lead to it.
  AssetProvider broken(AssetTable{files, real.displacements}, {});
  EXPECT_FALSE(broken.get("/index.html"));
  files[slot].compressed = page->compressed;
  files[slot].size = page->size - 1;  // a stream longer than recorded
  EXPECT_FALSE(AssetProvider(AssetTable{files, real.displacements}, {}).get("/index.html"));
  // With no entries at all, a lookup must still end in an empty result.
  EXPECT_FALSE(AssetProvider(AssetTable{}, {}).get("/index.html"));
}

TEST(EmbeddedFiles, PagesGetTheShellsScriptHashesInTheirPolicy) {
  std::vector<std::string> hashes = {"'sha256-AAAA'", "'sha256-BBBB'"};
  AssetProvider provider(assets::test_files(), hashes);
  EXPECT_EQ(provider.csp_hashes("/index.html"), hashes);
  // The media service's origins join connect-src, nothing else changes.
  struct Case {
    std::string_view media;
    std::string_view connect;
  };
  for (const Case& c : {Case{"", "connect-src 'self' ipc: http://ipc.localhost;"},
                        Case{"wss://media.example.org https://media.example.org:8443",
                             "connect-src 'self' ipc: http://ipc.localhost wss://media.example.org "
                             "https://media.example.org:8443;"}}) {
    auto policy = config::content_security_policy(provider.csp_hashes("/index.html"), c.media);
    // The hashes follow 'self' in script-src, in the order given to the provider.
    EXPECT_EQ(policy, "default-src 'self'; base-uri 'none'; " + std::string(c.connect) +
                          " font-src 'self'; "
                          "form-action 'none'; frame-ancestors 'none'; img-src 'self' data: blob:; media-src 'self' blob:; "
                          "object-src 'none'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; style-src 'self' 'unsafe-inline'; "
                          "worker-src 'self' blob:");
  }
}

}  // namespace
}  // namespace quorvelle::app
