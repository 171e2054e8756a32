// A 50 MB attachment end to end through the command bridge against the in-process test service
// on loopback: Alice's `send_attachment` (seal, upload, local copy, announcement), Bob's first
// `attachment_bytes` (one download, opened, kept as his copy), and a read from that copy. The
// blob's own costs (seal, open, raw XChaCha20-Poly1305) are in bench_blob_seal; run both
// programs in one session to compare.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "chat/chat_commands.hpp"
#include "files/blob_copies.hpp"
#include "files/file_commands.hpp"
#include "lib/app_handle.hpp"
#include "silent_app.hpp"
#include "lib/bridge.hpp"
#include "lib/core.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/core/api/helpers.hpp"
#include "quorvelle/core/runtime/block_on.hpp"
#include "quorvelle/json/json.hpp"
#include "quorvelle/testservice/service.hpp"
#include "secure/secret_backend.hpp"

namespace {

using namespace quorvelle;
using namespace quorvelle::app;
using quorvelle::bench::SilentApp;


// Decimal megabytes, 50,000,000 bytes; the length of the test file, the size that the read
// benchmarks check, and the unit of the throughput.
constexpr std::size_t kSize = 50 * 1000 * 1000;

// One party of the transfer. `open` fills the core, the bridge and `account`; `sign_in` fills
// `device`, which the MLS state is later created with.
struct Device {
  std::unique_ptr<Core> core;
  std::unique_ptr<Bridge> bridge;
  SilentApp app;
  std::string account, device;

  // Turns the bridge's callback into a blocking call. The promise lives in this frame and the
  // callback holds a reference to it, so the frame has to stay until `future.get()` returns. A
  // request that the bridge does not take returns an error reply at once, without waiting.
  Reply call(InvokeRequest request) {
    std::promise<Reply> reply;
    auto future = reply.get_future();
    if (!bridge->invoke(std::move(request), [&reply](Reply r) { reply.set_value(std::move(r)); }))
      return Reply{Reply::Kind::error, "not routed", {}};
    return future.get();
  }
};

// Members are destroyed in reverse order, so both devices go before the runtime and the service
// they were built on.
struct Setup {
  testservice::Service service{testservice::Options{.test_control = true, .threads = 2}};
  core::Runtime runtime{2};
  // The process id keeps two runs at the same time out of each other's directory.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qv-bench-attachment-" + std::to_string(::getpid()));
  Device alice, bob;
  Uuid conversation;
  Bytes file = SeededRandom(1).bytes(kSize);

  // Goes through Alice's client even for Bob's account, so she must be opened first. Any method
  // other than "PUT" is sent as POST, and a failed request comes back as an empty string.
  std::string control(const std::string& method, const std::string& target, const json::Value& body) {
    return core::block_on(runtime, [&]() -> core::Task<std::string> {
      auto api = alice.core->api();
      auto r = co_await api->get().request<core::RawJson>(
          method == "PUT" ? core::HttpMethod::put : core::HttpMethod::post, target, body);
      co_return r && r->reply ? r->reply->text : std::string();
    }());
  }

  void open(Device& d, const std::string& account, const std::string& name) {
    Core::Options options;
    options.backend = [](const std::string&) { return std::make_unique<MemoryBackend>(); };
    d.core = std::make_unique<Core>(runtime, service.base_url(), dir / name, std::nullopt, std::move(options));
    d.bridge = std::make_unique<Bridge>(runtime.executor());
    d.bridge->manage(*d.core);
    d.bridge->manage(d.app);
    chat::route_chat_commands(*d.bridge);
    files::route_file_commands(*d.bridge);
    d.account = account;
  }
  // The account must already exist on the service. The device id is read before the tokens are
  // moved into the client's session.
  void sign_in(Device& d) {
    auto session =
        json::from_text<core::SessionTokens>(control("POST", "/_test/sessions", json::Value{{"account_id", d.account}}));
    d.device = session->device_id.to_string();
    core::block_on(runtime, d.core->api()->get().store_session(std::move(*session)));
  }

