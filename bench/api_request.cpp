// Request overhead of the API client against the in-process test service: typed GET requests
// on one HTTP/1.1 keep-alive connection, one after the other.
#include <benchmark/benchmark.h>

#include "quorvelle/core/api/api_client.hpp"
#include "quorvelle/core/runtime/block_on.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/testservice/service.hpp"

namespace {

using namespace quorvelle;

struct Setup {
  testservice::Service service{testservice::Options{.threads = 1}};
  core::Runtime runtime{1};
  std::unique_ptr<core::ApiClient> api;
  Setup() {
    service.start();
    api = std::move(*core::ApiClient::create(service.base_url(), runtime.context()));
  }
  ~Setup() {
    runtime.stop();
    api.reset();
  }
};

// Each request awaited from a thread outside the runtime, as a command's caller would.
void BM_RequestRoundTrip(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    auto r = core::block_on(s.runtime, s.api->request<json::Value>(core::HttpMethod::get, "/v1/app"));
    if (!r) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 100 requests in a row inside one coroutine: the client's own cost per request.
void BM_RequestsInOneTask(benchmark::State& state) {
  Setup s;
  constexpr int kBatch = 100;
  for (auto _ : state) {
    bool ok = core::block_on(s.runtime, [&]() -> core::Task<bool> {
      for (int i = 0; i < kBatch; ++i) {
        auto r = co_await s.api->request<json::Value>(core::HttpMethod::get, "/v1/app");
        if (!r) co_return false;
      }
      co_return true;
    }());
    if (!ok) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_RequestsInOneTask)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
