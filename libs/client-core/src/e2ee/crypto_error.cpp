/*
 * Turns the kind of a CryptoError into readable text from the shared texts; refused alone appends
 * the detail_ stored with the error, and a value outside the listed kinds falls back to the
 * invalid-message text.
 */
#include "quorvelle/core/e2ee/crypto_error.hpp"

#include "quorvelle/base/texts.hpp"

namespace quorvelle::core {

std::string CryptoError::text() const {
  switch (kind_) {
    case Kind::invalid_message: return std::string(texts::crypto_invalid_message);
    case Kind::invalid_signature: return std::string(texts::crypto_invalid_signature);
    case Kind::unexpected_identity: return std::string(texts::crypto_unexpected_identity);
    case Kind::no_such_group: return std::string(texts::crypto_no_such_group);
    case Kind::refused: return std::string(texts::crypto_refused) + detail_;
    case Kind::local_state: return std::string(texts::crypto_local_state);
  }
  return std::string(texts::crypto_invalid_message);
}

}  // namespace quorvelle::core
