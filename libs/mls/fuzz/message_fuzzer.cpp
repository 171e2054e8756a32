// Decodes arbitrary bytes as an MLS message; whatever decodes must encode back to the same bytes.
#include <cstdlib>

#include "quorvelle/mls/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvelle;
  ByteView input(data, size);
  try {
    auto message = mls::tls::decode<mls::MLSMessage>(input);
    Bytes again = mls::tls::encode(message);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  } catch (const mls::tls::DecodeError&) {
  }
  try {
    auto tree = mls::tls::decode<mls::RatchetTreeNodes>(input);
    (void)mls::tls::encode(tree);
  } catch (const mls::tls::DecodeError&) {
  }
  return 0;
}
