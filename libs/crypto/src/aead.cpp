#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <vector>

#include "openssl_util.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/crypto/aead.hpp"
#include "sodium_init.hpp"

namespace quorvelle::crypto {

namespace {

const std::uint8_t kEmpty[1] = {0};
const std::uint8_t* ptr(ByteView b) { return b.empty() ? kEmpty : b.data(); }

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }  // cleanses the key schedule
};

// EVP takes lengths as int: longer inputs go in through several updates, which the AEAD modes
// treat exactly like one.
constexpr std::size_t kMaxUpdate = std::size_t{1} << 30;

[[nodiscard]] bool feed(EVP_CIPHER_CTX* ctx, bool encrypt, std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
  while (n > 0) {
    const int step = static_cast<int>(std::min(n, kMaxUpdate));
    int len = 0;
    const int rc = encrypt ? EVP_EncryptUpdate(ctx, out, &len, in, step) : EVP_DecryptUpdate(ctx, out, &len, in, step);
    if (rc != 1 || len != step) return false;
    if (out != nullptr) out += step;
    in += step;
    n -= static_cast<std::size_t>(step);
  }
  return true;
}

// One AEAD operation with a 12-byte nonce through OpenSSL (AES-128-GCM, ChaCha20-Poly1305): the
// output is ciphertext ‖ tag.
[[nodiscard]] bool evp_seal(const EVP_CIPHER* cipher, const std::uint8_t* key, const std::uint8_t* nonce, ByteView aad,
                            ByteView pt, std::uint8_t* out) {
  CipherCtx c;
  int len = 0;
  if (c.ctx == nullptr) return false;
  if (EVP_EncryptInit_ex(c.ctx, cipher, nullptr, key, nonce) != 1) return false;
  if (!feed(c.ctx, true, nullptr, aad.data(), aad.size())) return false;
  if (!feed(c.ctx, true, out, pt.data(), pt.size())) return false;
  if (EVP_EncryptFinal_ex(c.ctx, out + pt.size(), &len) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_GET_TAG, kAeadTagBytes, out + pt.size()) == 1;
}

// Writes the plaintext to `out` while it authenticates; the caller wipes `out` when this fails.
[[nodiscard]] bool evp_open(const EVP_CIPHER* cipher, const std::uint8_t* key, const std::uint8_t* nonce, ByteView aad,
                            ByteView ct, std::uint8_t* out) {
  CipherCtx c;
  int len = 0;
  const std::size_t n = ct.size() - kAeadTagBytes;
  if (c.ctx == nullptr) return false;
  if (EVP_DecryptInit_ex(c.ctx, cipher, nullptr, key, nonce) != 1) return false;
  if (!feed(c.ctx, false, nullptr, aad.data(), aad.size())) return false;
  if (!feed(c.ctx, false, out, ct.data(), n)) return false;
  std::uint8_t tag[kAeadTagBytes];
  std::copy(ct.begin() + static_cast<std::ptrdiff_t>(n), ct.end(), tag);
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_SET_TAG, kAeadTagBytes, tag) != 1) return false;
  std::uint8_t scratch[16];
  return EVP_DecryptFinal_ex(c.ctx, scratch, &len) == 1;
}

// ChaCha20 counts 64-byte blocks in 32 bits from 1 (block 0 makes the Poly1305 key): longer
// messages would reuse key stream. OpenSSL does not refuse them by itself.
bool chacha_fits(std::size_t n) { return n <= crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX; }

// OpenSSL's EVP call costs some 400 ns more than libsodium's for each message, which outweighs
// its faster cipher below a few kilobytes: shorter messages go through libsodium. Both give the
// same bytes (tests/aead_reference_test.cpp checks lengths on both sides of this bound).
constexpr std::size_t kOpenSslFrom = 2048;

// XChaCha20-Poly1305 (the extended-nonce construction, as libsodium defines it): HChaCha20 of the
// key and the nonce's first 16 bytes gives a subkey, and ChaCha20-Poly1305 (RFC 8439) runs under
// it with the nonce 0⁴ ‖ the nonce's last 8 bytes. The ChaCha20-Poly1305 itself is OpenSSL's,
// which is markedly faster on bulk data than libsodium's on the processors this runs on.
struct XChaChaKey {
  std::uint8_t subkey[crypto_core_hchacha20_OUTPUTBYTES];
  std::uint8_t nonce[kChaCha20Poly1305NonceBytes] = {0};
  XChaChaKey(ByteView key, ByteView xnonce) {
    crypto_core_hchacha20(subkey, xnonce.data(), key.data(), nullptr);
    std::copy(xnonce.begin() + 16, xnonce.end(), nonce + 4);
  }
  ~XChaChaKey() { secure_wipe(subkey, sizeof subkey); }
  XChaChaKey(const XChaChaKey&) = delete;
  XChaChaKey& operator=(const XChaChaKey&) = delete;
};

