/*
 * Maps an Error to a fixed text. The internal case breaks out to the last return, which also
 * serves a value that no case names, so a text always comes back, and as a literal it never
 * expires.
 */
#include "quorvelle/opaque/error.hpp"

namespace quorvelle::opaque {

std::string_view describe(Error error) noexcept {
  switch (error) {
    case Error::invalid_length:
      return "OPAQUE message or key of the wrong length";
    case Error::invalid_point:
      return "invalid ristretto255 element";
    case Error::invalid_input:
      return "OPAQUE input out of range";
    case Error::authentication_failed:
      return "OPAQUE authentication failed";
    case Error::key_stretching_failed:
      return "key stretching failed";
    case Error::state_spent:
      return "OPAQUE state already used";
    case Error::internal:
      break;
  }
  return "OPAQUE internal failure";
}

}  // namespace quorvelle::opaque