  // The order matters: accounts are registered through Alice's opened client, sessions need the
  // accounts, and the MLS states need the device ids from the sessions.
  Setup() {
    service.start();
    open(alice, std::string(32, 'a'), "alice");
    open(bob, std::string(32, 'b'), "bob");
    // Usernames come from the first four characters of the id: "uaaaa" for Alice, "ubbbb" for Bob.
    for (const auto* d : {&alice, &bob})
      control("POST", "/_test/accounts", json::Value{{"account_id", d->account}, {"username", "u" + d->account.substr(0, 4)}});
    sign_in(alice);
    sign_in(bob);

    // The group is built directly on two local states, with Bob joining from Alice's welcome, and
    // only then are the states moved into the cores.
    auto alice_state = core::E2eeState::create(alice.account, alice.device).value();
    auto bob_state = core::E2eeState::create(bob.account, bob.device).value();
    const Bytes group = alice_state.create_group().value();
    auto added = alice_state.add_members(group, bob_state.key_packages(1).value()).value();
    (void)bob_state.join_from_welcome(added.welcome).value();
    auto token = alice_state.delivery_token(group).value();
    const Bytes hash = core::delivery_token_hash(std::span<const std::uint8_t, 32>(token.data(), 32));
    // The epoch is read after Bob was added, so the service files the group as it stands with both
    // members.
    auto filed = json::parse(control(
        "POST", "/_test/conversations",
        json::Value{{"kind", "group"},
                    {"mls_group_id", base64url_encode(group)},
                    {"epoch", alice_state.epoch(group).value()},
                    {"delivery_token_hash", base64url_encode(hash)},
                    {"members", json::Value::array({json::Value{{"account_id", alice.account}},
                                                    json::Value{{"account_id", bob.account}}})}}));
    conversation = *Uuid::parse(filed.value()["id"].get<std::string>());
    **alice.core->mls_state.try_lock() = std::move(alice_state);
    **bob.core->mls_state.try_lock() = std::move(bob_state);
  }
  // The runtime stops before its files are deleted, and the `error_code` overload keeps a failed
  // removal from throwing out of the destructor.
  ~Setup() {
    runtime.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The call as the shell hands it over: the file already in a buffer of its own.
  InvokeRequest send_request() {
    const json::Value meta{{"conversation", conversation.to_string()}, {"kind", "file"}, {"name", "video.mp4"},
                           {"mime", "video/mp4"}};
    Headers headers{{"x-meta", base64url_encode(as_bytes(meta.dump()))}};
    // `file` is copied here, 50 MB per request, which is why the send benchmark builds its
    // requests outside the timed part.
    return InvokeRequest{"send_attachment", file, std::move(headers)};
  }
  Reply send() { return alice.call(send_request()); }
  // Bob's synchronisation, and the id of the last message of the conversation with its blob.
  std::pair<Uuid, core::BlobRef> receive() {
    auto synced = core::block_on(runtime, chat::sync_messages(bob.app, *bob.core));
    if (!synced) return {};
    // The lock is held until the returned pair has been built, because `m` refers into the store.
    auto held = bob.core->local_state.try_lock();
    const auto& m = (**held)->store.conversations.at(conversation).messages.back();
    return {m.id, m.attachment->blob};
  }
  Reply read(const Uuid& message) {
    return bob.call(InvokeRequest{
        "attachment_bytes",
        json::Value{{"conversation", conversation.to_string()}, {"message", message.to_string()}}, {}});
  }
  void delete_blob(Device& d, const Uuid& blob) {
    core::block_on(runtime, [&]() -> core::Task<void> {
      auto api = d.core->api();
      const std::string path = "/v1/blobs/" + blob.to_string();
      auto deleting = api->get().request_bytes(core::HttpMethod::delete_, path);
      (void)co_await std::move(deleting);
    }());
  }
};

// One instance serves all three benchmarks, built by whichever calls first and before its timing
// loop. The conversation therefore keeps its messages from one benchmark to the next.
Setup& setup() {
  static Setup s;
  return s;
}

void set_bytes(benchmark::State& state) {
  // Ten iterations give 500,000,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_SendAttachment(benchmark::State& state) {
  Setup& s = setup();
  InvokeRequest request = s.send_request();
  for (auto _ : state) {
    Reply r = s.alice.call(std::move(request));
    if (r.kind != Reply::Kind::value) state.SkipWithError(r.json.c_str());
    state.PauseTiming();
    // The call moved the previous request away, so each iteration needs a new one.
    request = s.send_request();
    // Only the last blob stays on the service and in the copies, so that memory does not grow.
    auto [message, blob] = s.receive();
    s.delete_blob(s.alice, blob.id);
    std::error_code ec;
    // Alice's local copy of the blob is a separate file that deleting it on the service does not
    // touch.
    std::filesystem::remove(blob_cache_path(s.alice.core->data_dir(), blob.id), ec);
    state.ResumeTiming();
  }
  set_bytes(state);
}

void BM_FirstRead(benchmark::State& state) {
  Setup& s = setup();
  if (s.send().kind != Reply::Kind::value) state.SkipWithError("send failed");
  auto [message, blob] = s.receive();
  const auto copy = blob_cache_path(s.bob.core->data_dir(), blob.id);
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    // Without this, every read after the first would find Bob's copy and download nothing. On the
    // first pass there may be no file yet, which is not an error.
    std::filesystem::remove(copy, ec);
    state.ResumeTiming();
    Reply r = s.read(message);
    if (r.kind != Reply::Kind::bytes || r.bytes.size() != kSize) state.SkipWithError("read failed");
  }
  set_bytes(state);
  s.delete_blob(s.alice, blob.id);
}

void BM_ReadFromCopy(benchmark::State& state) {
  Setup& s = setup();
  if (s.send().kind != Reply::Kind::value) state.SkipWithError("send failed");
  auto [message, blob] = s.receive();
  // Untimed: this read downloads the blob and leaves the copy that the timed reads use.
  if (s.read(message).bytes.size() != kSize) state.SkipWithError("first read failed");
  for (auto _ : state) {
    Reply r = s.read(message);
    if (r.kind != Reply::Kind::bytes || r.bytes.size() != kSize) state.SkipWithError("read failed");
  }
  set_bytes(state);
  s.delete_blob(s.alice, blob.id);
}

}  // namespace

// A fixed count makes the library run each function once instead of repeating it to find a count,
// which would repeat the untimed sends too. Real time is reported because the work happens on
// other threads; the process CPU time also includes the in-process service.
BENCHMARK(BM_SendAttachment)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(10);
BENCHMARK(BM_FirstRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(10);
BENCHMARK(BM_ReadFromCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(10);
