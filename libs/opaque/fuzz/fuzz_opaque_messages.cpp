// Any bytes, read as each of the six OPAQUE messages: parsing either refuses them or keeps exactly
// those bytes, and whatever parses goes through the protocol step that receives it, on the server
// and on the client side, without a crash, a leak or undefined behaviour. A forged credential
// response or finalization must never be accepted.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <algorithm>

#include "quorvelle/base/random.hpp"
#include "quorvelle/opaque/opaque.hpp"

namespace {

using namespace quorvelle;
using namespace quorvelle::opaque;

const Bytes kPassword = to_bytes("fuzzing password");
const Bytes kCredentialId = to_bytes("fuzz-account");
const Bytes kContext = to_bytes(kLoginContext);
// The identity function keeps each run cheap; the stretching does not change what is parsed.
const KeyStretching kStretching = KeyStretching::identity();

SeededRandom& rng() {
  static SeededRandom r(42);
  return r;
}

struct Fixture {
  ServerSetup setup = ServerSetup::generate(rng());
  RegistrationUpload upload = register_once();

  RegistrationUpload register_once() {
    auto reg = ClientRegistration::start(kPassword, rng());
    auto response = setup.registration_response(reg->request(), kCredentialId);
    auto done = std::move(*reg).finish(kPassword, *response, kStretching, {}, rng());
    if (!done) std::abort();
    return done->upload;
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

template <class M>
std::optional<M> parse_exact(ByteView data) {
  auto m = M::parse(data);
  if (!m) return std::nullopt;
  if (!std::equal(m->bytes().begin(), m->bytes().end(), data.begin(), data.end())) std::abort();
  return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  const Fixture& f = fixture();

  if (auto request = parse_exact<RegistrationRequest>(input)) {
    if (!f.setup.registration_response(*request, kCredentialId)) std::abort();  // any element evaluates
  }
  if (auto response = parse_exact<RegistrationResponse>(input)) {
    auto reg = ClientRegistration::start(kPassword, rng());
    (void)std::move(*reg).finish(kPassword, *response, kStretching, {}, rng());
  }
  if (auto upload = parse_exact<RegistrationUpload>(input)) {
    auto login = ClientLogin::start(kPassword, rng());
    if (!ServerLogin::start(f.setup, *upload, kCredentialId, login->request(), kContext, {}, rng())) std::abort();
  }
  if (auto request = parse_exact<CredentialRequest>(input)) {
    if (!ServerLogin::start(f.setup, f.upload, kCredentialId, *request, kContext, {}, rng())) std::abort();
  }
  if (auto response = parse_exact<CredentialResponse>(input)) {
    auto login = ClientLogin::start(kPassword, rng());
    if (std::move(*login).finish(kPassword, *response, kStretching, kContext)) std::abort();
  }
  if (auto finalization = parse_exact<CredentialFinalization>(input)) {
    auto login = ClientLogin::start(kPassword, rng());
    auto server = ServerLogin::start(f.setup, f.upload, kCredentialId, login->request(), kContext, {}, rng());
    if (std::move(*server).finish(*finalization)) std::abort();
  }
  return 0;
}
