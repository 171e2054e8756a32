// Sealing and opening a 50 MB attachment blob against raw XChaCha20-Poly1305 over the same bytes
// (one call on the same cipher core). The blob adds the padding, the 64 KiB chunking and the
// SHA-256 of the container; with a pool, the hash runs on the runtime's threads beside the
// cipher. Every output is written into a buffer allocated once before the timing loop, so that
// the page faults of fresh 50 MB outputs weigh on neither side of a ratio; the *Allocating forms
// show the public functions that return their output, against raw calls that do likewise.
//
// Times are wall-clock (the blob's hash runs on another thread); the CPU column is the whole
// process's, so it shows the work of the pool as well.
#include <benchmark/benchmark.h>

#include "quorvelle/base/random.hpp"
#include "quorvelle/core/blobs/blob.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/crypto/aead.hpp"
#include "quorvelle/crypto/hash.hpp"

namespace {

using namespace quorvelle;

constexpr std::size_t kSize = 50 * 1000 * 1000;
constexpr auto kAead = crypto::Aead::xchacha20_poly1305;

const Bytes& file() {
  static const Bytes f = [] {
    SeededRandom rng(1);
    return rng.bytes(kSize);
  }();
  return f;
}

// The application's runtime has at least two threads; the caller here is outside it, as a
// command's blocking step would be.
core::Runtime& runtime() {
  static core::Runtime rt(2);
  return rt;
}

const Bytes kKey(32, 1);
const Bytes kNonce(24, 2);

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

boost::asio::any_io_executor pool_of(const benchmark::State& state) {
  return state.range(0) != 0 ? runtime().executor() : boost::asio::any_io_executor{};
}

void BM_SealBlob(benchmark::State& state) {
  const auto pool = pool_of(state);
  Bytes out(core::sealed_blob_length(kSize));
  for (auto _ : state) {
    auto sealed = core::seal_blob_into(file(), out, system_random(), pool);
    if (!sealed) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

void BM_RawXChaChaSeal(benchmark::State& state) {
  Bytes out(kSize + crypto::kAeadTagBytes);
  for (auto _ : state) {
    if (!crypto::aead_seal_into(kAead, kKey, kNonce, {}, file(), out)) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

void BM_OpenBlob(benchmark::State& state) {
  const auto pool = pool_of(state);
  const auto sealed = core::seal_blob(file());
  Bytes out(kSize);
  for (auto _ : state) {
    if (!core::open_blob_into(sealed->bytes, sealed->key, sealed->digest, kSize, out, pool)) {
      state.SkipWithError("open failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

void BM_RawXChaChaOpen(benchmark::State& state) {
  const auto ct = crypto::aead_seal(kAead, kKey, kNonce, {}, file());
  Bytes out(kSize);
  for (auto _ : state) {
    if (!crypto::aead_open_into(kAead, kKey, kNonce, {}, *ct, out)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

// The floor of a blob: its SHA-256 is one sequential pass over the whole container, which no
// second thread can shorten.
void BM_Sha256OfContainer(benchmark::State& state) {
  const auto sealed = core::seal_blob(file());
  for (auto _ : state) benchmark::DoNotOptimize(crypto::sha256(sealed->bytes));
  set_bytes(state);
}

void BM_SealBlobAllocating(benchmark::State& state) {
  for (auto _ : state) {
    auto sealed = core::seal_blob(file(), runtime().executor());
    benchmark::DoNotOptimize(sealed->bytes.data());
  }
  set_bytes(state);
}

void BM_RawXChaChaSealAllocating(benchmark::State& state) {
  for (auto _ : state) {
    auto ct = crypto::aead_seal(kAead, kKey, kNonce, {}, file());
    benchmark::DoNotOptimize(ct->data());
  }
  set_bytes(state);
}

void BM_OpenBlobAllocating(benchmark::State& state) {
  const auto sealed = core::seal_blob(file());
  for (auto _ : state) {
    auto plain = core::open_blob(sealed->bytes, sealed->key, sealed->digest, kSize, runtime().executor());
    benchmark::DoNotOptimize(plain->data());
  }
  set_bytes(state);
}

void BM_RawXChaChaOpenAllocating(benchmark::State& state) {
  const auto ct = crypto::aead_seal(kAead, kKey, kNonce, {}, file());
  for (auto _ : state) {
    auto pt = crypto::aead_open(kAead, kKey, kNonce, {}, *ct);
    benchmark::DoNotOptimize(pt->data());
  }
  set_bytes(state);
}

}  // namespace

// Argument: 1 hashes on the runtime's pool, 0 on the calling thread alone.
BENCHMARK(BM_SealBlob)->ArgName("pool")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_RawXChaChaSeal)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_OpenBlob)->ArgName("pool")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_RawXChaChaOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Sha256OfContainer)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SealBlobAllocating)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_RawXChaChaSealAllocating)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_OpenBlobAllocating)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_RawXChaChaOpenAllocating)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
