// The client's login finish with the product's Argon2id against one bare Argon2id run with the
// same parameters: everything OPAQUE adds to the stretching (OPRF unblinding, envelope, 3DH) must
// stay within a fifth of it.
#include <array>
#include <optional>

#include <benchmark/benchmark.h>

#include "quorvelle/crypto/kdf.hpp"
#include "quorvelle/opaque/opaque.hpp"

namespace {

using namespace quorvelle;
using namespace quorvelle::opaque;

// Sets the time of one bare Argon2id run beside that of a client's login finish, once with
// Argon2id as its stretching and once with none. Both login variants share client_login_finish,
// which registers the password once and then times only the last client step of repeated logins.
// Registration and login must use the same password and credential id for that step to succeed.
const Bytes kPassword = to_bytes("correct horse battery staple");
const Bytes kCredentialId = to_bytes("account");

void BM_Argon2idProductParameters(benchmark::State& state) {
  // Taking the default-constructed parameters keeps this baseline in step when those defaults
  // change.
  const Argon2idParameters p;
  const crypto::Argon2idParams params{.passes = p.passes, .memory_kib = p.memory_kib, .output_bytes = p.output_bytes};
  const std::array<std::uint8_t, crypto::kArgon2idSaltBytes> salt{};
  const Bytes oprf_output(64, 0x5a);
  for (auto _ : state) {
    auto out = crypto::argon2id(oprf_output, salt, params);
    benchmark::DoNotOptimize(out);
  }
}
// The minimum time holds for each repetition, so three repetitions measure at least about six
// seconds; only their aggregates are printed.
BENCHMARK(BM_Argon2idProductParameters)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(3)->ReportAggregatesOnly(true);

void client_login_finish(benchmark::State& state, const KeyStretching& ksf) {
  const ServerSetup setup = ServerSetup::generate();
  auto reg = ClientRegistration::start(kPassword);
  auto response = setup.registration_response(reg->request(), kCredentialId);
  // The same stretching must serve here and in the login below, since the key that opens the
  // envelope depends on it.
  auto registered = std::move(*reg).finish(kPassword, *response, ksf);
  const RegistrationUpload upload = registered->upload;
  const Bytes context = to_bytes(kLoginContext);

  for (auto _ : state) {
    state.PauseTiming();
    // finish consumes the login state, so each iteration needs a new one; the server's answer is
    // also prepared untimed.
    auto login = ClientLogin::start(kPassword);
    auto server = ServerLogin::start(setup, upload, kCredentialId, login->request(), context);
    state.ResumeTiming();
    // The context must equal the one the server was given, as both sides bind it into the key
    // exchange.
    auto finished = std::move(*login).finish(kPassword, server->response(), ksf, context);
    if (!finished) state.SkipWithError("login failed");
    benchmark::DoNotOptimize(finished);
  }
}

void BM_ClientLoginFinish(benchmark::State& state) { client_login_finish(state, KeyStretching::argon2id()); }
BENCHMARK(BM_ClientLoginFinish)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(3)->ReportAggregatesOnly(true);

// What OPAQUE itself costs, without the stretching.
void BM_ClientLoginFinishWithoutStretching(benchmark::State& state) {
  client_login_finish(state, KeyStretching::identity());
}
BENCHMARK(BM_ClientLoginFinishWithoutStretching)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
