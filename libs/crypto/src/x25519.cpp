/*
 * Performs X25519 key agreement through libsodium: public keys from private ones, shared secrets,
 * and key pairs that keep both halves together. Key sizes are checked first, because libsodium
 * takes bare pointers.
 */
#include <sodium.h>

#include "openssl_util.hpp"
#include "quorvelle/crypto/x25519.hpp"
#include "sodium_init.hpp"

namespace quorvelle::crypto {

std::expected<X25519PublicKey, Error> x25519_public_key(ByteView private_key) {
  if (private_key.size() != kX25519PrivateKeyBytes) return std::unexpected(Error::invalid_length);
  detail::sodium_ready();
  X25519PublicKey pub{};
  if (crypto_scalarmult_base(pub.data(), private_key.data()) != 0) return std::unexpected(Error::weak_result);
  return pub;
}

// Both sides get the same secret from their own private key and the other's public key. The result
// is the raw curve output, with no hashing applied.
std::expected<SecretBytes, Error> x25519(ByteView private_key, ByteView peer_public_key) {
  if (private_key.size() != kX25519PrivateKeyBytes || peer_public_key.size() != kX25519PublicKeyBytes) {
    return std::unexpected(Error::invalid_length);
  }
  detail::sodium_ready();
  SecretBytes shared(kX25519SharedSecretBytes);
  // libsodium refuses an all-zero output itself (the peer key had small order).
  if (crypto_scalarmult(shared.data(), private_key.data(), peer_public_key.data()) != 0) {
    return std::unexpected(Error::weak_result);
  }
  return shared;
}

std::expected<X25519KeyPair, Error> X25519KeyPair::from_private_key(ByteView private_key) {
  auto pub = x25519_public_key(private_key);
  if (!pub) return std::unexpected(pub.error());
  X25519KeyPair pair;
  // The public half is computed from these same bytes, so the two halves match.
  pair.private_ = SecretBytes(private_key);
  pair.public_ = *pub;
  return pair;
}

X25519KeyPair X25519KeyPair::generate(Random& rng) {
  SecretBytes sk(kX25519PrivateKeyBytes);
  // Any 32 bytes will do, since libsodium clamps the scalar itself.
  rng.fill(sk.span());
  auto pair = from_private_key(sk);
  if (!pair) detail::fatal("X25519 key generation");
  // `*pair` is an lvalue, so without the move the return would ask for a copy of the private key.
  return std::move(*pair);
}

}  // namespace quorvelle::crypto
