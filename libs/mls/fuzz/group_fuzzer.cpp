// Feeds arbitrary bytes to a group: as a stored state to reload, as a ratchet tree to validate,
// and as a message to process. Nothing may crash; refusals come back as errors.
#include "quorvelle/mls/error.hpp"
#include "quorvelle/mls/group.hpp"
#include "quorvelle/mls/ratchet_tree.hpp"

using namespace quorvelle;
using namespace quorvelle::mls;

namespace {
Group& fixture() {
  static Group g = [] {
    SeededRandom rng(1);
    Signer signer = generate_signer(rng);
    GroupConfig config;
    config.accept_public_handshake = true;
    return *Group::create(config, signer, Credential::basic(to_bytes("fuzz")), rng, Bytes(16, 7));
  }();
  return g;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView input(data, size);
  KeyStore store;
  store.insert_or_assign(Group::store_key(Bytes(16, 7)), SecretBytes(input));
  (void)Group::load(store, Bytes(16, 7));
  try {
    auto tree = RatchetTree::from_nodes(tls::decode<RatchetTreeNodes>(input));
    validate_tree(tree, Bytes(16, 7));
  } catch (const tls::DecodeError&) {
  } catch (const ProtocolError&) {
  }
  if (auto m = decode_message(input)) {
    Group g = fixture();
    (void)g.process(*m);
    if (auto* w = std::get_if<Welcome>(&m->body)) (void)Group::join(store, g.config(), *w);
  }
  return 0;
}
