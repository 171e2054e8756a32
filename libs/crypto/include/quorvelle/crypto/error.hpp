#pragma once
// The one error type of the primitives. It names what was wrong with the input, never its value.
#include <string_view>

namespace quorvelle::crypto {

enum class Error {
  invalid_length,         // a key, nonce, seed, salt or output length outside what the primitive takes
  invalid_key,            // bytes of the right length that are not a usable key or group element
  weak_result,            // a key agreement or group operation that gives the all-zero / identity value
  authentication_failed,  // an AEAD tag or MAC that does not match
  library_failure,        // the underlying library refused (allocation, internal error)
};

std::string_view describe(Error error) noexcept;

}  // namespace quorvelle::crypto
