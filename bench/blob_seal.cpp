// Sealing and opening a 50 MB attachment blob against raw XChaCha20-Poly1305 over the same bytes
// (one call, output allocated by the call, as the blob functions do). The blob adds the padding,
// the 64 KiB chunking and the SHA-256 of the container.
#include <benchmark/benchmark.h>

#include "quorvelle/base/random.hpp"
#include "quorvelle/core/blobs/blob.hpp"
#include "quorvelle/crypto/aead.hpp"

namespace {

using namespace quorvelle;

constexpr std::size_t kSize = 50 * 1000 * 1000;

const Bytes& file() {
  static const Bytes f = [] {
    SeededRandom rng(1);
    return rng.bytes(kSize);
  }();
  return f;
}

const Bytes kKey(32, 1);
const Bytes kNonce(24, 2);

void BM_SealBlob(benchmark::State& state) {
  for (auto _ : state) {
    auto sealed = core::seal_blob(file());
    benchmark::DoNotOptimize(sealed->bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_OpenBlob(benchmark::State& state) {
  const auto sealed = core::seal_blob(file());
  for (auto _ : state) {
    auto plain = core::open_blob(sealed->bytes, sealed->key, sealed->digest, kSize);
    benchmark::DoNotOptimize(plain->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_RawXChaChaSeal(benchmark::State& state) {
  for (auto _ : state) {
    auto ct = crypto::aead_seal(crypto::Aead::xchacha20_poly1305, kKey, kNonce, {}, file());
    benchmark::DoNotOptimize(ct->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_RawXChaChaOpen(benchmark::State& state) {
  const auto ct = crypto::aead_seal(crypto::Aead::xchacha20_poly1305, kKey, kNonce, {}, file());
  for (auto _ : state) {
    auto pt = crypto::aead_open(crypto::Aead::xchacha20_poly1305, kKey, kNonce, {}, *ct);
    benchmark::DoNotOptimize(pt->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

}  // namespace

BENCHMARK(BM_SealBlob)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawXChaChaSeal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenBlob)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawXChaChaOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
