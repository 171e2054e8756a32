#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <limits>

#include "openssl_util.hpp"
#include "quorvelle/crypto/kdf.hpp"
#include "sodium_init.hpp"

namespace quorvelle::crypto {

namespace {

const std::uint8_t kEmpty[1] = {0};
void* param_bytes(ByteView b) { return const_cast<std::uint8_t*>(b.empty() ? kEmpty : b.data()); }

const char* digest_name(HashAlg alg) { return alg == HashAlg::sha256 ? "SHA256" : "SHA512"; }

// One HKDF run through OpenSSL in the given mode; `key` is the IKM (extract) or the PRK (expand).
bool run_hkdf(HashAlg alg, int mode, ByteView salt, ByteView key, ByteView info, std::span<std::uint8_t> out) {
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(detail::kdf_hkdf());
  if (ctx == nullptr) return false;
  OSSL_PARAM params[6];
  int n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest_name(alg)), 0);
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, param_bytes(key), key.size());
  if (mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, param_bytes(salt), salt.size());
  } else if (!info.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, param_bytes(info), info.size());
  }
  params[n] = OSSL_PARAM_construct_end();
  const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

}  // namespace

SecretBytes hkdf_extract(HashAlg alg, ByteView salt, ByteView ikm) {
  SecretBytes prk(digest_bytes(alg));
  if (!run_hkdf(alg, EVP_KDF_HKDF_MODE_EXTRACT_ONLY, salt, ikm, {}, prk.span())) detail::fatal("HKDF-Extract");
  return prk;
}

std::expected<SecretBytes, Error> hkdf_expand(HashAlg alg, ByteView prk, ByteView info, std::size_t length) {
  if (prk.size() < digest_bytes(alg) || length > 255 * digest_bytes(alg)) {
    return std::unexpected(Error::invalid_length);
  }
  SecretBytes okm(length);
  if (length == 0) return okm;
  if (!run_hkdf(alg, EVP_KDF_HKDF_MODE_EXPAND_ONLY, {}, prk, info, okm.span())) {
    return std::unexpected(Error::library_failure);
  }
  return okm;
}

std::expected<SecretBytes, Error> hkdf(HashAlg alg, ByteView salt, ByteView ikm, ByteView info, std::size_t length) {
  SecretBytes prk = hkdf_extract(alg, salt, ikm);
  return hkdf_expand(alg, prk, info, length);
}

std::expected<SecretBytes, Error> pbkdf2_hmac_sha512(ByteView password, ByteView salt, std::uint32_t iterations,
                                                     std::size_t length) {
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