[[nodiscard]] std::expected<void, Error> check_sizes(Aead aead, ByteView key, ByteView nonce) {
  if (key.size() != aead_key_bytes(aead) || nonce.size() != aead_nonce_bytes(aead)) {
    return std::unexpected(Error::invalid_length);
  }
  return {};
}

}  // namespace

std::expected<void, Error> aead_seal_into(Aead aead, ByteView key, ByteView nonce, ByteView aad, ByteView plaintext,
                                          std::span<std::uint8_t> out) {
  if (auto ok = check_sizes(aead, key, nonce); !ok) return ok;
  if (out.size() != plaintext.size() + kAeadTagBytes) return std::unexpected(Error::invalid_length);
  detail::sodium_ready();
  bool ok = false;
  switch (aead) {
    case Aead::xchacha20_poly1305: {
      if (plaintext.size() < kOpenSslFrom) {
        ok = crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), nullptr, ptr(plaintext), plaintext.size(), ptr(aad),
                                                        aad.size(), nullptr, nonce.data(), key.data()) == 0;
        break;
      }
      if (!chacha_fits(plaintext.size())) break;
      const XChaChaKey x(key, nonce);
      ok = evp_seal(detail::cipher_chacha20_poly1305(), x.subkey, x.nonce, aad, plaintext, out.data());
      break;
    }
    case Aead::chacha20_poly1305:
      if (plaintext.size() < kOpenSslFrom) {
        ok = crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), nullptr, ptr(plaintext), plaintext.size(), ptr(aad),
                                                       aad.size(), nullptr, nonce.data(), key.data()) == 0;
        break;
      }
      ok = chacha_fits(plaintext.size()) &&
           evp_seal(detail::cipher_chacha20_poly1305(), key.data(), nonce.data(), aad, plaintext, out.data());
      break;
    case Aead::aes128_gcm:
      ok = evp_seal(detail::cipher_aes128_gcm(), key.data(), nonce.data(), aad, plaintext, out.data());
      break;
  }
  if (!ok) return std::unexpected(Error::library_failure);
  return {};
}

std::expected<void, Error> aead_open_into(Aead aead, ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext,
                                          std::span<std::uint8_t> out) {
  if (auto ok = check_sizes(aead, key, nonce); !ok) return ok;
  if (ciphertext.size() < kAeadTagBytes) return std::unexpected(Error::authentication_failed);
  if (out.size() != ciphertext.size() - kAeadTagBytes) return std::unexpected(Error::invalid_length);
  detail::sodium_ready();
  bool ok = false;
  std::uint8_t* dst = out.empty() ? const_cast<std::uint8_t*>(kEmpty) : out.data();
  switch (aead) {
    case Aead::xchacha20_poly1305: {
      if (out.size() < kOpenSslFrom) {
        ok = crypto_aead_xchacha20poly1305_ietf_decrypt(dst, nullptr, nullptr, ciphertext.data(), ciphertext.size(),
                                                        ptr(aad), aad.size(), nonce.data(), key.data()) == 0;
        break;
      }
      if (!chacha_fits(out.size())) break;
      const XChaChaKey x(key, nonce);
      ok = evp_open(detail::cipher_chacha20_poly1305(), x.subkey, x.nonce, aad, ciphertext, out.data());
      break;
    }
    case Aead::chacha20_poly1305:
      if (out.size() < kOpenSslFrom) {
        ok = crypto_aead_chacha20poly1305_ietf_decrypt(dst, nullptr, nullptr, ciphertext.data(), ciphertext.size(),
                                                       ptr(aad), aad.size(), nonce.data(), key.data()) == 0;
        break;
      }
      ok = chacha_fits(out.size()) &&
           evp_open(detail::cipher_chacha20_poly1305(), key.data(), nonce.data(), aad, ciphertext, out.data());
      break;
    case Aead::aes128_gcm:
      ok = evp_open(detail::cipher_aes128_gcm(), key.data(), nonce.data(), aad, ciphertext, out.data());
      break;
  }
  if (!ok) {
    if (!out.empty()) secure_wipe(out.data(), out.size());
    return std::unexpected(Error::authentication_failed);
  }
  return {};
}

