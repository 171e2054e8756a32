// Sealing and opening a 1 KiB MLS application message (PrivateMessage, padding 256, signed),
// next to raw AES-128-GCM on the same bytes.
#include <benchmark/benchmark.h>

#include <memory>

#include "quorvelle/crypto/aead.hpp"
#include "quorvelle/mls/cipher_suite.hpp"
#include "quorvelle/mls/framing.hpp"

using namespace quorvelle;
using namespace quorvelle::mls;

namespace {

// Times sealing and opening a signed 1 KiB MLS message, next to AES-128-GCM alone on as many
// bytes. Setup supplies fixed secrets, a group context and a signing key, and its content() builds
// and signs a new message at each call, so the signature counts in the sealing time. Sender and
// receiver each derive their keys from a SecretTree started from the same secret, and the
// receiver's must not have used up a message's key before that message arrives.
struct Setup {
  Bytes secret = Bytes(32, 9);
  Bytes sds = Bytes(32, 3);
  suite::SignatureKeyPair signer = suite::generate_signature_key_pair(system_random());
  GroupContext ctx{ProtocolVersion::mls10, CipherSuite::mls_128_dhkemx25519_aes128gcm_sha256_ed25519,
                   Bytes(16, 1), 4, Bytes(32, 2), Bytes(32, 3), {}};
  Bytes payload = Bytes(1024, 0x5a);

  AuthenticatedContent content() const {
    AuthenticatedContent ac;
    ac.wire_format = WireFormat::private_message;
    // Group id and epoch are taken from ctx, which the signature also covers; verification must be
    // given the same context.
    ac.content.group_id = ctx.group_id;
    ac.content.epoch = ctx.epoch;
    ac.content.sender = Sender{SenderType::member, 0};
    ac.content.body = payload;
    sign_content(ac, signer.private_key, ctx);
    return ac;
  }
};

void BM_MlsSeal1KiB(benchmark::State& state) {
  Setup s;
  // One tree serves the whole run, so each iteration seals with the next key of the sender's
  // ratchet.
  SecretTree tree(s.secret, 2);
  for (auto _ : state) {
    PrivateMessage m = protect_private(s.content(), tree, s.sds, 256, system_random());
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MlsSeal1KiB);

void BM_MlsOpen1KiB(benchmark::State& state) {
  Setup s;
  SecretTree sender(s.secret, 2);
  std::vector<PrivateMessage> batch;
  const std::size_t n = 4096;
  // Sealed before the loop, so that only opening is timed.
  for (std::size_t i = 0; i < n; ++i) batch.push_back(protect_private(s.content(), sender, s.sds, 256, system_random()));
  std::size_t i = 0;
  auto receiver = std::make_unique<SecretTree>(s.secret, 2);
  RatchetLimits limits;
  for (auto _ : state) {
    // A used key is gone from the receiver's tree, so the batch cannot be replayed against it. At
    // the 4,097th iteration a new tree from the same secret starts again at batch[0], with the
    // clock paused while it is built.
    if (i == n) {
      state.PauseTiming();
      receiver = std::make_unique<SecretTree>(s.secret, 2);
      i = 0;
      state.ResumeTiming();
    }
    AuthenticatedContent ac = unprotect_private(batch[i++], *receiver, s.sds, limits);
    bool ok = verify_content(ac, s.signer.public_key, s.ctx);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MlsOpen1KiB);

void BM_RawAes128GcmSeal1KiB(benchmark::State& state) {
  Bytes key(16, 1), nonce(12, 2), payload(1024, 0x5a);
  for (auto _ : state) {
    auto c = crypto::aead_seal(crypto::Aead::aes128_gcm, key, nonce, {}, payload);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawAes128GcmSeal1KiB);

void BM_RawAes128GcmOpen1KiB(benchmark::State& state) {
  Bytes key(16, 1), nonce(12, 2), payload(1024, 0x5a);
  // Opening must be given the same key, nonce and empty additional data as here, or the tag check
  // fails.
  Bytes sealed = *crypto::aead_seal(crypto::Aead::aes128_gcm, key, nonce, {}, payload);
  for (auto _ : state) {
    auto p = crypto::aead_open(crypto::Aead::aes128_gcm, key, nonce, {}, sealed);
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawAes128GcmOpen1KiB);

}  // namespace
