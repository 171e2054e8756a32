/*
 * Computes SHA-2 digests and HMAC tags through OpenSSL, either in one call or piece by piece. The
 * streaming classes own a context that is initialised on construction, fed by `update` and closed
 * by `finish`. HMAC goes through `detail::hmac_into`, which keeps contexts of its own. A failure
 * inside OpenSSL ends the process through `detail::fatal`, so callers get no error to check.
 */
#include <openssl/evp.h>

#include <cstdlib>
#include <stdexcept>

#include "quorvelle/crypto/hash.hpp"
#include "quorvelle/crypto/random.hpp"
#include "openssl_util.hpp"

namespace quorvelle::crypto {

namespace detail {
struct DigestContext {
  EVP_MD_CTX* ctx = nullptr;
};
void DigestContextDeleter::operator()(DigestContext* c) const noexcept {
  // The OpenSSL context goes first, while the struct holding its pointer still exists.
  EVP_MD_CTX_free(c->ctx);
  delete c;
}
}  // namespace detail

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, ByteView data) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  // `N` must equal the output size of `md`, because EVP_Digest is not told how large `out` is.
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N) {
    detail::fatal("digest");
  }
  return out;
}

detail::DigestContextPtr new_context(const EVP_MD* md) {
  detail::DigestContextPtr p(new detail::DigestContext);
  p->ctx = EVP_MD_CTX_new();
  if (p->ctx == nullptr || EVP_DigestInit_ex(p->ctx, md, nullptr) != 1) detail::fatal("digest init");
  return p;
}

// Duplicates the running state, so both contexts continue independently from the same prefix:
// after "ab", a copy fed "c" and the original fed "d" give the digests of "abc" and "abd".
detail::DigestContextPtr copy_context(const detail::DigestContextPtr& other) {
  detail::DigestContextPtr p(new detail::DigestContext);
  p->ctx = EVP_MD_CTX_new();
  if (p->ctx == nullptr || EVP_MD_CTX_copy_ex(p->ctx, other->ctx) != 1) detail::fatal("digest copy");
  return p;
}

void update_context(const detail::DigestContextPtr& p, ByteView data) {
  if (EVP_DigestUpdate(p->ctx, data.data(), data.size()) != 1) detail::fatal("digest update");
}

template <std::size_t N>
std::array<std::uint8_t, N> finish_context(const detail::DigestContextPtr& p) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  // Finalising closes the context and nothing here initialises it again, so one object serves one
  // message. Copy the object beforehand to get the digest of a prefix and still go on.
  if (EVP_DigestFinal_ex(p->ctx, out.data(), &len) != 1 || len != N) detail::fatal("digest final");
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> hmac_with(const EVP_MD* md, ByteView key, ByteView message) {
  std::array<std::uint8_t, N> out{};
  detail::hmac_into(md, key, {message}, out);
  return out;
}

}  // namespace

Sha256Digest sha256(ByteView data) { return digest<kSha256Bytes>(detail::md_sha256(), data); }
Sha512Digest sha512(ByteView data) { return digest<kSha512Bytes>(detail::md_sha512(), data); }

Bytes hash(HashAlg alg, ByteView data) {
  if (alg == HashAlg::sha256) {
    auto d = sha256(data);
    return Bytes(d.begin(), d.end());
  }
  // Any value other than `sha256` takes the SHA-512 path.
  auto d = sha512(data);
  return Bytes(d.begin(), d.end());
}

Sha256::Sha256() : ctx_(new_context(detail::md_sha256())) {}
Sha256::Sha256(const Sha256& other) : ctx_(copy_context(other.ctx_)) {}
Sha256& Sha256::operator=(const Sha256& other) {
  // The copy is complete before the old context is released; self-assignment keeps the running
  // state as it is.
  if (this != &other) ctx_ = copy_context(other.ctx_);
  return *this;
}
Sha256::~Sha256() = default;
Sha256& Sha256::update(ByteView data) {
  update_context(ctx_, data);
  return *this;
}
Sha256Digest Sha256::finish() { return finish_context<kSha256Bytes>(ctx_); }

Sha512::Sha512() : ctx_(new_context(detail::md_sha512())) {}
Sha512::Sha512(const Sha512& other) : ctx_(copy_context(other.ctx_)) {}
Sha512& Sha512::operator=(const Sha512& other) {
  if (this != &other) ctx_ = copy_context(other.ctx_);
  return *this;
}
Sha512::~Sha512() = default;
Sha512& Sha512::update(ByteView data) {
  update_context(ctx_, data);
  return *this;
}
Sha512Digest Sha512::finish() { return finish_context<kSha512Bytes>(ctx_); }

Sha1Digest hmac_sha1(ByteView key, ByteView message) {
  return hmac_with<kSha1Bytes>(detail::md_sha1(), key, message);
}
Sha256Digest hmac_sha256(ByteView key, ByteView message) {
  return hmac_with<kSha256Bytes>(detail::md_sha256(), key, message);
}
Sha512Digest hmac_sha512(ByteView key, ByteView message) {
  return hmac_with<kSha512Bytes>(detail::md_sha512(), key, message);
}

Bytes hmac(HashAlg alg, ByteView key, ByteView message) {
  if (alg == HashAlg::sha256) {
    auto d = hmac_sha256(key, message);
    return Bytes(d.begin(), d.end());
  }
  auto d = hmac_sha512(key, message);
  return Bytes(d.begin(), d.end());
}

bool hmac_verify(HashAlg alg, ByteView key, ByteView message, ByteView tag) {
  Bytes expected = hmac(alg, key, message);
  // An ordinary comparison that stops at the first difference would reveal through its timing how
  // many leading bytes of a guessed tag were right.
  return constant_time_equal(expected, tag);
}

}  // namespace quorvelle::crypto
