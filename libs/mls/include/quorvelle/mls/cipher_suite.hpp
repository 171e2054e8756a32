#pragma once
// The cryptographic objects of RFC 9420 section 5 for cipher suite 0x0001,
// MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519: SHA-256, HKDF-SHA256, HMAC-SHA256, AES-128-GCM,
// HPKE with DHKEM(X25519, HKDF-SHA256), Ed25519. Failures throw ProtocolError.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/hpke/hpke.hpp"
#include "quorvelle/mls/messages.hpp"
#include "quorvelle/base/parallel.hpp"

namespace quorvelle::mls::suite {

inline constexpr std::size_t hash_length = 32;   // Nh
inline constexpr std::size_t key_length = 16;    // AEAD Nk
inline constexpr std::size_t nonce_length = 12;  // AEAD Nn
inline constexpr std::size_t hpke_private_key_length = 32;

Bytes hash(ByteView data);
Bytes mac(ByteView key, ByteView data);
[[nodiscard]] bool mac_verify(ByteView key, ByteView data, ByteView tag);

SecretBytes extract(ByteView salt, ByteView ikm);
SecretBytes expand(ByteView secret, ByteView info, std::size_t length);
SecretBytes expand_with_label(ByteView secret, std::string_view label, ByteView context,
                              std::size_t length);
SecretBytes derive_secret(ByteView secret, std::string_view label);
SecretBytes derive_tree_secret(ByteView secret, std::string_view label, std::uint32_t generation,
                               std::size_t length);
Bytes ref_hash(std::string_view label, ByteView value);

Bytes aead_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
SecretBytes aead_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext);

// Signature keys: the private key is the 32-byte Ed25519 seed.
struct SignatureKeyPair {
  SecretBytes private_key;
  Bytes public_key;
};
SignatureKeyPair generate_signature_key_pair(Random& rng);
Bytes signature_public_key(ByteView private_key);
Bytes sign_with_label(ByteView private_key, std::string_view label, ByteView content);
[[nodiscard]] bool verify_with_label(ByteView public_key, std::string_view label, ByteView content,
                       ByteView signature);

// HPKE key pairs (private key in the KEM's SerializePrivateKey form).
struct HpkeKeyPair {
  SecretBytes private_key;
  Bytes public_key;
};
HpkeKeyPair derive_key_pair(ByteView ikm);
HpkeKeyPair generate_key_pair(Random& rng);
Bytes hpke_public_key(ByteView private_key);

HPKECiphertext encrypt_with_label(ByteView public_key, std::string_view label, ByteView context,
                                  ByteView plaintext, Random& rng);
SecretBytes decrypt_with_label(ByteView private_key, std::string_view label, ByteView context,
                               ByteView kem_output, ByteView ciphertext);

// EncryptWithLabel to many public keys under one label and context, each ciphertext as
// encrypt_with_label gives it: the context (a whole encrypted group info, for a welcome) is
// prepared and hashed once instead of once per recipient.
class LabelledEncryptor {
 public:
  LabelledEncryptor(std::string_view label, ByteView context);
  HPKECiphertext encrypt(ByteView public_key, ByteView plaintext, Random& rng) const;

  struct Recipient {
    ByteView public_key;
    ByteView plaintext;
  };
  // One ciphertext per recipient, each as `encrypt` one after the other from `rng` would give it:
  // every recipient's ephemeral key bytes are drawn first, in order, then the encryptions run
  // through `parallel` (in order on this thread without one).
  std::vector<HPKECiphertext> encrypt_all(const std::vector<Recipient>& recipients, Random& rng,
                                          const Parallel* parallel) const;

 private:
  hpke::BaseSealer sealer_;
};

// HPKE with an exported secret (external init, section 8.3).
struct HpkeExport {
  Bytes kem_output;
  SecretBytes secret;
};
HpkeExport hpke_export_sender(ByteView public_key, ByteView info, std::string_view exporter_context,
                              std::size_t length, Random& rng);
SecretBytes hpke_export_receiver(ByteView private_key, ByteView kem_output, ByteView info,
                                 std::string_view exporter_context, std::size_t length);

}  // namespace quorvelle::mls::suite
