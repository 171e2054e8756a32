#pragma once
#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace quorvelle::crypto::detail {

// The algorithms are fetched once; OpenSSL's implicit fetch on every call costs more than the
// small hashes that most callers make.
const EVP_MD* md_sha1();
const EVP_MD* md_sha256();
const EVP_MD* md_sha512();
const EVP_CIPHER* cipher_aes128_gcm();
EVP_KDF* kdf_hkdf();

// An internal invariant of the library broke (allocation failure inside OpenSSL, say): there is
// no meaningful result to give, so the process stops rather than carry on with garbage.
[[noreturn]] void fatal(const char* what) noexcept;

}  // namespace quorvelle::crypto::detail
