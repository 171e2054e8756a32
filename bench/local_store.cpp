// Loading and saving an account's sealed message store of 100,000 stored messages, next to
// sealing and opening the same number of bytes with XChaCha20-Poly1305 alone, and the shares of
// the JSON layer and of the file write.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "quorvelle/base/files.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/core/localstore/store_file.hpp"
#include "quorvelle/crypto/aead.hpp"
#include "store_builder.hpp"

namespace {

using namespace quorvelle;
using namespace quorvelle::core;
namespace fs = std::filesystem;

using bench::big_store;
using bench::kAccount;
using bench::kConversations;
const Bytes kKey(32, 0x5a);

const std::string& big_json() {
  static const std::string json = big_store().serialize();
  return json;
}

// A folder of its own, removed at exit.
struct BenchDir {
  fs::path path = fs::temp_directory_path() / ("qv-bench-store-" + std::to_string(getpid()));
  BenchDir() { fs::create_directories(path); }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& bench_dir() {
  static const BenchDir dir;
  return dir.path;
}

void BM_StoreSave(benchmark::State& state) {
  Store store = big_store();
  for (auto _ : state) {
    auto saved = store.save(bench_dir(), kAccount, kKey);
    if (!saved) state.SkipWithError(saved.error().c_str());
  }
  // A label, not a counter: the CSV reporter needs every benchmark of a run to carry the same
  // counters, and the other benchmarks have no such size of their own.
  state.SetLabel("json_bytes=" + std::to_string(big_json().size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big_json().size()));
}

void BM_StoreLoad(benchmark::State& state) {
  Store store = big_store();
  (void)store.save(bench_dir(), kAccount, kKey);
  for (auto _ : state) {
    auto loaded = Store::load(bench_dir(), kAccount, kKey);
    if (!loaded || loaded->conversations.size() != kConversations) state.SkipWithError("store did not load");
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big_json().size()));
}

void BM_StoreSerialize(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(big_store().serialize());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big_json().size()));
}

void BM_StoreDeserialize(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Store::deserialize(big_json()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big_json().size()));
}

void BM_RawSeal(benchmark::State& state) {
  const Bytes nonce(24, 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        crypto::aead_seal(crypto::Aead::xchacha20_poly1305, kKey, nonce, as_bytes("ENCMSG01"), as_bytes(big_json())));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big_json().size()));
}

void BM_RawOpen(benchmark::State& state) {
  const Bytes nonce(24, 1);
  const Bytes sealed =
      *crypto::aead_seal(crypto::Aead::xchacha20_poly1305, kKey, nonce, as_bytes("ENCMSG01"), as_bytes(big_json()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::aead_open(crypto::Aead::xchacha20_poly1305, kKey, nonce, as_bytes("ENCMSG01"), sealed));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big_json().size()));
}

// The file write alone: the same number of bytes through the atomic write (flushed to disk).
void BM_AtomicWrite(benchmark::State& state) {
  const Bytes bytes(big_json().size() + 48, 0x33);
  for (auto _ : state) {
    if (!write_file_atomic(bench_dir() / "raw.bin", bytes)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big_json().size()));
}

BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSerialize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreDeserialize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSeal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtomicWrite)->Unit(benchmark::kMillisecond);

}  // namespace
