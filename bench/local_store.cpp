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
#include "quorvelle/core/runtime/pool_parallel.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/crypto/aead.hpp"
#include "quorvelle/json/json.hpp"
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

// The runtime of the application (its default number of threads), whose pool reads the
// conversations side by side.
const Parallel& pool() {
  static core::Runtime rt(core::Runtime::default_threads());
  static const PoolParallel parallel(rt);
  return parallel;
}

// Argument: 1 reads the conversations on the runtime's pool beside the calling thread, 0 on the
// calling thread alone. Measured as wall time, with the CPU time of the whole process.
void BM_StoreLoad(benchmark::State& state) {
  const Parallel* parallel = state.range(0) != 0 ? &pool() : nullptr;
  Store store = big_store();
  (void)store.save(bench_dir(), kAccount, kKey);
  for (auto _ : state) {
    auto loaded = Store::load(bench_dir(), kAccount, kKey, system_clock(), parallel);
    if (!loaded || loaded->conversations.size() != kConversations) state.SkipWithError("store did not load");
    benchmark::DoNotOptimize(loaded);
    // Freeing the store read is not part of reading it.
    state.PauseTiming();
    loaded = Store{};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big_json().size()));
}

void BM_StoreSerialize(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(big_store().serialize());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big_json().size()));
}

void BM_StoreDeserialize(benchmark::State& state) {
  for (auto _ : state) {
    auto read = Store::deserialize(big_json());
    benchmark::DoNotOptimize(read);
    state.PauseTiming();
    read = Store{};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big_json().size()));
}

// The JSON reading alone as the load does it, where the text lies (with the reader's room after
// it), the conversations side by side on the pool (1) or on the calling thread (0); the store
// read is freed outside the timing.
void BM_StoreRead(benchmark::State& state) {
  const Parallel* parallel = state.range(0) != 0 ? &pool() : nullptr;
  std::string padded = big_json();
  padded.append(json::kReadPadding, ' ');
  const std::string_view text(padded.data(), big_json().size());
  for (auto _ : state) {
    auto read = json::from_padded_text<Store>(text, parallel);
    if (!read) state.SkipWithError("store did not read");
    state.PauseTiming();
    read = Store{};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big_json().size()));
}

// The raw baselines write into outputs allocated once, before their loops, as the store's own
// save seals into the buffer kept from the previous save: page faults of a fresh 40 MB output
// would weigh on the baseline alone.
void BM_RawSeal(benchmark::State& state) {
  const Bytes nonce(24, 1);
  Bytes out(big_json().size() + crypto::kAeadTagBytes, 0);
  for (auto _ : state) {
    if (!crypto::aead_seal_into(crypto::Aead::xchacha20_poly1305, kKey, nonce, as_bytes("ENCMSG01"),
                                as_bytes(big_json()), out))
      state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big_json().size()));
}

void BM_RawOpen(benchmark::State& state) {
  const Bytes nonce(24, 1);
  const Bytes sealed =
      *crypto::aead_seal(crypto::Aead::xchacha20_poly1305, kKey, nonce, as_bytes("ENCMSG01"), as_bytes(big_json()));
  Bytes out(big_json().size(), 0);
  for (auto _ : state) {
    if (!crypto::aead_open_into(crypto::Aead::xchacha20_poly1305, kKey, nonce, as_bytes("ENCMSG01"), sealed, out))
      state.SkipWithError("open failed");
    benchmark::DoNotOptimize(out.data());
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
BENCHMARK(BM_StoreLoad)->ArgName("pool")->Arg(1)->Arg(0)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSerialize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreDeserialize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreRead)->ArgName("pool")->Arg(1)->Arg(0)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSeal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtomicWrite)->Unit(benchmark::kMillisecond);

}  // namespace
