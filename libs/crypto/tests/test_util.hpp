/*
 * Hex conversion for the crypto tests; a string that does not decode silently becomes empty Bytes.
 */
#pragma once
#include <string>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle::crypto::test {

inline Bytes unhex(const std::string& s) {
  auto b = hex_decode(s);
  return b ? *b : Bytes{};
}
template <class T>
std::string hex(const T& bytes) {
  return hex_encode(ByteView(bytes.data(), bytes.size()));
}

}  // namespace quorvelle::crypto::test