namespace {

// From this length on a side-by-side open is worth its bookkeeping; each slice of the cipher is
// 1 MiB (a whole number of 64-byte ChaCha20 blocks).
constexpr std::size_t kSideBySideFrom = std::size_t{4} << 20;
constexpr std::size_t kSliceBytes = std::size_t{1} << 20;

// ChaCha20 under the subkey from block `counter` on (OpenSSL's IV: the counter in 32 bits, little
// endian, then the 12-byte nonce).
[[nodiscard]] bool chacha20_xor(const XChaChaKey& x, std::uint32_t counter, const std::uint8_t* in, std::size_t n,
                                std::uint8_t* out) {
  std::uint8_t iv[16];
  for (int i = 0; i < 4; ++i) iv[i] = static_cast<std::uint8_t>(counter >> (8 * i));
  std::copy(std::begin(x.nonce), std::end(x.nonce), iv + 4);
  CipherCtx c;
  return c.ctx != nullptr && EVP_EncryptInit_ex(c.ctx, detail::cipher_chacha20(), nullptr, x.subkey, iv) == 1 &&
         feed(c.ctx, true, out, in, n);
}

struct MacCtx {
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(detail::mac_poly1305());
  ~MacCtx() { EVP_MAC_CTX_free(ctx); }
};

[[nodiscard]] bool mac_update(EVP_MAC_CTX* ctx, const std::uint8_t* p, std::size_t n) {
  return n == 0 || EVP_MAC_update(ctx, p, n) == 1;
}

// RFC 8439's tag: Poly1305 under the first 32 bytes of key stream block 0, over the associated
// data and the ciphertext, each padded to 16 bytes, then both lengths in 64 bits, little endian.
[[nodiscard]] bool tag_matches(const XChaChaKey& x, ByteView aad, ByteView ct, ByteView tag) {
  std::uint8_t block[64] = {0};
  std::uint8_t expected[kAeadTagBytes];
  bool ok = chacha20_xor(x, 0, block, sizeof block, block);
  {
    MacCtx m;
    ok = ok && m.ctx != nullptr && EVP_MAC_init(m.ctx, block, 32, nullptr) == 1;
    static const std::uint8_t zeros[16] = {0};
    std::uint8_t lengths[16];
    for (int i = 0; i < 8; ++i) {
      lengths[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(aad.size()) >> (8 * i));
      lengths[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(ct.size()) >> (8 * i));
    }
    std::size_t len = 0;
    ok = ok && mac_update(m.ctx, aad.data(), aad.size()) && mac_update(m.ctx, zeros, (16 - aad.size() % 16) % 16) &&
         mac_update(m.ctx, ct.data(), ct.size()) && mac_update(m.ctx, zeros, (16 - ct.size() % 16) % 16) &&
         mac_update(m.ctx, lengths, sizeof lengths) && EVP_MAC_final(m.ctx, expected, &len, sizeof expected) == 1 &&
         len == sizeof expected;
  }
  secure_wipe(block, sizeof block);
  return ok && CRYPTO_memcmp(expected, tag.data(), kAeadTagBytes) == 0;
}

bool overlaps(ByteView a, std::span<const std::uint8_t> b) {
  return !a.empty() && !b.empty() && a.data() < b.data() + b.size() && b.data() < a.data() + a.size();
}

}  // namespace

std::expected<void, Error> aead_open_into(Aead aead, ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext,
                                          std::span<std::uint8_t> out, const Parallel* parallel) {
  if (parallel == nullptr || aead != Aead::xchacha20_poly1305 || out.size() < kSideBySideFrom ||
      ciphertext.size() != out.size() + kAeadTagBytes || !chacha_fits(out.size()) || overlaps(ciphertext, out) ||
      !check_sizes(aead, key, nonce)) {
    return aead_open_into(aead, key, nonce, aad, ciphertext, out);
  }
  detail::sodium_ready();
  const XChaChaKey x(key, nonce);
  const ByteView sealed = ciphertext.first(out.size());
  const std::size_t slices = (out.size() + kSliceBytes - 1) / kSliceBytes;
  // Job 0 checks the tag, job i deciphers slice i - 1; each writes only its own flag and slice.
  std::vector<std::uint8_t> done(slices + 1, 0);
  run_jobs(parallel, slices + 1, [&](std::size_t job) {
    if (job == 0) {
      done[0] = tag_matches(x, aad, sealed, ciphertext.last(kAeadTagBytes)) ? 1 : 0;
      return;
    }
    const std::size_t at = (job - 1) * kSliceBytes;
    const std::size_t n = std::min(kSliceBytes, out.size() - at);
    done[job] = chacha20_xor(x, static_cast<std::uint32_t>(1 + at / 64), sealed.data() + at, n, out.data() + at) ? 1 : 0;
  });
  if (std::find(done.begin(), done.end(), std::uint8_t{0}) != done.end()) {
    secure_wipe(out.data(), out.size());
    return std::unexpected(Error::authentication_failed);
  }
  return {};
}

std::expected<Bytes, Error> aead_seal(Aead aead, ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  Bytes out(plaintext.size() + kAeadTagBytes);
  if (auto ok = aead_seal_into(aead, key, nonce, aad, plaintext, out); !ok) return std::unexpected(ok.error());
  return out;
}

std::expected<SecretBytes, Error> aead_open(Aead aead, ByteView key, ByteView nonce, ByteView aad,
                                            ByteView ciphertext) {
  if (auto ok = check_sizes(aead, key, nonce); !ok) return std::unexpected(ok.error());
  if (ciphertext.size() < kAeadTagBytes) return std::unexpected(Error::authentication_failed);
  SecretBytes out(ciphertext.size() - kAeadTagBytes);
  if (auto ok = aead_open_into(aead, key, nonce, aad, ciphertext, out.span()); !ok) {
    return std::unexpected(ok.error());
  }
  return out;
}

}  // namespace quorvelle::crypto
