// The program's embedded-file table against the web interface's build output it was made from:
// it holds exactly the built files, byte for byte, and everything the page loads is in it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "config/assets.hpp"

namespace quorvelle::assets {
const app::AssetTable& program();
}

namespace quorvelle::app {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

class ProgramAssets : public ::testing::Test {
 protected:
  const fs::path dist{QV_WEB_DIST_DIR};
  AssetProvider assets{quorvelle::assets::program(), {"'sha256-AAAA'"}};

  std::string get_text(std::string_view path) {
    auto bytes = assets.get(path);
    EXPECT_TRUE(bytes) << path;
    return bytes ? text_of(*bytes) : std::string();
  }
};

TEST_F(ProgramAssets, HoldsExactlyTheBuiltFiles) {
  std::set<std::string> built;
  for (const auto& entry : fs::recursive_directory_iterator(dist))
    if (entry.is_regular_file()) built.insert("/" + fs::relative(entry.path(), dist).generic_string());
  std::set<std::string> embedded;
  for (const auto& f : assets.iterate()) embedded.insert(std::string(f.path));
  EXPECT_EQ(embedded, built);
  for (const auto& path : built) {
    auto bytes = assets.get(path);
    ASSERT_TRUE(bytes) << path;
    EXPECT_EQ(text_of(*bytes), read_file(dist / path.substr(1))) << path;
  }
}

TEST_F(ProgramAssets, ThePageIsTheBuiltPage) {
  const std::string page = get_text("/index.html");
  EXPECT_EQ(page, read_file(dist / "index.html"));
  // The page as the window needs it: French, no referrer, one module script and one style
  // sheet (both cross-origin), an empty root, nothing inline.
  EXPECT_TRUE(page.starts_with("<!doctype html>")) << page;
  for (const char* needle : {"<html lang=\"fr\">", "<meta charset=\"UTF-8\" />",
                             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />",
                             "<meta name=\"referrer\" content=\"no-referrer\" />", "<title>Quorvelle</title>",
                             "<div id=\"root\"></div>"})
    EXPECT_NE(page.find(needle), std::string::npos) << needle;
  std::regex script(R"re(<script type="module" crossorigin src="(/assets/index-[A-Za-z0-9_-]+\.js)"></script>)re");
  std::regex style(R"re(<link rel="stylesheet" crossorigin href="(/assets/index-[A-Za-z0-9_-]+\.css)">)re");
  EXPECT_TRUE(std::regex_search(page, script)) << page;
  EXPECT_TRUE(std::regex_search(page, style)) << page;
  EXPECT_EQ(page.find("<style"), std::string::npos);
  // Exactly one script element, and it has a source.
  const std::regex script_tag("<script");
  std::ptrdiff_t scripts =
      std::distance(std::sregex_iterator(page.begin(), page.end(), script_tag), std::sregex_iterator());
  EXPECT_EQ(scripts, 1);
  EXPECT_LT(page.find("<script"), page.find("<link rel=\"stylesheet\""));
}

TEST_F(ProgramAssets, EverythingThePageAndItsStyleSheetLoadIsAnEntry) {
  const std::string page = get_text("/index.html");
  std::regex ref(R"re((?:src|href)="([^"]+)")re");
  std::vector<std::string> sheets;
  int refs = 0;
  for (std::sregex_iterator it(page.begin(), page.end(), ref), end; it != end; ++it) {
    std::string url = (*it)[1];
    ++refs;
    EXPECT_NE(assets.find(url), nullptr) << url;
    if (url.ends_with(".css")) sheets.push_back(url);
  }
  EXPECT_EQ(refs, 2);
  ASSERT_EQ(sheets.size(), 1u);
  const std::string css = get_text(sheets[0]);
  std::regex font(R"re(url\(([^)]+)\))re");  // the font files and the wallpapers' drawings
  std::set<std::string> fonts;
  for (std::sregex_iterator it(css.begin(), css.end(), font), end; it != end; ++it) {
    std::string url = (*it)[1];
    EXPECT_TRUE(url.starts_with("/assets/")) << url;  // no data: URL, no other origin
    EXPECT_NE(assets.find(url), nullptr) << url;
    if (url.ends_with(".woff2")) fonts.insert(url);
  }
  // Six families, upright, one file per subset; JetBrains Mono's cyrillic-ext is a file too.
  EXPECT_EQ(fonts.size(), 32u);
  EXPECT_EQ(std::count_if(fonts.begin(), fonts.end(), [](const std::string& f) { return f.ends_with(".woff2"); }), 32);
  EXPECT_EQ(std::count_if(fonts.begin(), fonts.end(),
                          [](const std::string& f) { return f.starts_with("/assets/jetbrains-mono-cyrillic-ext-wght-normal-"); }),
            1);
  EXPECT_EQ(css.find("data:"), std::string::npos);
}

// The room client is embedded as files of its own (the module and its frame-encryption worker,
// loaded only once a call starts, the page naming neither); the browser tests' stand-in room and
// the switch to it never are.
TEST_F(ProgramAssets, TheRoomClientIsEmbeddedAndTheTestRoomIsNot) {
  std::vector<std::string> modules, workers;
  for (const auto& f : assets.iterate()) {
    const std::string path(f.path);
    const std::string text = get_text(path);
    EXPECT_EQ(text.find("__fakeRoom"), std::string::npos) << path;
    EXPECT_EQ(text.find("QV_FAKE_ROOM"), std::string::npos) << path;
    EXPECT_EQ(text.find("fake-room"), std::string::npos) << path;
    if (path.starts_with("/assets/livekit-client.e2ee.worker-") && path.ends_with(".js")) workers.push_back(path);
    else if (path.starts_with("/assets/livekit-client.esm-") && path.ends_with(".js")) modules.push_back(path);
  }
  ASSERT_EQ(modules.size(), 1u);
  ASSERT_EQ(workers.size(), 1u);
  // The module starts the worker from its embedded path; the main script imports the module.
  EXPECT_NE(get_text(modules[0]).find(workers[0].substr(std::string("/assets/").size())), std::string::npos);
  EXPECT_NE(get_text(modules[0]).find("createEncodedStreams"), std::string::npos);
  const std::string page = get_text("/index.html");
  EXPECT_EQ(page.find("livekit"), std::string::npos);
  std::smatch main;
  ASSERT_TRUE(std::regex_search(page, main, std::regex(R"re(src="(/assets/index-[A-Za-z0-9_-]+\.js)")re")));
  EXPECT_NE(get_text(main[1].str()).find(modules[0].substr(std::string("/assets/").size())), std::string::npos);
}

TEST_F(ProgramAssets, UnknownPathsGiveNothing) {
  for (std::string_view path : {"index.html", "", "/", "/index.htm", "/assets/", "/INDEX.HTML", "/index.html/",
                                "//index.html", "/assets/../index.html"}) {
    EXPECT_EQ(assets.find(path), nullptr) << path;
    EXPECT_FALSE(assets.get(path)) << path;
  }
  for (const auto& f : assets.iterate()) {
    std::string without_slash(f.path.substr(1));
    EXPECT_FALSE(assets.get(without_slash)) << without_slash;
  }
}

}  // namespace
}  // namespace quorvelle::app
