/*
 * Derives secret bytes from key material with HKDF and from passwords with PBKDF2 or Argon2id.
 * HKDF runs on `detail::hmac_into`, first condensing the input into a PRK and then expanding it;
 * the password functions hand the work to OpenSSL and libsodium. Lengths and costs are checked
 * before the library calls, and a refusal comes back as `invalid_length`.
 */
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <limits>

#include "openssl_util.hpp"
#include "quorvelle/crypto/kdf.hpp"
#include "sodium_init.hpp"

namespace quorvelle::crypto {

namespace {

const std::uint8_t kEmpty[1] = {0};
// Gives empty inputs a non-null pointer; the length passed beside it is 0, so the byte is not
// read. The cast drops const merely for the pointer type: nothing may write through the result, as
// `kEmpty` is const.
void* param_bytes(ByteView b) { return const_cast<std::uint8_t*>(b.empty() ? kEmpty : b.data()); }

const EVP_MD* digest_of(HashAlg alg) { return alg == HashAlg::sha256 ? detail::md_sha256() : detail::md_sha512(); }

}  // namespace

// RFC 5869 over the library's HMAC: an empty salt is HashLen zero bytes, which HMAC's zero padding
// of the key already gives.
SecretBytes hkdf_extract(HashAlg alg, ByteView salt, ByteView ikm) {
  SecretBytes prk(digest_bytes(alg));
  detail::hmac_into(digest_of(alg), salt, {ikm}, prk.span());
  return prk;
}

std::expected<SecretBytes, Error> hkdf_expand(HashAlg alg, ByteView prk, ByteView info, std::size_t length) {
  const std::size_t hash_len = digest_bytes(alg);
  // The block counter is a single byte starting at 1, which caps the output at 255 blocks, or 8160
  // bytes for SHA-256. A length of 0 passes and yields an empty result.
  if (prk.size() < hash_len || length > 255 * hash_len) {
    return std::unexpected(Error::invalid_length);
  }
  SecretBytes okm(length);
  // T(i) = HMAC(PRK, T(i-1) | info | i); whole blocks go straight into the output, the last
  // partial one through a wiped buffer.
  SecretBytes last(hash_len);
  std::span<std::uint8_t> out = okm.span();
  ByteView previous;
  // With SHA-256 and length 42, round 1 writes bytes 0 to 31 directly; round 2 has 10 bytes left,
  // so it fills `last` and copies 10 of its 32 bytes.
  for (std::size_t done = 0, i = 1; done < length; done += hash_len, ++i) {
    const std::uint8_t counter = static_cast<std::uint8_t>(i);
    const bool whole = length - done >= hash_len;
    std::span<std::uint8_t> block = whole ? out.subspan(done, hash_len) : last.span();
    detail::hmac_into(digest_of(alg), prk, {previous, info, ByteView(&counter, 1)}, block);
    if (!whole) std::copy_n(block.begin(), length - done, out.begin() + static_cast<std::ptrdiff_t>(done));
    // A view, not a copy: it stays valid because `okm` and `last` are not resized during the loop.
    // The first round has no previous block, and `hmac_into` skips the empty part.
    previous = ByteView(block.data(), block.size());
  }
  return okm;
}

std::expected<SecretBytes, Error> hkdf(HashAlg alg, ByteView salt, ByteView ikm, ByteView info, std::size_t length) {
  SecretBytes prk = hkdf_extract(alg, salt, ikm);
  return hkdf_expand(alg, prk, info, length);
}

std::expected<SecretBytes, Error> pbkdf2_hmac_sha512(ByteView password, ByteView salt, std::uint32_t iterations,
                                                     std::size_t length) {
  // OpenSSL takes these four values as int, so larger ones are refused before the casts below
  // could change them.
  if (iterations == 0 || length == 0 || iterations > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      length > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      password.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      salt.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(Error::invalid_length);
  }
  SecretBytes out(length);
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(param_bytes(password)), static_cast<int>(password.size()),
                        static_cast<const unsigned char*>(param_bytes(salt)), static_cast<int>(salt.size()),
                        static_cast<int>(iterations), detail::md_sha512(), static_cast<int>(length),
                        out.data()) != 1) {
    return std::unexpected(Error::library_failure);
  }
  return out;
}

std::expected<SecretBytes, Error> argon2id(ByteView password, ByteView salt, const Argon2idParams& params) {
  // crypto_pwhash receives the salt without a length and reads a fixed number of bytes, so its
  // size must be exact. Memory is widened before multiplying: 4194304 KiB times 1024 is 2^32,
  // which would wrap to 0 in 32 bits.
  if (salt.size() != kArgon2idSaltBytes || params.passes < crypto_pwhash_argon2id_OPSLIMIT_MIN ||
      params.output_bytes < kArgon2idMinOutputBytes ||
      static_cast<std::uint64_t>(params.memory_kib) * 1024 < crypto_pwhash_argon2id_MEMLIMIT_MIN ||
      password.size() > crypto_pwhash_argon2id_PASSWD_MAX) {
    return std::unexpected(Error::invalid_length);
  }
  detail::sodium_ready();
  SecretBytes out(params.output_bytes);
  if (crypto_pwhash(out.data(), out.size(), reinterpret_cast<const char*>(param_bytes(password)), password.size(),
                    salt.data(), params.passes, static_cast<std::size_t>(params.memory_kib) * 1024,
                    crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::unexpected(Error::library_failure);  // out of memory
  }
  return out;
}

}  // namespace quorvelle::crypto
