#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

#include <boost/asio/io_context.hpp>

#include "lib/app_handle.hpp"
#include "platform/commands.hpp"
#include "platform/web_link.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/json/value.hpp"
#include "quorvelle/testsupport/url_host_forms.hpp"
#include "quorvelle/testsupport/vectors.hpp"

namespace quorvelle::app {
namespace {

using platform::is_openable_link;
using platform::openable_link_host;

struct FakeApp final : AppHandle {
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::string>> notifications;
  int attention = 0;
  bool window = true;
  bool opener_works = true;
  bool notifications_work = true;

  void emit(std::string_view event, std::string payload) override { events.emplace_back(event, std::move(payload)); }
  void restart() override {}
  void focus_main_window() override {}
  bool request_attention() override {
    if (window) ++attention;
    return window;
  }
  bool open_uri(std::string_view uri) override {
    if (opener_works) opened.emplace_back(uri);
    return opener_works;
  }
  bool show_notification(std::string_view title, std::string_view body) override {
    if (notifications_work) notifications.emplace_back(title, body);
    return notifications_work;
  }
};

std::string text_of(const Outcome& o) {
  if (auto* j = std::get_if<JsonReply>(&o)) return j->text;
  if (auto* e = std::get_if<CommandError>(&o)) return e->serialize();
  return "<bytes>";
}

constexpr const char* kRefused = R"({"code":"invalid_input","message":"Lien refusé."})";

// Each text with what the checks should make of it; the WHATWG oracle below confirms the reading.
struct LinkCase {
  std::string text;
  bool openable;
};

const std::vector<LinkCase>& link_cases() {
  static const std::vector<LinkCase> cases = {
      // accepted: http and https with a dotted host, however they are written
      {"https://example.com", true},
      {"http://example.com/chemin?q=1#haut", true},
      {"HTTPS://EXAMPLE.COM/Chemin", true},
      {"hTtP://Example.Com", true},
      {"https://example.com:8443/x", true},
      {"https://example.com:443/", true},
      {"https://:secret@example.com/", true},  // a password alone
      {"https://@example.com/", true},         // an empty user name
      {"https://93.184.216.34/", true},
      {"http://0x7f.1/", true},      // IPv4 written in hexadecimal: 127.0.0.1
      {"http://2130706433/", true},  // one number: 127.0.0.1
      {"https:example.com", true},   // no slashes: the parser supplies them
      {"https:\\\\example.com\\chemin", true},
      {"https:////example.com", true},
      {"https://exämple.com/", true},
      {"https://example\u3002com/", true},  // an ideographic full stop maps to "."
      {"https://xn--exmple-cua.com/", true},
      {"https://ex%41mple.com/", true},
      {"https://example.com./", true},
      {"https://example.com/a b", true},
      {"https://example.com/%zz", true},
      // refused: other schemes
      {"ftp://example.com/fichier", false},
      {"mailto:quelqu.un@example.com", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"data:text/html,salut", false},
      {"ws://example.com/", false},
      {"tel:+33123456789", false},
      // refused: hosts without a dot
      {"https://localhost/", false},
      {"http://localhost:8080/", false},
      {"https://[::1]/", false},
      {"https://[2001:db8::1]:443/", false},
      {"https://[::ffff:1.2.3.4]/", false},
      {"https://intranet/", false},
      {"https://%C2%AD/", false},  // a soft hyphen maps to nothing: no host left
      // refused: user names
      {"https://user@example.com/", false},
      {"https://user:pass@example.com/", false},
      {"https://example.com@evil.example/", false},
      {"https://@@example.com/", false},
      // refused: control characters and white space at the ends (the parser would drop them)
      {"https://exa\tmple.com/", false},
      {"https://example.com/\n", false},
      {"https://exa\nmple.com/", false},
      {std::string("https://example.com/\0", 21), false},
      {"\x01https://example.com", false},
      {"https://example.com/\x7f", false},
      {"https://example.com/\u0085", false},
      {" https://example.com", false},
      {"https://example.com ", false},
      {"\u00a0https://example.com", false},
      {"https://example.com\u3000", false},
      // refused: not URLs, or hosts and ports the parser rejects
      {"", false},
      {"pas un lien", false},
      {"//example.com", false},
      {"https://", false},
      {"https:///", false},
      {"https://:443/", false},
      {"https://user@/", false},
      {"https://exa mple.com/", false},
      {"https://ex<ample.com/", false},
      {"https://ex%2Fample.com/", false},
      {"https://ex%25ample.com/", false},
      {"https://example.com:99999/", false},
      {"https://example.com:8x/", false},
      {"https://1.2.3.4.5/", false},
      {"https://1.2.3.256/", false},
      {"https://foo.1/", false},
      {"https://xn--a.com/", false},
      {"https://exa\u3000mple.com/", false},
  };
  return cases;
}

// The same checks as open_link, made on what Node's URL parser reads.
bool openable_by_oracle(const std::string& text, const json::Value& parsed) {
  if (text::trim(text).size() != text.size()) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = text::next_char(text, pos);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
  }
  if (!parsed.at("ok").get<bool>()) return false;
  auto protocol = parsed.at("protocol").get<std::string>();
  if (protocol != "http:" && protocol != "https:") return false;
  if (!parsed.at("username").get<std::string>().empty()) return false;
  return parsed.at("hostname").get<std::string>().find('.') != std::string::npos;
}

TEST(OpenLink, ReadsLinksAsAWhatwgParserDoes) {
  for (const auto& c : link_cases())
    EXPECT_EQ(is_openable_link(c.text), c.openable) << "[" << c.text << "]";

  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed: no oracle";
  json::Value texts = json::Value::array();
  for (const auto& c : link_cases()) texts.push_back(c.text);
  auto input = testsupport::binary_dir() / "open_link_cases.json";
  std::ofstream(input) << texts.dump();
  std::string command = "node " + (testsupport::source_dir() / "tests/app/data/whatwg_url.js").string() + " " +
                        input.string();
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    ASSERT_EQ(pclose(pipe), 0);
  }
  auto oracle = json::Value::parse(output);
  ASSERT_EQ(oracle.size(), link_cases().size());
  for (std::size_t i = 0; i < link_cases().size(); ++i) {
    const auto& text = link_cases()[i].text;
    bool expected = openable_by_oracle(text, oracle[i]);
    EXPECT_EQ(is_openable_link(text), expected) << "[" << text << "] oracle: " << oracle[i].dump();
    if (expected) {
      EXPECT_EQ(openable_link_host(text), oracle[i].at("hostname").get<std::string>()) << text;
    }
  }
}

