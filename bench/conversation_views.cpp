// The views over the local store: `search_messages` over the loaded store of 100,000 messages of
// the local-store benchmarks, with a rare query and one that every message matches, next to a
// plain scan of the same texts (one reused ICU case map, then a substring search), and the part
// that runs under the local-state lock on its own; `conversations_list` of 1,000 conversations of
// 100 messages filed on the in-process test service, next to `refresh_conversations` alone.
#include <benchmark/benchmark.h>
#include <unicode/ucasemap.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "chat/conversation_cache.hpp"
#include "chat/conversation_views.hpp"
#include "lib/core.hpp"
#include "quorvelle/core/api/helpers.hpp"
#include "quorvelle/core/runtime/block_on.hpp"
#include "quorvelle/json/json.hpp"
#include "quorvelle/testservice/service.hpp"
#include "secure/secret_backend.hpp"
#include "store_builder.hpp"

namespace {

using namespace quorvelle;
using namespace quorvelle::app;

constexpr int kListed = 1000;
constexpr int kListedMessages = 100;
// One message of the store holds it; "demain à la gare" is in every one.
const std::string kRare = "Message 999 de la conversation 42 :";
const std::string kEvery = "DEMAIN À LA GARE";

// A Core signed in as the store's account on the in-process test service.
struct Setup {
  testservice::Service service{testservice::Options{.test_control = true, .threads = 2}};
  core::Runtime runtime{2};
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qv-bench-views-" + std::to_string(::getpid()));
  std::unique_ptr<Core> core;

  std::string control(const std::string& target, const json::Value& body) {
    return core::block_on(runtime, [&]() -> core::Task<std::string> {
      auto api = core->api();
      auto requesting = api->get().request<core::RawJson>(core::HttpMethod::post, target, body);
      auto r = co_await std::move(requesting);
      co_return r && r->reply ? r->reply->text : std::string();
    }());
  }

  Setup() {
    service.start();
    Core::Options options;
    options.backend = [](const std::string&) { return std::make_unique<MemoryBackend>(); };
    core = std::make_unique<Core>(runtime, service.base_url(), dir, std::nullopt, std::move(options));
    control("/_test/accounts", json::Value{{"account_id", bench::kAccount}, {"username", "ubench"}});
    auto session = json::from_text<core::SessionTokens>(control("/_test/sessions", json::Value{{"account_id", bench::kAccount}}));
    core::block_on(runtime, core->api()->get().store_session(std::move(*session)));
  }
  ~Setup() {
    runtime.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The store of bench_local_store, loaded.
void load_big_store(Setup& setup) {
  **setup.core->local_state.try_lock() = LocalState{bench::kAccount, bench::big_store()};
}

// 1,000 conversations filed for the account, each with 100 stored messages.
void file_conversations(Setup& setup) {
    core::Store store;
    for (int c = 0; c < kListed; ++c) {
      auto filed = json::parse(setup.control(
          "/_test/conversations",
          json::Value{{"kind", "group"},
                      {"mls_group_id", base64url_encode(Bytes(16, static_cast<std::uint8_t>(c % 251)))},
                      {"members", json::Value::array({json::Value{{"account_id", bench::kAccount}},
                                                      json::Value{{"account_id", "peer" + std::to_string(c)}}})}}));
      auto& conversation = store.conversations[*Uuid::parse(filed.value()["id"].get<std::string>())];
      for (int i = 0; i < kListedMessages; ++i) {
        core::StoredMessage m;
        m.id = Uuid::v4(system_random());
        m.mine = i % 2 == 0;
        m.author = m.mine ? bench::kAccount : "peer" + std::to_string(c);
        m.body = "message " + std::to_string(i) + " : on se retrouve demain à la gare, vers dix heures ?";
        m.sent_at = 1'700'000'000 + c * 1000 + i;
        conversation.messages.push_back(std::move(m));
      }
      conversation.my_read_up_to = conversation.messages[50].id;
    }
    **setup.core->local_state.try_lock() = LocalState{bench::kAccount, std::move(store)};
}

const std::string& query_of(const benchmark::State& state) { return state.range(0) == 0 ? kRare : kEvery; }

void BM_SearchMessages(benchmark::State& state) {
  Setup s;
  load_big_store(s);
  std::size_t hits = 0;
  for (auto _ : state) {
    auto found = core::block_on(s.runtime, chat::search_messages(*s.core, query_of(state), std::nullopt));
    if (!found) state.SkipWithError("search failed");
    else hits = found->size();
  }
  state.SetLabel(std::to_string(hits) + " hits");
}

// What the command does while it holds the local-state lock.
void BM_SearchUnderTheLock(benchmark::State& state) {
  Setup s;
  load_big_store(s);
  auto held = s.core->local_state.try_lock();
  const core::Store& store = (**held)->store;
  const core::SearchFilter none;
  for (auto _ : state) benchmark::DoNotOptimize(chat::search_store(store, query_of(state), none));
}

// The baseline: every body lower-cased with one reused case map into one reused buffer, then
// searched for the lower-cased query.
void BM_PlainScan(benchmark::State& state) {
  const core::Store& store = bench::big_store();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  auto lower = [&](std::string_view in, std::string& out) {
    out.resize(in.size() * 3 + 16);
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), in.data(),
                                     static_cast<int32_t>(in.size()), &e);
    out.resize(U_SUCCESS(e) ? static_cast<std::size_t>(n) : 0);
  };
  std::string query;
  lower(query_of(state), query);
  std::string buffer;
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const auto& [id, conversation] : store.conversations)
      for (const auto& m : conversation.messages) {
        lower(m.body, buffer);
        if (buffer.find(query) != std::string::npos) ++hits;
      }
    benchmark::DoNotOptimize(hits);
  }
  state.SetLabel(std::to_string(hits) + " matches");
}

void BM_ConversationsList(benchmark::State& state) {
  Setup s;
  file_conversations(s);
  for (auto _ : state) {
    auto listed = core::block_on(s.runtime, chat::conversations_list(*s.core));
    if (!listed || listed->size() != kListed) state.SkipWithError("list failed");
  }
}

void BM_RefreshConversations(benchmark::State& state) {
  Setup s;
  file_conversations(s);
  for (auto _ : state) {
    auto listed = core::block_on(s.runtime, refresh_conversations(*s.core));
    if (!listed || listed->size() != kListed) state.SkipWithError("refresh failed");
  }
}

BENCHMARK(BM_SearchMessages)->ArgName("every")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchUnderTheLock)->ArgName("every")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainScan)->ArgName("every")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConversationsList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefreshConversations)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
