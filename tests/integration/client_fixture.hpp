#pragma once
// One test service process per suite, and clients of it as the desktop program builds them: a
// Core on its own data directory and in-memory credential store, with the command bridge on the
// same runtime. `invoke` calls a command by name exactly as the web interface does.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <string>

#include <nlohmann/json.hpp>

#include "account/account.hpp"
#include "account/management.hpp"
#include "lib/app_handle.hpp"
#include "lib/bridge.hpp"
#include "lib/core.hpp"
#include "quorvelle/core/runtime/block_on.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/testsupport/api/service.hpp"
#include "secure/secret_backend.hpp"

namespace quorvelle::app::testing {

using Json = nlohmann::json;

// What a command answered: its JSON value, or its error record.
struct Answer {
  bool ok = false;
  Json value;  // the reply, or {"code", "message"}
  Bytes bytes;  // the reply of a command that answers raw bytes

  std::string code() const { return ok ? std::string() : value.value("code", ""); }
  std::string message() const { return ok ? std::string() : value.value("message", ""); }
};

// The shell as the commands see it: events are kept in order; the desktop services are absent.
class RecordingApp final : public AppHandle {
 public:
  struct Event {
    std::string name;
    Json payload;
  };
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), Json::parse(payload)});
  }
  void restart() override {}
  void focus_main_window() override {}
  bool request_attention() override { return false; }
  bool open_uri(std::string_view) override { return false; }
  bool show_notification(std::string_view, std::string_view) override { return false; }
  // The events so far, and none kept afterwards.
  std::vector<Event> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

class Client {
 public:
  // With an in-memory credential store unless `options` brings its own.
  Client(core::Runtime& runtime, const std::string& base_url, const std::filesystem::path& data_dir,
         Core::Options options = {});
  ~Client();

  Answer invoke(const std::string& command, Json args = Json::object(), Headers headers = {});
  // A call whose payload is raw bytes (an upload), with its request headers.
  Answer invoke_raw(const std::string& command, Bytes body, Headers headers = {});
  // The reply's JSON text as the bridge wrote it (key order kept), or the error's.
  std::string invoke_text(const std::string& command, Json args = Json::object());
  Core& core() { return *core_; }
  RecordingApp& app() { return app_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  SecureStore& store() { return core_->secure_store(); }
  // The access token of the session the client holds now.
  std::string access_token();
  std::string account_id();

 private:
  Answer call(InvokeRequest request);
  core::Runtime& runtime_;
  std::filesystem::path data_dir_;
  RecordingApp app_;
  std::unique_ptr<Core> core_;
  std::unique_ptr<Bridge> bridge_;
};

class ClientTest : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  static testsupport::ServiceProcess& service() { return *service_; }
  static core::Runtime& runtime() { return *runtime_; }
  // A new client on a new data directory.
  Client& new_client(Core::Options options = {});
  // Options whose credential store refuses every call, so secrets stay in memory.
  static Core::Options failing_store();
  Client& client() { return *clients_.front(); }
  // A new process of `old`'s client: the same data directory and credential-store entries (the
  // options' own credential store is not used).
  Client& restart(Client& old, Core::Options options = {});

  // A username no other test of this process has used.
  static std::string fresh_username(const std::string& stem);
  // Calls the service directly, with the bearer token when given.
  static std::pair<unsigned, Json> call_service(const std::string& method, const std::string& target,
                                                const Json& body = nullptr, const std::string& token = {});
  std::size_t requests_to(const std::string& method, const std::string& path) {
    return service().requests_to(method, path).size();
  }

 private:
  static inline testsupport::ServiceProcess* service_ = nullptr;
  static inline core::Runtime* runtime_ = nullptr;
  std::filesystem::path root_;
  std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace quorvelle::app::testing
