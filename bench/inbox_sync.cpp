// Inbox synchronisation of one batch of 1,000 texts against the in-process test service: the
// whole command (fetch, open, check, apply, both sealed files, acknowledgement), next to opening
// the same kind of items alone with the MLS state. With an empty store and with one of 100,000
// messages (every batch rewrites the store).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "chat/chat_commands.hpp"
#include "lib/app_handle.hpp"
#include "silent_app.hpp"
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

// Times how long Bob's client takes to take in 1,000 sealed texts through a service in the same
// process, and how long his MLS state takes to open such texts by itself. Setup builds both sides:
// Alice exists as an MLS state only, Bob as a full Core with a session and a store on disk. Before
// each timed round, with the clock paused, Alice's state seals a new batch, which the
// synchronisation benchmark also files at the service. Both MLS states carry on from round to
// round, so batches are opened once, in the order they were sealed.
constexpr int kItems = 1000;

// Members are destroyed in reverse order of declaration, so bob goes before the runtime and the
// service he was built on. Keep those two above him.
struct Setup {
  testservice::Service service{testservice::Options{.test_control = true, .threads = 2}};
  core::Runtime runtime{2};
  // The process id keeps two programs running at once apart. Setups within one process share this
  // path, so one must be gone, with its folder, before the next is built.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qv-bench-sync-" + std::to_string(::getpid()));
  std::unique_ptr<Core> bob;
  std::optional<core::E2eeState> alice;
  Bytes group;
  Uuid conversation;
  std::string bob_device;
  SilentApp app;

  // Sends the body through Bob's own API client and blocks until the answer is there. A method
  // other than "PUT" goes out as POST. A failed request gives an empty string, so the failure
  // shows only where a caller parses the text.
  std::string control(const std::string& method, const std::string& target, const json::Value& body) {
    return core::block_on(runtime, [&]() -> core::Task<std::string> {
      auto api = bob->api();
      auto r = co_await api->get().request<core::RawJson>(method == "PUT" ? core::HttpMethod::put : core::HttpMethod::post,
                                                            target, body);
      co_return r && r->reply ? r->reply->text : std::string();
    }());
  }

