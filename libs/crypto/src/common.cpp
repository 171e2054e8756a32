/*
 * Maps error codes to fixed texts, fills freshly sized buffers from the generator passed in, and
 * compares byte strings through libsodium.
 */
#include <sodium.h>

#include "quorvelle/crypto/error.hpp"
#include "quorvelle/crypto/random.hpp"
#include "sodium_init.hpp"

namespace quorvelle::crypto {

std::string_view describe(Error error) noexcept {
  switch (error) {
    case Error::invalid_length: return "invalid length";
    case Error::invalid_key: return "invalid key or element";
    case Error::weak_result: return "degenerate result";
    case Error::authentication_failed: return "authentication failed";
    case Error::library_failure: return "cryptographic library failure";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "unknown error";
}

Bytes random_bytes(std::size_t n, Random& rng) {
  Bytes out(n);
  rng.fill(out);
  return out;
}

SecretBytes random_secret(std::size_t n, Random& rng) {
  SecretBytes out(n);
  rng.fill(out.span());
  return out;
}

bool constant_time_equal(ByteView a, ByteView b) noexcept {
  if (a.size() != b.size()) return false;
  // Two empty views are equal; returning here keeps their possibly null pointers out of
  // sodium_memcmp.
  if (a.empty()) return true;
  detail::sodium_ready();
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quorvelle::crypto