// The host forms that the server address rules read alike: a link opens on the same address,
// when it has a dot and no brackets.
TEST(OpenLink, HostFormsReadAsTheAddressesReadThem) {
  for (const auto& form : testsupport::url_host_forms) {
    SCOPED_TRACE(std::string(form.host));
    bool opens = form.kind.has_value() && form.kind != UrlHost::Kind::ipv6 && form.text.find('.') != std::string_view::npos;
    auto host = openable_link_host("http://" + std::string(form.host) + "/chemin");
    ASSERT_EQ(host.has_value(), opens);
    if (host) {
      EXPECT_EQ(*host, form.text);
    }
  }
}

TEST(OpenLink, OpensExactlyTheTextThatWasChecked) {
  FakeApp app;
  EXPECT_EQ(text_of(platform::open_link(app, "HTTPS://Example.com/a b?x=1#y")), "null");
  ASSERT_EQ(app.opened, std::vector<std::string>{"HTTPS://Example.com/a b?x=1#y"});

  for (std::string refused : {"ftp://example.com", " https://example.com", "https://user@example.com"})
    EXPECT_EQ(text_of(platform::open_link(app, refused)), kRefused) << refused;
  EXPECT_EQ(app.opened.size(), 1u);  // nothing refused was opened

  app.opener_works = false;
  EXPECT_EQ(text_of(platform::open_link(app, "https://example.com")),
            R"({"code":"invalid_input","message":"Impossible d'ouvrir le navigateur."})");
}

TEST(Notify, CutsTitleAndBodyByCharacters) {
  FakeApp app;
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string title, body, shown_title, shown_body;
  };
  const std::vector<Case> cases = {
      {repeat("a", 101), repeat("b", 300), repeat("a", 100), repeat("b", 300)},
      {repeat("é", 150), repeat("€", 301), repeat("é", 100), repeat("€", 300)},
      {repeat("😀", 100), "", repeat("😀", 100), ""},
      {"Bonjour", "<b>Tom & Jerry</b>", "Bonjour", "<b>Tom & Jerry</b>"},  // plain text: the shell escapes
  };
  for (const auto& c : cases) {
    app.notifications.clear();
    EXPECT_EQ(text_of(platform::notify(app, c.title, c.body)), "null");
    ASSERT_EQ(app.notifications.size(), 1u);
    EXPECT_EQ(app.notifications[0].first, c.shown_title);
    EXPECT_EQ(app.notifications[0].second, c.shown_body);
  }
  app.notifications_work = false;
  EXPECT_EQ(text_of(platform::notify(app, "t", "b")), R"({"code":"notification","message":"Notification impossible."})");
}

