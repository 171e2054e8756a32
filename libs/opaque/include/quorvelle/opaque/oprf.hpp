#pragma once
// The OPRF of RFC 9497 in its base mode (modeOPRF, 0x00) with the ristretto255-SHA512 suite: the
// part of OPAQUE that turns the password into a server-keyed value without showing it to the
// server. Elements and scalars travel as their 32-byte encodings.
#include <cstddef>
#include <expected>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/opaque/error.hpp"

namespace quorvelle::opaque::oprf {

inline constexpr std::size_t kElementBytes = 32;
inline constexpr std::size_t kScalarBytes = 32;
inline constexpr std::size_t kOutputBytes = 64;
// Inputs and infos must be shorter than 2^16 - 1 bytes.
inline constexpr std::size_t kMaxInputBytes = 0xfffe;

struct KeyPair {
  SecretBytes private_key;  // canonical scalar, never zero
  Bytes public_key;         // private_key · generator
};

struct Blinded {
  SecretBytes blind;       // the scalar that Finalize needs to undo the blinding
  Bytes blinded_element;  // what the server evaluates
};

// DeriveKeyPair(seed, info): a 32-byte seed and an info shorter than 2^16 - 1 bytes.
[[nodiscard]] std::expected<KeyPair, Error> derive_key_pair(ByteView seed, ByteView info);

// Blind(input) with a blind drawn from `rng`. A scalar is drawn as 64 bytes reduced modulo the
// group order (a zero result is drawn again).
[[nodiscard]] std::expected<Blinded, Error> blind(ByteView input, Random& rng = system_random());

// BlindEvaluate(skS, blindedElement); the element is checked (canonical, not the identity).
[[nodiscard]] std::expected<Bytes, Error> blind_evaluate(ByteView private_key, ByteView blinded_element);

// Finalize(input, blind, evaluatedElement): the 64-byte output.
[[nodiscard]] std::expected<SecretBytes, Error> finalize(ByteView input, ByteView blind,
                                                         ByteView evaluated_element);

}  // namespace quorvelle::opaque::oprf
