#pragma once
// BLAKE2b-512 (RFC 7693), unkeyed: the prehash of signed release files.
#include <array>
#include <cstddef>
#include <cstdint>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle::crypto {

inline constexpr std::size_t kBlake2b512Bytes = 64;
using Blake2b512Digest = std::array<std::uint8_t, kBlake2b512Bytes>;

[[nodiscard]] Blake2b512Digest blake2b512(ByteView data);

}  // namespace quorvelle::crypto
