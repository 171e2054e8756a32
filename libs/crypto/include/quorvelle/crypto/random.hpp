#pragma once
// Random bytes for keys and nonces. Every call takes the generator, so tests can pass a fixed
// stream; production code passes nothing and gets the operating system's generator.
#include <cstddef>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"

namespace quorvelle::crypto {

[[nodiscard]] Bytes random_bytes(std::size_t n, Random& rng = system_random());
[[nodiscard]] SecretBytes random_secret(std::size_t n, Random& rng = system_random());

// Constant-time equality; different lengths compare unequal (the length is not hidden).
[[nodiscard]] bool constant_time_equal(ByteView a, ByteView b) noexcept;

}  // namespace quorvelle::crypto