TEST(RequestAttention, RepliesNullWithOrWithoutTheWindow) {
  FakeApp app;
  EXPECT_EQ(text_of(platform::request_attention(app)), "null");
  EXPECT_EQ(app.attention, 1);
  app.window = false;
  EXPECT_EQ(text_of(platform::request_attention(app)), "null");
}

TEST(SystemLocale, ReadsTheLanguagesInTheDesktopsOrder) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::vector<std::string> languages;
  };
  const std::vector<Case> cases = {
      {{{"LANGUAGE", "fr_FR:en_US.UTF-8:de"}, {"LANG", "it_IT.UTF-8"}}, {"fr-FR", "en-US", "de"}},
      {{{"LANGUAGE", "fr:en:de:es:it:pt"}}, {"fr", "en", "de", "es", "it"}},  // at most five
      {{{"LANGUAGE", ""}, {"LC_ALL", "de_DE.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, {"de-DE"}},
      {{{"LC_MESSAGES", "pt_BR.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, {"pt-BR"}},
      {{{"LANG", "sr_RS.UTF-8@latin"}}, {"sr-RS"}},
      {{{"LANG", "es_419.UTF-8"}}, {"es-419"}},
      {{{"LANGUAGE", "fr_FR:fr_FR.UTF-8:C:fr_FR@euro"}}, {"fr-FR"}},
      {{{"LANG", "C.UTF-8"}}, {}},
      {{{"LC_ALL", "POSIX"}}, {}},
      {{{"LANG", "!!!"}}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    platform::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(platform::preferred_languages(env), c.languages);
    EXPECT_EQ(text_of(platform::system_locale(env)), json::Value(c.languages).dump());
  }
}

TEST(PlatformCommands, AnswerThroughTheBridge) {
  boost::asio::io_context io;
  Bridge bridge(io.get_executor());
  FakeApp app;
  bridge.manage(app);
  platform::route_commands(bridge, [](std::string_view name) -> std::optional<std::string> {
    if (name == "LANG") return "fr_CA.UTF-8";
    return std::nullopt;
  });
  auto call = [&](std::string name, std::string args) {
    std::optional<Reply> got;
    EXPECT_TRUE(bridge.invoke(InvokeRequest{std::move(name), json::Value::parse(args), {}},
                              [&](Reply r) { got = std::move(r); }));
    // Synchronous: answered before invoke returns.
    EXPECT_TRUE(got.has_value());
    return got.value_or(Reply{Reply::Kind::error, "", {}});
  };
  auto r = call("system_locale", "{}");
  EXPECT_EQ(r.kind, Reply::Kind::value);
  EXPECT_EQ(r.json, R"(["fr-CA"])");
  r = call("open_link", R"j({"url":"javascript:alert(1)"})j");
  EXPECT_EQ(r.kind, Reply::Kind::error);
  EXPECT_EQ(r.json, kRefused);
  r = call("open_link", R"({"url":42})");
  EXPECT_EQ(r.kind, Reply::Kind::argument_error);
  r = call("notify", R"({"title":"t"})");
  EXPECT_EQ(r.kind, Reply::Kind::argument_error);
  EXPECT_NE(r.json.find("body"), std::string::npos);
  r = call("request_attention", "null");
  EXPECT_EQ(r.json, "null");
  EXPECT_TRUE(app.opened.empty());
}

}  // namespace
}  // namespace quorvelle::app
