// The public-key encryption part of the cipher suite (RFC 9420 section 5.1.3) over HPKE base mode.
#include "quorvelle/crypto/random.hpp"
#include "quorvelle/hpke/hpke.hpp"
#include "quorvelle/mls/cipher_suite.hpp"
#include "quorvelle/mls/error.hpp"

namespace quorvelle::mls::suite {

// Turns a label and a context into the info input of HPKE. Sealing and opening below both go
// through it, so a ciphertext opens only under the label and context it was made with.
Bytes encrypt_context(std::string_view label, ByteView context);

namespace {
// Shared by sealing, opening and both exports. The key functions below name the KEM on their own,
// so that KEM has to stay the one inside this suite.
constexpr hpke::Suite hpke_suite = hpke::kX25519Sha256Aes128Gcm;
}  // namespace

// Deterministic: the same ikm gives the same pair, so ikm needs the secrecy of a private key.
HpkeKeyPair derive_key_pair(ByteView ikm) {
  auto kp = hpke::derive_key_pair(hpke::Kem::x25519_sha256, ikm);
  if (!kp) fail(ErrorKind::crypto, "key pair derivation refused its input");
  return {std::move(kp->private_key), std::move(kp->public_key)};
}

HpkeKeyPair generate_key_pair(Random& rng) {
  auto kp = hpke::generate_key_pair(hpke::Kem::x25519_sha256, rng);
  return {std::move(kp.private_key), std::move(kp.public_key)};
}

Bytes hpke_public_key(ByteView private_key) {
  auto pk = hpke::public_key_of(hpke::Kem::x25519_sha256, private_key);
  if (!pk) fail(ErrorKind::crypto, "bad HPKE private key");
  return std::move(*pk);
}

// The info is built once here, so one encryptor can seal for many recipients without encoding
// label and context again.
LabelledEncryptor::LabelledEncryptor(std::string_view label, ByteView context)
    : sealer_(hpke_suite, encrypt_context(label, context)) {}

HPKECiphertext LabelledEncryptor::encrypt(ByteView public_key, ByteView plaintext, Random& rng) const {
  // The empty argument is the associated data; label and context are bound through the info
  // instead.
  auto sealed = sealer_.seal(public_key, {}, plaintext, rng);
  if (!sealed) fail(ErrorKind::crypto, "HPKE encryption refused the public key");
  return {std::move(sealed->enc), std::move(sealed->ciphertext)};
}

std::vector<HPKECiphertext> LabelledEncryptor::encrypt_all(const std::vector<Recipient>& recipients, Random& rng,
                                                           const Parallel* parallel) const {
  // All ephemeral secrets are drawn before the jobs start. Only the calling thread touches rng,
  // and recipient i gets the i-th draw however the jobs are scheduled.
  std::vector<SecretBytes> ephemeral;
  ephemeral.reserve(recipients.size());
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    ephemeral.push_back(crypto::random_secret(hpke::kX25519PrivateKeyBytes, rng));
  }
  // Sized in advance so that each job writes only its own slot, which needs no lock and keeps the
  // output in recipient order.
  std::vector<HPKECiphertext> out(recipients.size());
  run_jobs(parallel, recipients.size(), [&](std::size_t i) {
    auto sealed = sealer_.seal_derived(recipients[i].public_key, {}, recipients[i].plaintext, ephemeral[i]);
    if (!sealed) fail(ErrorKind::crypto, "HPKE encryption refused the public key");
    out[i] = {std::move(sealed->enc), std::move(sealed->ciphertext)};
  });
  return out;
}

HPKECiphertext encrypt_with_label(ByteView public_key, std::string_view label, ByteView context,
                                  ByteView plaintext, Random& rng) {
  return LabelledEncryptor(label, context).encrypt(public_key, plaintext, rng);
}

SecretBytes decrypt_with_label(ByteView private_key, std::string_view label, ByteView context,
                               ByteView kem_output, ByteView ciphertext) {
  auto opened =
      hpke::open_base(hpke_suite, kem_output, private_key, encrypt_context(label, context), {}, ciphertext);
  // A wrong key, label or context and a damaged ciphertext all end here as the same error kind.
  if (!opened) fail(ErrorKind::invalid_signature, "HPKE ciphertext does not open");
  return std::move(*opened);
}

HpkeExport hpke_export_sender(ByteView public_key, ByteView info, std::string_view exporter_context,
                              std::size_t length, Random& rng) {
  auto r = hpke::send_export_base(hpke_suite, public_key, info, as_bytes(exporter_context), length, rng);
  if (!r) fail(ErrorKind::crypto, "HPKE export refused the public key");
  return {std::move(r->enc), std::move(r->secret)};
}

SecretBytes hpke_export_receiver(ByteView private_key, ByteView kem_output, ByteView info,
                                 std::string_view exporter_context, std::size_t length) {
  // Yields the sender's secret only if info, exporter context and length match what
  // hpke_export_sender was given.
  auto r = hpke::receive_export_base(hpke_suite, kem_output, private_key, info, as_bytes(exporter_context), length);
  if (!r) fail(ErrorKind::invalid, "HPKE export does not open");
  return std::move(*r);
}

}  // namespace quorvelle::mls::suite