  explicit Setup(std::size_t stored_messages) {
    service.start();
    Core::Options options;
    options.backend = [](const std::string&) { return std::make_unique<MemoryBackend>(); };
    bob = std::make_unique<Core>(runtime, service.base_url(), dir, std::nullopt, std::move(options));
    const std::string alice_id(32, 'a'), bob_id(32, 'b');
    // The ids are 32 equal letters, so the first four give the usernames "uaaaa" and "ubbbb".
    for (const auto& id : {alice_id, bob_id}) control("POST", "/_test/accounts", json::Value{{"account_id", id}, {"username", "u" + id.substr(0, 4)}});
    auto session = json::from_text<core::SessionTokens>(control("POST", "/_test/sessions", json::Value{{"account_id", bob_id}}));
    // Read before the session is moved away below. Bob's MLS state and every filed item must name
    // this same device.
    bob_device = session->device_id.to_string();
    core::block_on(runtime, bob->api()->get().store_session(std::move(*session)));

    alice = core::E2eeState::create(alice_id, "alice-device").value();
    auto bob_state = core::E2eeState::create(bob_id, bob_device).value();
    group = alice->create_group().value();
    // Bob's state supplies the key package and joins from the resulting welcome while it is still
    // a local variable; only afterwards is it moved into his Core.
    auto added = alice->add_members(group, bob_state.key_packages(1).value()).value();
    (void)bob_state.join_from_welcome(added.welcome).value();
    auto token = alice->delivery_token(group).value();
    // The service is given the hash, not the token. The fixed-size span needs a token of at least
    // 32 bytes.
    const Bytes hash = core::delivery_token_hash(std::span<const std::uint8_t, 32>(token.data(), 32));
    auto filed = json::parse(control("POST", "/_test/conversations",
                                     json::Value{{"kind", "group"},
                                                 {"mls_group_id", base64url_encode(group)},
                                                 {"epoch", alice->epoch(group).value()},
                                                 {"delivery_token_hash", base64url_encode(hash)},
                                                 {"members", json::Value::array({json::Value{{"account_id", alice_id}},
                                                                                 json::Value{{"account_id", bob_id}}})}}));
    conversation = *Uuid::parse(filed.value()["id"].get<std::string>());
    // Matches the service's batch size to one round, so that the 1,000 items filed together can be
    // handed out together.
    control("PUT", "/_test/inbox-batch", json::Value{{"size", kItems}});
    **bob->mls_state.try_lock() = std::move(bob_state);

    // The store of 100,000 messages: 100 conversations of texts.
    auto held = bob->local_state.try_lock();
    core::Store scratch;
    core::Store& store = **bob->account_store(**held, bob_id, scratch);
    for (std::size_t i = 0; i < stored_messages; ++i) {
      core::StoredMessage m;
      m.id = Uuid::v4(system_random());
      m.author = alice_id;
      m.body = "un message de taille moyenne, comme on en écrit tous les jours " + std::to_string(i);
      m.sent_at = 1'700'000'000 + static_cast<std::int64_t>(i);
      // Sixteen equal bytes of value i % 100 give 100 distinct conversation ids: messages 0, 100
      // and 200 share one. With 100,000 messages each conversation gets 1,000, in rising order of
      // sent_at; with 0 the loop adds nothing.
      Bytes key(16, static_cast<std::uint8_t>(i % 100));
      store.conversations[*Uuid::from_bytes(key)].messages.push_back(std::move(m));
    }
  }
  ~Setup() {
    // The runtime stops before the folder goes, so that its work does not run on into the removal.
    // The error_code overload reports a failed removal without throwing out of the destructor.
    runtime.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // kItems sealed texts of Alice's, filed into Bob's inbox.
  std::vector<core::InboxItem> seal_items() {
    std::vector<core::InboxItem> items;
    for (int i = 0; i < kItems; ++i) {
      core::Envelope e;
      e.sent_at = 1'800'000'000;
      core::content::Text t;
      t.id = Uuid::v7(system_clock(), system_random());
      t.body = "bonjour, voici le message numéro " + std::to_string(i);
      e.content = t;
      std::string plain = e.serialize();
      core::InboxItem item;
      item.id = Uuid::v4(system_random());
      item.conversation_id = conversation;
      item.kind = "message";
      // Each encryption moves Alice's sending ratchet on and uses a new key. An item opened once
      // cannot be opened again by the same state, hence a new batch for each round.
      item.payload = alice->encrypt_for_group(group, as_bytes(plain)).value();
      items.push_back(std::move(item));
    }
    return items;
  }
  // Posts one request per item, in sealing order. That makes 1,000 round trips for a batch, which
  // is why callers keep it outside the timing.
  void file(const std::vector<core::InboxItem>& items) {
    for (const auto& item : items)
      control("POST", "/_test/inbox", json::Value{{"device_id", bob_device}, {"conversation_id", conversation.to_string()},
                                                  {"kind", "message"}, {"payload", base64url_encode(item.payload)}});
  }
};

void BM_SyncOneBatch(benchmark::State& state) {
  Setup s(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    s.file(s.seal_items());
    state.ResumeTiming();
    auto synced = core::block_on(s.runtime, chat::sync_messages(s.app, *s.bob));
    // All the texts belong to one conversation; a result of any size but 1 marks the run as
    // failed.
    if (!synced || synced->size() != 1) state.SkipWithError("synchronisation failed");
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetLabel(std::to_string(state.range(0)) + " stored messages");
}
// Wall time is needed because work done on the runtime's threads would not count in the CPU time
// of the calling thread.
BENCHMARK(BM_SyncOneBatch)->Arg(0)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_OpenItemsAlone(benchmark::State& state) {
  Setup s(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto items = s.seal_items();
    state.ResumeTiming();
    // The lock is taken inside the timing and released at the end of each round, when held goes
    // out of scope.
    auto held = s.bob->mls_state.try_lock();
    for (const auto& item : items)
      if (!(**held)->open_inbox_item(item)) state.SkipWithError("an item did not open");
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_OpenItemsAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
