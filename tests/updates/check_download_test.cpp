// update_check and update_download against the test service: which releases are offered, what
// the reply says of them, the progress events, and which downloads are refused.
#include "update_fixture.hpp"

#include "quorvelle/base/texts.hpp"

namespace quorvelle::app::testing {
namespace {

const nlohmann::json kCheckFailed = error_json("update_check", texts::update_check_failed);
const nlohmann::json kSignatureRefused = error_json("update_signature", texts::update_signature_refused);
const nlohmann::json kDownloadFailed = error_json("update_download", texts::update_download_failed);

using Check = UpdateTest;

// Any version that differs from the running 0.3.0 in one of its five parts is offered, a lower
// one too; the very same version is not.
TEST_F(Check, OffersEveryVersionButTheRunningOne) {
  struct Case {
    std::string version;
    bool offered;
  };
  for (const Case& c : std::vector<Case>{{"0.4.0", true},
                                         {"0.2.9", true},
                                         {"1.0.0", true},
                                         {"0.3.1", true},
                                         {"0.3.0-beta.1", true},
                                         {"0.3.0+build.7", true},
                                         {"v0.4.0", true},
                                         {"0.3.0", false}}) {
    publish(c.version);
    auto reply = call_json("update_check");
    EXPECT_EQ(reply["current"], "0.3.0") << c.version;
    if (c.offered) {
      ASSERT_TRUE(reply["latest"].is_object()) << c.version << ": " << reply;
      EXPECT_EQ(reply["latest"]["version"], c.version.starts_with('v') ? c.version.substr(1) : c.version);
      EXPECT_EQ(reply["latest"]["ready"], false);
    } else {
      EXPECT_EQ(reply.dump(), R"({"current":"0.3.0","latest":null})") << c.version;
    }
  }
  // The placeholders of the address are filled with this build's platform and version.
  auto asked = service().requests_to("GET", "/v1/updates/linux/x86_64/0.3.0");
  EXPECT_EQ(asked.size(), 8u);

  // No release at all: the service answers 204.
  service().withdraw_update();
  EXPECT_EQ(call_json("update_check").dump(), R"({"current":"0.3.0","latest":null})");
}

// "critical" only when it is a JSON boolean; "notes" is "notes_by_lang" as it is, or null.
TEST_F(Check, CriticalAndNotesComeFromTheManifest) {
  struct Case {
    nlohmann::json extra;
    bool critical;
    nlohmann::json notes;
  };
  const nlohmann::json by_lang = {{"fr", "Corrections."}, {"en", "Fixes."}};
  for (const Case& c : std::vector<Case>{{{{"critical", true}}, true, nullptr},
                                         {{{"critical", false}}, false, nullptr},
                                         {{{"critical", "true"}}, false, nullptr},
                                         {{{"critical", 1}}, false, nullptr},
                                         {nlohmann::json::object(), false, nullptr},
                                         {{{"notes_by_lang", by_lang}}, false, by_lang},
                                         {{{"notes_by_lang", "Corrections."}}, false, "Corrections."},
                                         {{{"notes_by_lang", {1, 2}}}, false, {1, 2}}}) {
    publish("0.4.0", c.extra);
    auto reply = call_json("update_check");
    EXPECT_EQ(reply["latest"]["critical"], c.critical) << c.extra;
    EXPECT_EQ(reply["latest"]["notes"], c.notes) << c.extra;
  }
  // The whole reply, members in their order; the manifest's own "notes" are not passed on.
  publish("0.4.0", {{"critical", true}, {"notes_by_lang", by_lang}});
  EXPECT_EQ(call(std::string("update_check")).json,
            R"({"current":"0.3.0","latest":{"version":"0.4.0","critical":true,"notes":{"en":"Fixes.","fr":"Corrections."},"ready":false}})");
}

// A manifest that cannot be used, a failed request, or an address the updater may not use.
TEST_F(Check, FailuresAreTheCheckError) {
  const std::string file = service().release_url("quorvelle-0.4.0");
  const std::string sig = base64_encode(as_bytes(sign(content_of("0.4.0"), {})));
  const nlohmann::json platforms = {{"linux-x86_64", {{"url", file}, {"signature", sig}}}};
  struct Case {
    std::string what;
    std::string manifest;
  };
  for (const Case& c : std::vector<Case>{
           {"not JSON", "<html>"},
           {"an array", "[]"},
           {"no version", nlohmann::json{{"platforms", platforms}}.dump()},
           {"a version that is none", nlohmann::json{{"version", "4"}, {"platforms", platforms}}.dump()},
           {"no file for this platform", nlohmann::json{{"version", "0.4.0"},
                                                        {"platforms", {{"windows-x86_64", {{"url", file}, {"signature", sig}}}}}}
                                             .dump()},
           {"no signature", nlohmann::json{{"version", "0.4.0"}, {"url", file}}.dump()},
           {"a file over plain http elsewhere",
            nlohmann::json{{"version", "0.4.0"}, {"url", "http://example.com/quorvelle"}, {"signature", sig}}.dump()},
           {"a file address that is none", nlohmann::json{{"version", "0.4.0"}, {"url", "quorvelle"}, {"signature", sig}}.dump()},
       }) {
    service().publish_update(c.manifest);
    EXPECT_EQ(call_json("update_check"), kCheckFailed) << c.what;
  }

  // The file named at the top of the manifest serves every platform.
  service().publish_update(nlohmann::json{{"version", "0.4.0"}, {"url", file}, {"signature", sig}}.dump());
  EXPECT_EQ(call_json("update_check")["latest"]["version"], "0.4.0");

  service().script({{"path", "/v1/updates/linux/x86_64/0.3.0"}, {"status", 500}, {"body", "{}"}});
  EXPECT_EQ(call_json("update_check"), kCheckFailed) << "status 500";
  // Twice: curl tries once more on a new connection when a reused one closes unanswered.
  service().script({{{"path", "/v1/updates/linux/x86_64/0.3.0"}, {"drop", true}},
                    {{"path", "/v1/updates/linux/x86_64/0.3.0"}, {"drop", true}}});
  EXPECT_EQ(call_json("update_check"), kCheckFailed) << "connection dropped";

  // Server addresses: not one, plain http on a host that is not this machine, nobody there.
  service().clear_requests();
  for (std::string server : {std::string("pas une adresse"), std::string("http://example.com"),
                             std::string("ftp://127.0.0.1"), "http://127.0.0.1:" + std::to_string(testsupport::unused_port())}) {
    server_.text = server;
    EXPECT_EQ(call_json("update_check"), kCheckFailed) << server;
    EXPECT_EQ(call_json("update_download"), kCheckFailed) << server;
  }
  EXPECT_TRUE(service().requests().empty());
  EXPECT_TRUE(app_.progress().empty());
}

TEST(UpdateAddress, HttpsOrLoopbackHttpOnly) {
  struct Case {
    std::string url;
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{{"https://releases.example.com/q/0.4.0", true},
                                         {"HTTPS://Releases.Example.com/", true},
                                         {"https://93.184.216.34:8443/x", true},
                                         {"http://127.0.0.1:8080/v1/releases/x", true},
                                         {"http://localhost/x", true},
                                         {"http://[::1]:9/x", true},
                                         {"http://0x7f.1/x", true},  // 127.0.0.1 written otherwise
                                         {"http://example.com/x", false},
                                         {"http://127.0.0.2/x", false},
                                         {"http://localhost.example.com/x", false},
                                         {"http://127.0.0.1.example.com/x", false},
                                         {"ws://127.0.0.1/x", false},
                                         {"ftp://127.0.0.1/x", false},
                                         {"file:///usr/bin/quorvelle", false},
                                         {"https://", false},
                                         {"/v1/releases/x", false},
                                         {"", false}}) {
    EXPECT_EQ(acceptable_update_url(c.url), c.accepted) << c.url;
  }
}

using Download = UpdateTest;

// Each piece adds to the count; the total is the announced size, or null without one.
TEST_F(Download, ProgressEventsCountTheBytesReceived) {
  for (bool chunked : {false, true}) {
    app_.clear();
    std::string content = publish(chunked ? "0.5.0" : "0.4.0", nlohmann::json::object(), {.chunked = chunked});
    auto reply = call_json("update_download");
    ASSERT_TRUE(reply["latest"].is_object()) << reply;
    EXPECT_EQ(reply["latest"]["ready"], true);

    auto events = app_.progress();
    ASSERT_GE(events.size(), 2u) << "chunked " << chunked;
    std::uint64_t last = 0;
    for (const auto& e : events) {
      ASSERT_TRUE(e.is_array() && e.size() == 2) << e;
      std::uint64_t received = e[0];
      EXPECT_GT(received, last) << e;
      last = received;
      if (chunked) EXPECT_TRUE(e[1].is_null()) << e;
      else EXPECT_EQ(e[1], content.size()) << e;
    }
    EXPECT_EQ(last, content.size()) << "no event marks the end; the last one counts every byte";
    EXPECT_TRUE(pending_.holds_version(chunked ? "0.5.0" : "0.4.0"));
  }
}

// Release hosts may move their files: the check and the download follow a redirection (plain
// http only because these addresses are loopback ones).
TEST_F(Download, TheCheckAndTheDownloadFollowRedirections) {
  const std::string content = publish("0.4.0");
  const std::string moved = service().release_url("deplace");
  service().publish_update(manifest("0.4.0", moved, sign(content, {})).dump());
  const std::string endpoint = "/v1/updates/linux/x86_64/0.3.0";
  service().script(nlohmann::json::array(
      {{{"method", "GET"}, {"path", endpoint}, {"status", 307}, {"headers", {{"location", endpoint + "?ici"}}}},
       {{"method", "GET"},
        {"path", "/v1/releases/deplace"},
        {"status", 302},
        {"headers", {{"location", service().release_url("quorvelle-0.4.0")}}}}}));
  auto reply = call_json("update_download");
  ASSERT_TRUE(reply["latest"].is_object()) << reply;
  EXPECT_EQ(reply["latest"]["ready"], true);
  EXPECT_TRUE(pending_.holds_version("0.4.0"));
  EXPECT_EQ(service().requests_to("GET", endpoint).size(), 2u);
  EXPECT_EQ(service().requests_to("GET", "/v1/releases/deplace").size(), 1u);
  EXPECT_EQ(service().requests_to("GET", "/v1/releases/quorvelle-0.4.0").size(), 1u);
}

// "ready" tells whether the release offered now is the one downloaded.
TEST_F(Download, ReadyOnlyForTheVersionHeld) {
  publish("0.4.0");
  EXPECT_EQ(call_json("update_check")["latest"]["ready"], false);
  EXPECT_EQ(call_json("update_download")["latest"]["ready"], true);
  EXPECT_EQ(call_json("update_check")["latest"]["ready"], true);

  publish("0.5.0");
  auto reply = call_json("update_check");
  EXPECT_EQ(reply["latest"]["version"], "0.5.0");
  EXPECT_EQ(reply["latest"]["ready"], false);
  EXPECT_TRUE(pending_.holds_version("0.4.0"));  // the check changes nothing

  // Nothing offered: nothing is downloaded, nothing emitted, the held release stays.
  app_.clear();
  publish("0.3.0");
  EXPECT_EQ(call_json("update_download").dump(), R"({"current":"0.3.0","latest":null})");
  EXPECT_TRUE(app_.events.empty());
  EXPECT_TRUE(pending_.holds_version("0.4.0"));

  // A later download replaces the release held.
  publish("0.5.0");
  EXPECT_EQ(call_json("update_download")["latest"]["ready"], true);
  EXPECT_TRUE(pending_.holds_version("0.5.0"));
  EXPECT_FALSE(pending_.holds_version("0.4.0"));
}

// Both of minisign's algorithms are accepted; anything that does not verify against the
// configured key is refused, and the release downloaded before stays ready.
TEST_F(Download, SignatureRefusalsKeepTheEarlierDownload) {
  publish("0.4.0", nlohmann::json::object(), {}, {.legacy = true});
  ASSERT_EQ(call_json("update_download")["latest"]["ready"], true);

  const std::string version = "0.5.0";
  const std::string name = "quorvelle-" + version;
  const std::string content = content_of(version);
  const std::string good = sign(content, {});
  auto flip = [](std::string s, std::size_t at) {
    s[at] = s[at] == 'A' ? 'B' : 'A';
    return s;
  };
  // The lines of the signature file: untrusted comment, signature, trusted comment, global one.
  auto line_start = [&](int n) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) at = good.find('\n', at) + 1;
    return at;
  };
  std::string altered_comment = good;
  altered_comment.replace(line_start(2), good.find('\n', line_start(2)) - line_start(2),
                          "trusted comment: timestamp:1767139200\tfile:quorvelle\tcritical");
  struct Case {
    std::string what;
    std::string served;     // the file served
    std::string signature;  // the signature text in the manifest
  };
  std::string tampered = content;
  tampered[content.size() / 2] ^= 0x01;
  for (const Case& c : std::vector<Case>{
           {"a file changed after signing", tampered, good},
           {"a longer file", content + "\n", good},
           {"a signature changed", content, flip(good, line_start(1) + 20)},
           {"another key's signature", content, sign(content, {.key = "other"})},
           {"the trusted comment changed after signing", content, altered_comment},
           {"a global signature changed", content, flip(good, line_start(3) + 10)},
           {"no signature at all", content, "pas une signature"},
       }) {
    service().publish_release(name, c.served);
    service().publish_update(manifest(version, service().release_url(name), c.signature).dump());
    EXPECT_EQ(call_json("update_download"), kSignatureRefused) << c.what;
    EXPECT_TRUE(pending_.holds_version("0.4.0")) << c.what;
    EXPECT_EQ(call_json("update_check")["latest"]["ready"], false) << c.what;
  }

