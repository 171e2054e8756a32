#pragma once
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstdint>
#include <initializer_list>
#include <span>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle::crypto::detail {

// The algorithms are fetched once; OpenSSL's implicit fetch on every call costs more than the
// small hashes that most callers make.
const EVP_MD* md_sha1();
const EVP_MD* md_sha256();
const EVP_MD* md_sha512();
const EVP_CIPHER* cipher_aes128_gcm();
const EVP_CIPHER* cipher_chacha20_poly1305();
const EVP_CIPHER* cipher_chacha20();
EVP_MAC* mac_poly1305();

// HMAC under `key` over the concatenation of `message`, written to `out` (the digest's size).
// OpenSSL's one-shot HMAC and HKDF fetch the algorithms by name on every call, which costs far
// more than the few compression rounds of a short MAC; each thread keeps one MAC context per
// digest instead and re-keys it, and forgets the key once the MAC is out.
void hmac_into(const EVP_MD* md, ByteView key, std::initializer_list<ByteView> message, std::span<std::uint8_t> out);

// An internal invariant of the library broke (allocation failure inside OpenSSL, say): there is
// no meaningful result to give, so the process stops rather than carry on with garbage.
[[noreturn]] void fatal(const char* what) noexcept;

}  // namespace quorvelle::crypto::detail
