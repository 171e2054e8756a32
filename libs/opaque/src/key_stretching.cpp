/*
 * Hardens the OPRF output with Argon2id under the stored parameters, or returns it unchanged for
 * the identity setting.
 */
#include "quorvelle/opaque/key_stretching.hpp"

#include <array>

#include "quorvelle/crypto/kdf.hpp"

namespace quorvelle::opaque {

std::expected<SecretBytes, Error> KeyStretching::stretch(ByteView oprf_output) const {
  if (identity_) return SecretBytes(oprf_output);
  static constexpr std::array<std::uint8_t, crypto::kArgon2idSaltBytes> kZeroSalt{};
  crypto::Argon2idParams params;
  // These must be the same at registration and login: a changed pass count gives another
  // randomized password, and the envelope no longer opens.
  params.passes = parameters_.passes;
  params.memory_kib = parameters_.memory_kib;
  params.output_bytes = parameters_.output_bytes;
  auto out = crypto::argon2id(oprf_output, kZeroSalt, params);
  if (!out) {
    return std::unexpected(out.error() == crypto::Error::invalid_length ? Error::invalid_input
                                                                        : Error::key_stretching_failed);
  }
  return std::move(*out);
}

}  // namespace quorvelle::opaque
