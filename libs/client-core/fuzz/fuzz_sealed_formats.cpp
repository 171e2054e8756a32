// Outside input of the sealed formats: a downloaded blob container, a relayed device-link
// payload and a settings blob from the server. The blob's digest is made to match, so that the
// fuzzer reaches the container parsing behind it.
#include <cstddef>
#include <cstdint>

#include "quorvelle/core/blobs/blob.hpp"
#include "quorvelle/core/keys/device_link.hpp"
#include "quorvelle/core/keys/settings_blob.hpp"
#include "quorvelle/crypto/hash.hpp"

using namespace quorvelle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const ByteView in(data, size);
  const std::uint8_t which = in[0] % 3;
  std::uint64_t n = 0;
  for (int i = 1; i < 9; ++i) n = (n << 8) | in[i];
  const ByteView body = in.subspan(9);
  static const Bytes key(32, 7);
  if (which == 0) {
    const auto digest = crypto::sha256(body);
    auto r = core::open_blob(body, key, digest, n % (2 * body.size() + 1));
    (void)r;
  } else if (which == 1) {
    static const core::LinkKeyPair pair = [] {
      SeededRandom rng(1);
      return *core::new_link_key_pair(rng);
    }();
    auto r = core::open_device_link(pair, body);
    (void)r;
  } else {
    static const auto signing = *crypto::Ed25519KeyPair::from_seed(key);
    auto r = core::open_settings_blob(signing, "mzuhvlpymk6xo3epygfy5h4oeaejofef", n, body);
    (void)r;
  }
  return 0;
}
