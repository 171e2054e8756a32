#include "openssl_util.hpp"

#include <cstdio>
#include <cstdlib>

namespace quorvelle::crypto::detail {

namespace {
template <class T>
T* must(T* p, const char* what) {
  if (p == nullptr) fatal(what);
  return p;
}
}  // namespace

const EVP_MD* md_sha1() {
  static const EVP_MD* md = must(EVP_MD_fetch(nullptr, "SHA1", nullptr), "SHA1");
  return md;
}
const EVP_MD* md_sha256() {
  static const EVP_MD* md = must(EVP_MD_fetch(nullptr, "SHA256", nullptr), "SHA256");
  return md;
}
const EVP_MD* md_sha512() {
  static const EVP_MD* md = must(EVP_MD_fetch(nullptr, "SHA512", nullptr), "SHA512");
  return md;
}
const EVP_CIPHER* cipher_aes128_gcm() {
  static const EVP_CIPHER* c = must(EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr), "AES-128-GCM");
  return c;
}
EVP_KDF* kdf_hkdf() {
  static EVP_KDF* k = must(EVP_KDF_fetch(nullptr, "HKDF", nullptr), "HKDF");
  return k;
}

void fatal(const char* what) noexcept {
  std::fprintf(stderr, "quorvelle crypto: %s failed inside the cryptographic library\n", what);
  std::abort();
}

}  // namespace quorvelle::crypto::detail
