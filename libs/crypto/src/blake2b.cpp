/*
 * Hashes in one libsodium call, where the output size of 64 and the null key select unkeyed
 * BLAKE2b-512.
 */
#include "quorvelle/crypto/blake2b.hpp"

#include "sodium_init.hpp"

namespace quorvelle::crypto {

Blake2b512Digest blake2b512(ByteView data) {
  detail::sodium_ready();
  Blake2b512Digest out{};
  crypto_generichash(out.data(), out.size(), data.data(), data.size(), nullptr, 0);
  return out;
}

}  // namespace quorvelle::crypto
