#include <openssl/evp.h>
#include <sodium.h>

#include <climits>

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
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

// AES-128-GCM through OpenSSL (libsodium has only the 256-bit variant, and only on some CPUs).
[[nodiscard]] bool gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView pt, std::uint8_t* out) {
  CipherCtx c;
  int len = 0;
  if (c.ctx == nullptr || !fits_int(pt.size()) || !fits_int(aad.size())) return false;
  if (EVP_EncryptInit_ex(c.ctx, detail::cipher_aes128_gcm(), nullptr, key.data(), nonce.data()) != 1) return false;
  if (!aad.empty() && EVP_EncryptUpdate(c.ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    return false;
  }
  if (!pt.empty() && EVP_EncryptUpdate(c.ctx, out, &len, pt.data(), static_cast<int>(pt.size())) != 1) return false;
  if (EVP_EncryptFinal_ex(c.ctx, out + pt.size(), &len) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kAeadTagBytes, out + pt.size()) == 1;
}

[[nodiscard]] bool gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView ct, std::uint8_t* out) {
  CipherCtx c;
  int len = 0;
  const std::size_t n = ct.size() - kAeadTagBytes;
  if (c.ctx == nullptr || !fits_int(n) || !fits_int(aad.size())) return false;
  if (EVP_DecryptInit_ex(c.ctx, detail::cipher_aes128_gcm(), nullptr, key.data(), nonce.data()) != 1) return false;
  if (!aad.empty() && EVP_DecryptUpdate(c.ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    return false;
  }
  if (n > 0 && EVP_DecryptUpdate(c.ctx, out, &len, ct.data(), static_cast<int>(n)) != 1) return false;
  std::uint8_t tag[kAeadTagBytes];
  std::copy(ct.begin() + static_cast<std::ptrdiff_t>(n), ct.end(), tag);
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kAeadTagBytes, tag) != 1) return false;
  std::uint8_t scratch[16];
  return EVP_DecryptFinal_ex(c.ctx, scratch, &len) == 1;
}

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
  int rc = 0;
  switch (aead) {
    case Aead::xchacha20_poly1305:
      rc = crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), nullptr, ptr(plaintext), plaintext.size(), ptr(aad),
                                                      aad.size(), nullptr, nonce.data(), key.data());
      break;
    case Aead::chacha20_poly1305:
      rc = crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), nullptr, ptr(plaintext), plaintext.size(), ptr(aad),
                                                     aad.size(), nullptr, nonce.data(), key.data());
      break;
    case Aead::aes128_gcm:
      rc = gcm_seal(key, nonce, aad, plaintext, out.data()) ? 0 : -1;
      break;
  }
  if (rc != 0) return std::unexpected(Error::library_failure);
  return {};
}

std::expected<void, Error> aead_open_into(Aead aead, ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext,
                                          std::span<std::uint8_t> out) {
  if (auto ok = check_sizes(aead, key, nonce); !ok) return ok;
  if (ciphertext.size() < kAeadTagBytes) return std::unexpected(Error::authentication_failed);
  if (out.size() != ciphertext.size() - kAeadTagBytes) return std::unexpected(Error::invalid_length);
  detail::sodium_ready();
  int rc = 0;
  std::uint8_t* dst = out.empty() ? const_cast<std::uint8_t*>(kEmpty) : out.data();
  switch (aead) {
    case Aead::xchacha20_poly1305:
      rc = crypto_aead_xchacha20poly1305_ietf_decrypt(dst, nullptr, nullptr, ciphertext.data(), ciphertext.size(),
                                                      ptr(aad), aad.size(), nonce.data(), key.data());
      break;
    case Aead::chacha20_poly1305:
      rc = crypto_aead_chacha20poly1305_ietf_decrypt(dst, nullptr, nullptr, ciphertext.data(), ciphertext.size(),
                                                     ptr(aad), aad.size(), nonce.data(), key.data());
      break;
    case Aead::aes128_gcm:
      rc = gcm_open(key, nonce, aad, ciphertext, out.data()) ? 0 : -1;
      break;
  }
  if (rc != 0) {
    if (!out.empty()) secure_wipe(out.data(), out.size());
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
