/*
 * Binds the operations of the one cipher suite to SHA-256, HMAC, HKDF, AES-128-GCM and Ed25519.
 * Labelled derivations all run through expand_with_label, and signing and verifying build their
 * input with the same sign_content, so both sides agree on the bytes. Refused inputs end in fail
 * with an error kind, while the two verify functions answer with a bool.
 */
#include "quorvelle/mls/cipher_suite.hpp"

#include <string>

#include "quorvelle/crypto/aead.hpp"
#include "quorvelle/crypto/ed25519.hpp"
#include "quorvelle/crypto/hash.hpp"
#include "quorvelle/crypto/kdf.hpp"
#include "quorvelle/mls/error.hpp"

namespace quorvelle::mls::suite {

namespace {
// The trailing space is part of the prefix; without it every derived secret and signature would
// differ from those of other implementations.
constexpr std::string_view label_prefix = "MLS 1.0 ";

Bytes labelled(std::string_view label) {
  std::string text(label_prefix);
  text.append(label);
  return to_bytes(text);
}

// Relies on fail not returning, since the last line dereferences the result.
template <class T>
T value_or_fail(std::expected<T, crypto::Error> r, const char* what) {
  if (!r) fail(ErrorKind::crypto, what);
  return std::move(*r);
}
}  // namespace

Bytes hash(ByteView data) {
  auto d = crypto::sha256(data);
  return Bytes(d.begin(), d.end());
}

Bytes mac(ByteView key, ByteView data) {
  auto d = crypto::hmac_sha256(key, data);
  return Bytes(d.begin(), d.end());
}

bool mac_verify(ByteView key, ByteView data, ByteView tag) {
  return crypto::hmac_verify(crypto::HashAlg::sha256, key, data, tag);
}

SecretBytes extract(ByteView salt, ByteView ikm) {
  return crypto::hkdf_extract(crypto::HashAlg::sha256, salt, ikm);
}

// HKDF with SHA-256 yields at most 255 * 32 = 8160 bytes; a longer request fails.
SecretBytes expand(ByteView secret, ByteView info, std::size_t length) {
  return value_or_fail(crypto::hkdf_expand(crypto::HashAlg::sha256, secret, info, length),
                       "key derivation refused its input");
}

// The length is part of the derivation input, so a 16-byte output is not the start of the 32-byte
// output for the same label and context.
SecretBytes expand_with_label(ByteView secret, std::string_view label, ByteView context,
                              std::size_t length) {
  tls::Writer w;
  // The cast loses nothing for a length that expand accepts, because its limit lies below 65536.
  w.u16(static_cast<std::uint16_t>(length));
  w.opaque(labelled(label));
  w.opaque(context);
  return expand(secret, w.bytes(), length);
}

SecretBytes derive_secret(ByteView secret, std::string_view label) {
  return expand_with_label(secret, label, {}, hash_length);
}

SecretBytes derive_tree_secret(ByteView secret, std::string_view label, std::uint32_t generation,
                               std::size_t length) {
  // Big-endian, as on the wire: generation 258 becomes 0, 0, 1, 2.
  std::uint8_t context[4] = {static_cast<std::uint8_t>(generation >> 24),
                             static_cast<std::uint8_t>(generation >> 16),
                             static_cast<std::uint8_t>(generation >> 8),
                             static_cast<std::uint8_t>(generation)};
  return expand_with_label(secret, label, context, length);
}

// Takes the label as given, without adding the prefix, so the caller passes the full text such as
// "MLS 1.0 Proposal Reference".
Bytes ref_hash(std::string_view label, ByteView value) {
  tls::Writer w;
  w.opaque(as_bytes(label));
  w.opaque(value);
  return hash(w.bytes());
}

Bytes aead_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  return value_or_fail(crypto::aead_seal(crypto::Aead::aes128_gcm, key, nonce, aad, plaintext),
                       "encryption refused its key or nonce");
}

SecretBytes aead_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext) {
  auto r = crypto::aead_open(crypto::Aead::aes128_gcm, key, nonce, aad, ciphertext);
  // Every failure to open gets this one error, whichever input caused it.
  if (!r) fail(ErrorKind::invalid_signature, "ciphertext does not authenticate");
  return std::move(*r);
}

SignatureKeyPair generate_signature_key_pair(Random& rng) {
  auto pair = crypto::Ed25519KeyPair::generate(rng);
  // The private key is kept as its seed, the form that from_seed expects when the pair is rebuilt
  // below.
  return {SecretBytes(pair.seed()), Bytes(pair.public_key().begin(), pair.public_key().end())};
}

Bytes signature_public_key(ByteView private_key) {
  auto pair = value_or_fail(crypto::Ed25519KeyPair::from_seed(private_key), "bad signature private key");
  return Bytes(pair.public_key().begin(), pair.public_key().end());
}

namespace {
// Label and content each carry their own length, so bytes cannot move from one to the other and
// give the same input.
Bytes sign_content(std::string_view label, ByteView content) {
  tls::Writer w;
  w.opaque(labelled(label));
  w.opaque(content);
  return std::move(w).bytes();
}
}  // namespace

Bytes sign_with_label(ByteView private_key, std::string_view label, ByteView content) {
  auto pair = value_or_fail(crypto::Ed25519KeyPair::from_seed(private_key), "bad signature private key");
  auto sig = pair.sign(sign_content(label, content));
  return Bytes(sig.begin(), sig.end());
}

bool verify_with_label(ByteView public_key, std::string_view label, ByteView content,
                       ByteView signature) {
  return crypto::ed25519_verify(public_key, sign_content(label, content), signature);
}

Bytes encrypt_context(std::string_view label, ByteView context);
// Label and context have the same layout as signed content, so a change to sign_content changes
// encryption as well.
Bytes encrypt_context(std::string_view label, ByteView context) { return sign_content(label, context); }

}  // namespace quorvelle::mls::suite
