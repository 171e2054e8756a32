#pragma once
// One test service and one runtime per suite, release keys made by the real minisign program,
// and per test an updater, its managed state and the bridge the three commands are routed on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_handle.hpp"
#include "lib/bridge.hpp"
#include "lib/core.hpp"
#include "platform/updates.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/testsupport/api/service.hpp"
#include "quorvelle/testsupport/temp_dir.hpp"
#include "quorvelle/testsupport/vectors.hpp"
#include "secure/secret_backend.hpp"

namespace quorvelle::app::testing {

namespace fs = std::filesystem;

// The shell as the update commands see it: events and restart requests, recorded.
struct RecordingApp final : AppHandle {
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, std::move(payload));
  }
  void restart() override {
    std::lock_guard lock(mutex);
    ++restarts;
  }
  void focus_main_window() override {}
  bool request_attention() override { return false; }
  bool open_uri(std::string_view) override { return false; }
  bool show_notification(std::string_view, std::string_view) override { return false; }

  std::vector<nlohmann::json> progress() {
    std::lock_guard lock(mutex);
    std::vector<nlohmann::json> out;
    for (const auto& [name, payload] : events)
      if (name == "update-progress") out.push_back(nlohmann::json::parse(payload));
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex);
    events.clear();
  }
  int restart_count() {
    std::lock_guard lock(mutex);
    return restarts;
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  int restarts = 0;
};

// How a test release is signed.
struct Signing {
  std::string key = "release";
  bool legacy = false;  // the "Ed" algorithm: the file itself signed, not its hash
  std::string comment = "timestamp:1767139200\tfile:quorvelle";
};

class UpdateTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) return;
    service_ = new testsupport::ServiceProcess();
    runtime_ = new core::Runtime(2);
    dir_ = new testsupport::TempDir("qv-updates");
    make_key("release");
    make_key("other");
  }
  static void TearDownTestSuite() {
    delete runtime_;
    delete service_;
    delete dir_;
    runtime_ = nullptr;
    service_ = nullptr;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (!service_) GTEST_SKIP() << "minisign is not installed";
    service().withdraw_update();
    service().clear_requests();
    service().clear_scripts();
    server_.text = service().base_url();
    Core::Options options;
    options.backend = [](const std::string&) { return std::make_unique<MemoryBackend>(); };
    core_ = std::make_unique<Core>(runtime(), service().base_url(), data_.path, std::nullopt, std::move(options));
    program_ = dir() / ("programme-" + std::to_string(++counter_));
    std::ofstream(program_, std::ios::binary) << "ancienne version";
    fs::permissions(program_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    start(settings());
  }
  void TearDown() override {
    bridge_.reset();
    updater_.reset();
    core_.reset();
  }

  // The updater as a build for linux-x86_64 at 0.3.0 with the test key would be set up.
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.current_version = "0.3.0";
    s.public_key = base64_encode(as_bytes(testsupport::read_file(dir() / "release.pub")));
    s.target = "linux";
    s.arch = "x86_64";
    s.timeout = std::chrono::seconds(10);
    s.program = program_;
    return s;
  }

  // A new updater and bridge with these settings (the managed state is kept). The install
  // command saves with the test's own step, counted in `saves_` and failing with
  // `save_result_`, or with the program's (Core's local state).
  enum class Save { counted, cores };
  void start(UpdaterSettings s, Save save = Save::counted) {
    bridge_.reset();
    updater_ = std::make_unique<Updater>(runtime().context(), std::move(s));
    bridge_ = std::make_unique<Bridge>(runtime().executor());
    bridge_->manage(app_);
    bridge_->manage(pending_);
    bridge_->manage(server_);
    bridge_->manage(*core_);
    SaveStepFor counted = [this](Core&) -> SaveBeforeInstall {
      return [this]() -> core::Task<std::expected<void, CommandError>> {
        ++saves_;
        co_return save_result_;
      };
    };
    route_update_commands(*bridge_, *updater_, save == Save::counted ? counted : SaveStepFor{});
  }

  // Calls a command through the bridge and waits for its answer.
  Reply call(std::string name) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    InvokeRequest request{std::move(name), json::Value::object(), {}};
    EXPECT_TRUE(bridge_->invoke(std::move(request), [promise](Reply r) { promise->set_value(std::move(r)); }));
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return Reply{Reply::Kind::argument_error, "\"no answer\"", {}};
    }
    return answer.get();
  }
  // The reply as JSON: the value, or the CommandError object.
  nlohmann::json call_json(std::string name) {
    Reply r = call(std::move(name));
    EXPECT_TRUE(r.kind == Reply::Kind::value || r.kind == Reply::Kind::error) << r.json;
    return nlohmann::json::parse(r.json);
  }

  // ---- releases ----

  static void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  }
  static void make_key(const std::string& name) {
    run("minisign -G -W -p " + (dir() / (name + ".pub")).string() + " -s " + (dir() / (name + ".key")).string());
  }

  // The .minisig text of `content` signed by minisign.
  static std::string sign(const std::string& content, const Signing& how) {
    auto file = dir() / ("a-signer-" + std::to_string(++counter_));
    std::ofstream(file, std::ios::binary) << content;
    run("minisign -S " + std::string(how.legacy ? "-l " : "") + "-s " + (dir() / (how.key + ".key")).string() +
        " -m " + file.string() + " -x " + file.string() + ".minisig -t '" + how.comment + "'");
    return testsupport::read_file(file.string() + ".minisig");
  }

  // The release file's content for a version: large enough to arrive in several pieces.
  static std::string content_of(const std::string& version) {
    std::string out = "#!/bin/sh\n# Quorvelle " + version + "\n";
    while (out.size() < 150'000) out += "exec true # " + version + " ---------------------------------------\n";
    return out;
  }

  // The manifest the service publishes for a release at `url` with this signature text.
  static nlohmann::json manifest(const std::string& version, const std::string& url, const std::string& signature) {
    return {{"version", version},
            {"notes", "Notes de version"},
            {"pub_date", "2026-12-31T00:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", base64_encode(as_bytes(signature))}}}}}};
  }

  // Publishes `version`: its file, signed as `how` says, and the manifest for it (with `extra`
  // members). Gives the file's content.
  std::string publish(const std::string& version, const nlohmann::json& extra = nlohmann::json::object(),
                      testsupport::ServiceProcess::ReleaseOptions options = {}, const Signing& how = {}) {
    std::string content = content_of(version);
    std::string name = "quorvelle-" + version;
    service().publish_release(name, content, options);
    auto m = manifest(version, service().release_url(name), sign(content, how));
    m.update(extra);
    service().publish_update(m.dump());
    return content;
  }

  static testsupport::ServiceProcess& service() { return *service_; }
  static core::Runtime& runtime() { return *runtime_; }
  static const fs::path& dir() { return dir_->path; }

  static inline testsupport::ServiceProcess* service_ = nullptr;
  static inline core::Runtime* runtime_ = nullptr;
  static inline testsupport::TempDir* dir_ = nullptr;
  static inline int counter_ = 0;

  testsupport::TempDir data_{"qv-updates-data"};
  std::unique_ptr<Core> core_;
  RecordingApp app_;
  PendingUpdate pending_;
  ServerUrl server_{};
  fs::path program_;
  std::unique_ptr<Updater> updater_;
  std::unique_ptr<Bridge> bridge_;
  std::expected<void, CommandError> save_result_;
  int saves_ = 0;
};

inline nlohmann::json error_json(std::string_view code, std::string_view message) {
  return {{"code", code}, {"message", message}};
}

}  // namespace quorvelle::app::testing
