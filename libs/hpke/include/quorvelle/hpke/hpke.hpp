#pragma once
// Hybrid public-key encryption (RFC 9180) for DHKEM(X25519, HKDF-SHA256) with HKDF-SHA256.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"

namespace quorvelle::hpke {

enum class Mode : std::uint8_t { base = 0x00, psk = 0x01, auth = 0x02, auth_psk = 0x03 };
enum class Kem : std::uint16_t { x25519_sha256 = 0x0020 };
enum class Kdf : std::uint16_t { hkdf_sha256 = 0x0001 };
enum class Aead : std::uint16_t { aes128_gcm = 0x0001, chacha20_poly1305 = 0x0003, export_only = 0xffff };

struct Suite {
  Kem kem = Kem::x25519_sha256;
  Kdf kdf = Kdf::hkdf_sha256;
  Aead aead = Aead::aes128_gcm;
};

// The one suite of the device-link hand-over and the MLS cipher suite 1 suite.
inline constexpr Suite kX25519Sha256ChaCha20{Kem::x25519_sha256, Kdf::hkdf_sha256, Aead::chacha20_poly1305};
inline constexpr Suite kX25519Sha256Aes128Gcm{Kem::x25519_sha256, Kdf::hkdf_sha256, Aead::aes128_gcm};

inline constexpr std::size_t kX25519PublicKeyBytes = 32;   // Npk, Nenc
inline constexpr std::size_t kX25519PrivateKeyBytes = 32;  // Nsk

enum class Error {
  invalid_key,       // a public or private key that is not one of the KEM (or a degenerate agreement)
  invalid_input,     // PSK inputs that do not fit the mode, an export longer than allowed
  open_failed,       // the ciphertext does not authenticate
  message_limit,     // the context's sequence number is used up
  wrong_role,        // seal on a receiving context, open on a sending one, or any on export-only
  library_failure,
};
std::string_view describe(Error error) noexcept;

struct KeyPair {
  SecretBytes private_key;
  Bytes public_key;
};

// DeriveKeyPair (RFC 9180 §7.1.3): the same input key material always gives the same pair.
[[nodiscard]] std::expected<KeyPair, Error> derive_key_pair(Kem kem, ByteView ikm);
// GenerateKeyPair: DeriveKeyPair over Nsk fresh bytes of `rng`.
[[nodiscard]] KeyPair generate_key_pair(Kem kem, Random& rng = system_random());
// The public key of a private key (DH base-point multiplication).
[[nodiscard]] std::expected<Bytes, Error> public_key_of(Kem kem, ByteView private_key);

// The pre-shared key of the PSK modes; both fields empty in the other modes.
struct Psk {
  ByteView psk;
  ByteView psk_id;
};

// An encryption context after set-up: seal (sender) or open (receiver) with the AEAD and its
// sequence number, and export secrets.
class Context {
 public:
  enum class Role { sender, receiver };

  [[nodiscard]] std::expected<Bytes, Error> seal(ByteView aad, ByteView plaintext);
  [[nodiscard]] std::expected<SecretBytes, Error> open(ByteView aad, ByteView ciphertext);
  [[nodiscard]] std::expected<SecretBytes, Error> export_secret(ByteView exporter_context, std::size_t length) const;

  [[nodiscard]] Role role() const noexcept { return role_; }
  [[nodiscard]] std::uint64_t sequence() const noexcept { return seq_; }

 private:
  friend struct ContextAccess;
  Context() = default;
  Suite suite_{};
  Role role_ = Role::sender;
  SecretBytes key_;
  Bytes base_nonce_;
  SecretBytes exporter_secret_;
  std::uint64_t seq_ = 0;
};

struct SenderContext {
  Bytes enc;  // the encapsulated key, to be sent with the ciphertexts
  Context context;
};

// Set-up in each mode. `sender_private_key` / `sender_public_key` are for the auth modes only.
[[nodiscard]] std::expected<SenderContext, Error> setup_sender(Suite suite, Mode mode, ByteView recipient_public_key,
                                                               ByteView info, Psk psk = {},
                                                               ByteView sender_private_key = {},
                                                               Random& rng = system_random());
[[nodiscard]] std::expected<Context, Error> setup_receiver(Suite suite, Mode mode, ByteView enc,
                                                           ByteView recipient_private_key, ByteView info, Psk psk = {},
                                                           ByteView sender_public_key = {});

// Base mode shorthands.
[[nodiscard]] inline std::expected<SenderContext, Error> setup_base_sender(Suite suite, ByteView recipient_public_key,
                                                                           ByteView info,
                                                                           Random& rng = system_random()) {
  return setup_sender(suite, Mode::base, recipient_public_key, info, {}, {}, rng);
}
[[nodiscard]] inline std::expected<Context, Error> setup_base_receiver(Suite suite, ByteView enc,
                                                                       ByteView recipient_private_key, ByteView info) {
  return setup_receiver(suite, Mode::base, enc, recipient_private_key, info);
}

// Single-shot base mode: one message, sequence number 0.
struct Sealed {
  Bytes enc;
  Bytes ciphertext;
};
[[nodiscard]] std::expected<Sealed, Error> seal_base(Suite suite, ByteView recipient_public_key, ByteView info,
                                                     ByteView aad, ByteView plaintext, Random& rng = system_random());
[[nodiscard]] std::expected<SecretBytes, Error> open_base(Suite suite, ByteView enc, ByteView recipient_private_key,
                                                          ByteView info, ByteView aad, ByteView ciphertext);

// Single-shot base mode to many recipients under one info, as seal_base gives each of them: the
// info is hashed once, which is what counts when one large context goes to hundreds of keys.
class BaseSealer {
 public:
  BaseSealer(Suite suite, ByteView info);
  [[nodiscard]] std::expected<Sealed, Error> seal(ByteView recipient_public_key, ByteView aad, ByteView plaintext,
                                                  Random& rng = system_random()) const;
  // The same with the ephemeral key pair derived from `ephemeral_ikm` (at least Nsk bytes)
  // instead of from Nsk bytes drawn here: seal with a generator draws exactly those bytes, so a
  // sender that draws every recipient's bytes first, in order, and seals them in any order or on
  // several threads gets what sealing one after the other would give.
  [[nodiscard]] std::expected<Sealed, Error> seal_derived(ByteView recipient_public_key, ByteView aad,
                                                          ByteView plaintext, ByteView ephemeral_ikm) const;

 private:
  Suite suite_;
  SecretBytes psk_id_hash_;
  SecretBytes info_hash_;
};

// Single-shot secret export (SendExport / ReceiveExport) in base mode.
struct Exported {
  Bytes enc;
  SecretBytes secret;
};
[[nodiscard]] std::expected<Exported, Error> send_export_base(Suite suite, ByteView recipient_public_key,
                                                              ByteView info, ByteView exporter_context,
                                                              std::size_t length, Random& rng = system_random());
[[nodiscard]] std::expected<SecretBytes, Error> receive_export_base(Suite suite, ByteView enc,
                                                                    ByteView recipient_private_key, ByteView info,
                                                                    ByteView exporter_context, std::size_t length);

}  // namespace quorvelle::hpke
