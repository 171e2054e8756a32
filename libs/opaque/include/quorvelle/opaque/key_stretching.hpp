#pragma once
// The key-stretching function (KSF) that hardens the OPRF output on the client before it becomes
// the randomized password. It is part of the configuration: the client of every registration and
// login of one account must use the same one.
#include <cstddef>
#include <cstdint>
#include <expected>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/opaque/error.hpp"

namespace quorvelle::opaque {

// Argon2id version 0x13 with one lane, no secret and no associated data; the salt is 16 zero
// bytes, since the OPRF output it stretches is already unique to the password and the server.
// The defaults are the product's parameters.
struct Argon2idParameters {
  std::uint32_t memory_kib = 19456;
  std::uint32_t passes = 2;
  std::size_t output_bytes = 64;
  friend bool operator==(const Argon2idParameters&, const Argon2idParameters&) = default;
};

class KeyStretching {
 public:
  // The product's function: Argon2id with the given parameters (by default the product's).
  [[nodiscard]] static KeyStretching argon2id(const Argon2idParameters& parameters = {}) {
    return KeyStretching(false, parameters);
  }
  // Stretch(x) = x: the function of the standard's test vectors. Not for real passwords.
  [[nodiscard]] static KeyStretching identity() { return KeyStretching(true, {}); }

  [[nodiscard]] bool is_identity() const noexcept { return identity_; }
  [[nodiscard]] const Argon2idParameters& argon2id_parameters() const noexcept { return parameters_; }

  [[nodiscard]] std::expected<SecretBytes, Error> stretch(ByteView oprf_output) const;

 private:
  KeyStretching(bool identity, const Argon2idParameters& parameters) : identity_(identity), parameters_(parameters) {}
  bool identity_;
  Argon2idParameters parameters_;
};

}  // namespace quorvelle::opaque
