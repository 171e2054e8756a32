#include <openssl/bn.h>
#include <openssl/evp.h>
#include <sodium.h>

#include "openssl_util.hpp"
#include "quorvelle/crypto/ed25519.hpp"
#include "sodium_init.hpp"

namespace quorvelle::crypto {

std::expected<Ed25519KeyPair, Error> Ed25519KeyPair::from_seed(ByteView seed) {
  if (seed.size() != kEd25519SeedBytes) return std::unexpected(Error::invalid_length);
  detail::sodium_ready();
  Ed25519KeyPair pair;
  pair.secret_ = SecretBytes(crypto_sign_SECRETKEYBYTES);
  if (crypto_sign_seed_keypair(pair.public_.data(), pair.secret_.data(), seed.data()) != 0) {
    return std::unexpected(Error::library_failure);
  }
  return pair;
}

Ed25519KeyPair Ed25519KeyPair::generate(Random& rng) {
  SecretBytes seed(kEd25519SeedBytes);
  rng.fill(seed.span());
  auto pair = from_seed(seed);
  if (!pair) detail::fatal("Ed25519 key generation");
  return std::move(*pair);
}

Ed25519Signature Ed25519KeyPair::sign(ByteView message) const {
  Ed25519Signature sig{};
  if (crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret_.data()) != 0) {
    detail::fatal("Ed25519 signing");
  }
  return sig;
}

namespace {

struct BnCtx {
  BN_CTX* ctx = BN_CTX_new();
  ~BnCtx() { BN_CTX_free(ctx); }
};
struct Bn {
  BIGNUM* b = BN_new();
  ~Bn() { BN_free(b); }
};

// RFC 8032 §5.1.3 decoding, as a yes/no: y below p, and x² = (y² − 1) / (d·y² + 1) a square,
// with x = 0 not paired with a set sign bit. OpenSSL has no public Ed25519 point decoder, so the
// field arithmetic is done with its big numbers (public data only: no secret goes through here).
[[nodiscard]] bool decodes_to_point(ByteView key) {
  std::uint8_t be[32];
  for (int i = 0; i < 32; ++i) be[i] = key[31 - i];
  const bool sign = (be[0] & 0x80) != 0;
  be[0] &= 0x7f;
  BnCtx bc;
  Bn p, y, y2, u, v, d, x2, one, tmp;
  if (bc.ctx == nullptr || !p.b || !y.b || !y2.b || !u.b || !v.b || !d.b || !x2.b || !one.b || !tmp.b) return false;
  // p = 2^255 - 19
  BN_set_word(tmp.b, 19);
  BN_set_bit(p.b, 255);
  BN_sub(p.b, p.b, tmp.b);
  BN_bin2bn(be, 32, y.b);
  if (BN_cmp(y.b, p.b) >= 0) return false;
  BN_one(one.b);
  // d = -121665 / 121666 mod p
  Bn num, den;
  BN_set_word(num.b, 121665);
  BN_sub(num.b, p.b, num.b);
  BN_set_word(den.b, 121666);
  if (BN_mod_inverse(den.b, den.b, p.b, bc.ctx) == nullptr) return false;
  BN_mod_mul(d.b, num.b, den.b, p.b, bc.ctx);
  BN_mod_sqr(y2.b, y.b, p.b, bc.ctx);
  BN_mod_sub(u.b, y2.b, one.b, p.b, bc.ctx);
  BN_mod_mul(v.b, d.b, y2.b, p.b, bc.ctx);
  BN_mod_add(v.b, v.b, one.b, p.b, bc.ctx);
  if (BN_mod_inverse(v.b, v.b, p.b, bc.ctx) == nullptr) return false;
  BN_mod_mul(x2.b, u.b, v.b, p.b, bc.ctx);
  if (BN_is_zero(x2.b)) return !sign;
  return BN_kronecker(x2.b, p.b, bc.ctx) == 1;
}

}  // namespace

bool ed25519_is_valid_public_key(ByteView public_key) {
  if (public_key.size() != kEd25519PublicKeyBytes) return false;
  // libsodium's check is stricter (it also refuses small-order points), so its yes is final and
  // only its no needs the full decoding.
  detail::sodium_ready();
  return crypto_core_ed25519_is_valid_point(public_key.data()) == 1 || decodes_to_point(public_key);
}

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
  if (public_key.size() != kEd25519PublicKeyBytes || signature.size() != kEd25519SignatureBytes) return false;
  // libsodium verifies the same cofactorless equation, after refusing small-order and
  // non-canonical keys and R values, and twice as fast as OpenSSL here. What it accepts RFC 8032
  // accepts, so only its refusals are decided again by OpenSSL's plain verification.
  detail::sodium_ready();
  if (crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0) {
    return true;
  }
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
  if (pkey == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = false;
  static const std::uint8_t empty[1] = {0};
  if (ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1) {
    ok = EVP_DigestVerify(ctx, signature.data(), signature.size(), message.empty() ? empty : message.data(),
                          message.size()) == 1;
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace quorvelle::crypto