  // The signature as the .minisig text itself, not base64: the same check.
  service().publish_release(name, content);
  auto m = manifest(version, service().release_url(name), good);
  m["platforms"]["linux-x86_64"]["signature"] = good;
  service().publish_update(m.dump());
  EXPECT_EQ(call_json("update_download")["latest"]["ready"], true);
}

// A configured key that is not a minisign key refuses every release by its signature.
TEST_F(Download, AnUnreadableKeyRefusesEveryRelease) {
  for (std::string key : {std::string(), std::string("cGFzIHVuZSBjbMOp"),
                          base64_encode(as_bytes(testsupport::read_file(dir() / "release.key")))}) {
    auto s = settings();
    s.public_key = key;
    start(s);
    publish("0.4.0");
    EXPECT_EQ(call_json("update_download"), kSignatureRefused) << key;
    EXPECT_FALSE(pending_.holds_version("0.4.0"));
  }
}

// Everything else that stops a download: the download error, the held release kept.
TEST_F(Download, InterruptedDownloadsKeepTheEarlierOne) {
  publish("0.4.0");
  ASSERT_EQ(call_json("update_download")["latest"]["ready"], true);

  const std::string content = content_of("0.5.0");
  const std::string good = sign(content, {});
  auto offer = [&](const std::string& url) {
    service().publish_update(manifest("0.5.0", url, good).dump());
  };

  // The connection closes halfway through: the pieces received were counted, then it failed.
  app_.clear();
  service().publish_release("coupe", content, {.cut_after = content.size() / 2});
  offer(service().release_url("coupe"));
  EXPECT_EQ(call_json("update_download"), kDownloadFailed);
  for (const auto& e : app_.progress()) EXPECT_LE(e[0].get<std::uint64_t>(), content.size() / 2) << e;

  // No such file: the error page is no part of the release, and not counted.
  app_.clear();
  offer(service().release_url("absent"));
  EXPECT_EQ(call_json("update_download"), kDownloadFailed);
  EXPECT_TRUE(app_.progress().empty());

  // Nobody listening where the file should be.
  offer("http://127.0.0.1:" + std::to_string(testsupport::unused_port()) + "/quorvelle");
  EXPECT_EQ(call_json("update_download"), kDownloadFailed);

  // Slower than the time-out.
  auto s = settings();
  s.timeout = std::chrono::milliseconds(300);
  start(s);
  service().publish_release("lent", content);
  offer(service().release_url("lent"));
  service().script({{"method", "GET"}, {"path", "/v1/releases/lent"}, {"delay_ms", 1500}, {"body", content}});
  EXPECT_EQ(call_json("update_download"), kDownloadFailed);

  EXPECT_TRUE(pending_.holds_version("0.4.0"));
}

}  // namespace
}  // namespace quorvelle::app::testing
