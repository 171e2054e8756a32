// The reader of the sealed MLS state behind its seal: the plaintext is whatever the fuzzer gives,
// either as it is or laid over the plaintext of a real state with a group (so that the group and
// signer records it reaches are mostly well-formed). Every input must load or give LocalState.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "quorvelle/base/clock.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/core/groups/e2ee_state.hpp"
#include "quorvelle/crypto/aead.hpp"

using namespace quorvelle;

namespace {

const Bytes kKey(32, 9);
const Bytes kNonce(24, 1);
constexpr std::string_view kMagic = "ENCMLS01";

Bytes seal(ByteView plaintext) {
  auto sealed = crypto::aead_seal(crypto::Aead::xchacha20_poly1305, kKey, kNonce, as_bytes(kMagic), plaintext);
  return concat({as_bytes(kMagic), kNonce, *sealed});
}

const Bytes& real_plaintext() {
  static const Bytes plain = [] {
    static SeededRandom random(5);
    static ManualClock clock;
    auto state = core::E2eeState::create(std::string(32, 'a'), "device", random, clock);
    (void)state->create_group();
    Bytes container = *core::save_mls_state(*state, kKey, random);
    auto opened = crypto::aead_open(crypto::Aead::xchacha20_poly1305, kKey, ByteView(container).subspan(8, 24),
                                    as_bytes(kMagic), ByteView(container).subspan(32));
    return Bytes(opened->begin(), opened->end());
  }();
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const ByteView in(data, size);
  Bytes plain;
  if (in[0] % 2 == 0) {
    plain.assign(in.begin() + 1, in.end());
  } else {
    plain = real_plaintext();
    const std::size_t at = ((std::size_t{in[1]} << 8) | in[2]) % (plain.size() + 1);
    for (std::size_t i = 3; i < size && at + i - 3 < plain.size(); ++i) plain[at + i - 3] ^= in[i];
  }
  static SeededRandom random(6);
  static ManualClock clock;
  auto loaded = core::load_mls_state(seal(plain), kKey, random, clock);
  if (!loaded && loaded.error().kind() != core::CryptoError::Kind::local_state) std::abort();
  return 0;
}
