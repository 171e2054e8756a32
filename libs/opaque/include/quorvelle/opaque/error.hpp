#pragma once
// The one error type of the OPAQUE library. It says what went wrong, never with which bytes.
#include <string_view>

namespace quorvelle::opaque {

enum class Error {
  invalid_length,         // a message, key or seed of the wrong size
  invalid_point,          // not a canonical ristretto255 encoding, or the identity element
  invalid_input,          // a password, identity or context too long (or an empty identity), or a
                          // password that maps to the identity element
  authentication_failed,  // client: wrong password, or a server that cannot prove its key;
                          // server: a credential finalization that does not prove the password
  key_stretching_failed,  // the key-stretching function could not run (memory)
  state_spent,            // a login or registration state used a second time
  internal,               // the primitives failed where they cannot fail on valid input
};

std::string_view describe(Error error) noexcept;

}  // namespace quorvelle::opaque
