/*
 * Holds the process-wide OpenSSL algorithm objects and the HMAC routine built on them. Each
 * algorithm is fetched on first use and kept in a function-local static. `hmac_into` finds the
 * calling thread's context for a digest, keys it, feeds the message, takes the tag and clears the
 * key. Since contexts belong to one thread, no locking is needed.
 */
#include "openssl_util.hpp"

#include <cstdio>
#include <cstdlib>

#include <openssl/core_names.h>

namespace quorvelle::crypto::detail {

namespace {
template <class T>
T* must(T* p, const char* what) {
  if (p == nullptr) fatal(what);
  return p;
}
}  // namespace

const EVP_MD* md_sha1() {
  // Initialisation of a local static is thread-safe and happens once, so callers get the same
  // pointer every time. `ThreadMacContexts::get` depends on that, as it finds entries by comparing
  // digest pointers.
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

const EVP_CIPHER* cipher_chacha20_poly1305() {
  static const EVP_CIPHER* c = must(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr), "ChaCha20-Poly1305");
  return c;
}

const EVP_CIPHER* cipher_chacha20() {
  static const EVP_CIPHER* c = must(EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr), "ChaCha20");
  return c;
}

EVP_MAC* mac_poly1305() {
  static EVP_MAC* m = must(EVP_MAC_fetch(nullptr, "POLY1305", nullptr), "POLY1305");
  return m;
}

namespace {
// EVP_MAC_init takes a null key to mean that no new key is being set. A non-null pointer with
// length 0 sets the empty key instead.
const std::uint8_t kNoKey[1] = {0};

EVP_MAC* mac_hmac() {
  static EVP_MAC* m = must(EVP_MAC_fetch(nullptr, "HMAC", nullptr), "HMAC");
  return m;
}

class ThreadMacContexts {
 public:
  ThreadMacContexts() = default;
  ThreadMacContexts(const ThreadMacContexts&) = delete;
  ThreadMacContexts& operator=(const ThreadMacContexts&) = delete;
  ~ThreadMacContexts() {
    // Runs at thread exit; unused entries hold a null `ctx`, which EVP_MAC_CTX_free ignores.
    for (auto& e : entries_) EVP_MAC_CTX_free(e.ctx);
  }
  EVP_MAC_CTX* get(const EVP_MD* md) {
    for (auto& e : entries_) {
      if (e.md == md) return e.ctx;
    }
    for (auto& e : entries_) {
      if (e.md != nullptr) continue;
      EVP_MAC_CTX* ctx = must(EVP_MAC_CTX_new(mac_hmac()), "HMAC context");
      // A size of 0 makes OpenSSL measure the name itself, and the end marker terminates the
      // array. The digest set here survives re-keying, so `hmac_into` passes no parameters.
      OSSL_PARAM params[2] = {
          OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
          OSSL_PARAM_construct_end()};
      if (EVP_MAC_CTX_set_params(ctx, params) != 1) fatal("HMAC digest");
      e = {md, ctx};
      return ctx;
    }
    fatal("HMAC context table");
  }

 private:
  struct Entry {
    const EVP_MD* md = nullptr;
    EVP_MAC_CTX* ctx = nullptr;
  };
  // One slot for each of SHA-1, SHA-256 and SHA-512. A fourth digest would find no free slot and
  // end in `fatal`, so the table must grow with the digests used.
  Entry entries_[3];
};
}  // namespace

void hmac_into(const EVP_MD* md, ByteView key, std::initializer_list<ByteView> message, std::span<std::uint8_t> out) {
  thread_local ThreadMacContexts contexts;
  EVP_MAC_CTX* ctx = contexts.get(md);
  if (EVP_MAC_init(ctx, key.empty() ? kNoKey : key.data(), key.size(), nullptr) != 1) fatal("HMAC init");
  for (ByteView part : message) {
    if (!part.empty() && EVP_MAC_update(ctx, part.data(), part.size()) != 1) fatal("HMAC update");
  }
  std::size_t len = 0;
  // `out` must be exactly the digest's size: a shorter buffer makes the call fail, and a longer
  // one fails the comparison with `len`.
  if (EVP_MAC_final(ctx, out.data(), &len, out.size()) != 1 || len != out.size()) fatal("HMAC final");
  // Re-keying with the empty key wipes the key and the states derived from it.
  if (EVP_MAC_init(ctx, kNoKey, 0, nullptr) != 1) fatal("HMAC reset");
}

void fatal(const char* what) noexcept {
  std::fprintf(stderr, "quorvelle crypto: %s failed inside the cryptographic library\n", what);
  std::abort();
}

}  // namespace quorvelle::crypto::detail
