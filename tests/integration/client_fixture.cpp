/*
 * Runs real clients against one shared service process and turns the bridge's callback replies
 * into blocking calls a test can assert on. The suite owns the service and the runtime, while each
 * test owns a root directory and its clients. The clients use both shared objects, so they are
 * dropped at the end of the test, before the suite deletes either. Calls by name and raw uploads
 * meet in one helper that maps the reply's kind to an answer; the text variant returns the reply's
 * JSON unparsed.
 */
#include "client_fixture.hpp"

#include "chat/realtime.hpp"
#include "lib/program.hpp"

#include <atomic>

#include "quorvelle/core/records/auth.hpp"

namespace quorvelle::app::testing {

Client::Client(core::Runtime& runtime, const std::string& base_url, const std::filesystem::path& data_dir,
               Core::Options options)
    : runtime_(runtime), data_dir_(data_dir) {
  // A backend given by the caller stays, which is how failing_store takes effect; restart passes
  // none and gets a new in-memory one.
  if (!options.backend) options.backend = [](const std::string&) { return std::make_unique<MemoryBackend>(); };
  core_ = std::make_unique<Core>(runtime, base_url, data_dir, std::nullopt, std::move(options));
  bridge_ = std::make_unique<Bridge>(runtime.executor());
  bridge_->manage(*core_);
  bridge_->manage(app_);
  route_core_commands(*bridge_);
}

Client::~Client() {
  // The notice-socket task uses this Core; it ends before the Core goes.
  if (core_) chat::stop_realtime(*core_);
}

Answer Client::invoke(const std::string& command, Json args, Headers headers) {
  // Going through text converts the test's Json into the JSON type the request holds.
  return call(InvokeRequest{command, json::parse(args.dump()).value(), std::move(headers)});
}

Answer Client::invoke_raw(const std::string& command, Bytes body, Headers headers) {
  return call(InvokeRequest{command, std::move(body), std::move(headers)});
}

Answer Client::call(InvokeRequest request) {
  // Shared, so that the callback keeps the promise alive by itself, even after the early return
  // below.
  auto reply = std::make_shared<std::promise<Reply>>();
  auto future = reply->get_future();
  // Copied before the request is moved away, because the not_routed answer names the command.
  std::string command = request.command;
  bool routed = bridge_->invoke(std::move(request), [reply](Reply r) { reply->set_value(std::move(r)); });
  if (!routed) return {false, Json{{"code", "not_routed"}, {"message", command}}, {}};
  Reply r = future.get();
  // Here the reply's JSON is the bare message, so it is wrapped to make code() and message() work
  // as for other errors.
  if (r.kind == Reply::Kind::argument_error)
    return {false, Json{{"code", "argument"}, {"message", Json::parse(r.json)}}, {}};
  if (r.kind == Reply::Kind::bytes) return {true, Json(), Bytes(r.bytes.begin(), r.bytes.end())};
  return {r.kind == Reply::Kind::value, Json::parse(r.json), {}};
}

std::string Client::invoke_text(const std::string& command, Json args) {
  auto reply = std::make_shared<std::promise<Reply>>();
  auto future = reply->get_future();
  InvokeRequest request{command, json::parse(args.dump()).value(), {}};
  if (!bridge_->invoke(std::move(request), [reply](Reply r) { reply->set_value(std::move(r)); })) return {};
  return future.get().json;
}

std::string Client::access_token() {
  auto api = core_->api();
  if (!api) return {};
  auto tokens = core::block_on(runtime_, api->get().session_tokens());
  return tokens ? std::string(tokens->access_token.view()) : std::string();
}

std::string Client::account_id() {
  auto api = core_->api();
  if (!api) return {};
  auto tokens = core::block_on(runtime_, api->get().session_tokens());
  return tokens ? tokens->account_id : std::string();
}

void ClientTest::SetUpTestSuite() {
  service_ = new testsupport::ServiceProcess();
  runtime_ = new core::Runtime(2);
}

void ClientTest::TearDownTestSuite() {
  // The runtime goes first, while the service its tasks talk to is still running.
  delete runtime_;
  delete service_;
  runtime_ = nullptr;
  service_ = nullptr;
}

void ClientTest::SetUp() {
  auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  root_ = std::filesystem::temp_directory_path() /
          ("quorvelle-it-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
  std::filesystem::remove_all(root_);
  std::filesystem::create_directories(root_);
  new_client();
  // Cleared after the client is built, so the test starts with no requests logged from its
  // start-up.
  service().clear_scripts();
  service().clear_requests();
}

void ClientTest::TearDown() {
  // Each client stops its Core before the directory under it is removed.
  clients_.clear();
  std::filesystem::remove_all(root_);
}

Client& ClientTest::new_client(Core::Options options) {
  // Restarted clients count too, so a number is not reused within a test.
  auto dir = root_ / ("client-" + std::to_string(clients_.size()));
  clients_.push_back(std::make_unique<Client>(runtime(), service().base_url(), dir, std::move(options)));
  return *clients_.back();
}

Core::Options ClientTest::failing_store() {
  Core::Options options;
  options.backend = [](const std::string&) {
    auto backend = std::make_unique<MemoryBackend>();
    backend->fail_all();
    return backend;
  };
  return options;
}

Client& ClientTest::restart(Client& old, Core::Options options) {
  options.backend = nullptr;
  clients_.push_back(std::make_unique<Client>(runtime(), service().base_url(), old.data_dir(), std::move(options)));
  Client& fresh = *clients_.back();
  // The new Core has its own empty store, so the entries are carried over by hand; missing ones
  // are skipped.
  for (auto name : kSecretEntries)
    if (auto value = old.store().get(name)) fresh.store().set(name, value->view());
  return fresh;
}

std::string ClientTest::fresh_username(const std::string& stem) {
  // In process 1234567, the stem "bob" gives "bob.34567.0", and the next call ends in ".1".
  static std::atomic<int> counter{0};
  return stem + "." + std::to_string(::getpid() % 100000) + "." + std::to_string(counter++);
}

std::pair<unsigned, Json> ClientTest::call_service(const std::string& method, const std::string& target,
                                                   const Json& body, const std::string& token) {
  auto r = service().call(method, target, body.is_null() ? std::string() : body.dump(), token);
  return {r.status, r.body.empty() ? Json() : Json::parse(r.body)};
}

}  // namespace quorvelle::app::testing
