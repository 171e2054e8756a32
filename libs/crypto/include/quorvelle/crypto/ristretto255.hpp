#pragma once
// The ristretto255 group (RFC 9496): canonical scalars modulo the group order and encoded group
// elements. An Element is never the identity: every operation whose result would be the
// identity fails with weak_result, and decoding refuses the identity's encoding.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/crypto/error.hpp"

namespace quorvelle::crypto::ristretto255 {

inline constexpr std::size_t kElementBytes = 32;
inline constexpr std::size_t kScalarBytes = 32;
inline constexpr std::size_t kUniformBytes = 64;  // input of element_from_hash and scalar_reduce

// A canonical scalar (little-endian, below the group order). Scalars are treated as secrets.
class Scalar {
 public:
  // 32 bytes below the group order; anything else is invalid_key (or invalid_length).
  [[nodiscard]] static std::expected<Scalar, Error> from_bytes(ByteView bytes);
  [[nodiscard]] ByteView bytes() const noexcept { return value_.view(); }
  [[nodiscard]] bool is_zero() const noexcept;
  friend bool operator==(const Scalar& a, const Scalar& b) noexcept { return a.value_ == b.value_; }

 private:
  friend struct ScalarAccess;
  Scalar() : value_(kScalarBytes) {}
  SecretBytes value_;
};

// An encoded group element other than the identity.
class Element {
 public:
  // A canonical encoding of a group element other than the identity; otherwise invalid_key
  // (invalid_length for another size).
  [[nodiscard]] static std::expected<Element, Error> from_bytes(ByteView bytes);
  [[nodiscard]] const std::array<std::uint8_t, kElementBytes>& bytes() const noexcept { return value_; }
  [[nodiscard]] ByteView view() const noexcept { return value_; }
  friend bool operator==(const Element& a, const Element& b) noexcept = default;

 private:
  friend struct ElementAccess;
  Element() = default;
  std::array<std::uint8_t, kElementBytes> value_{};
};

// True for a canonical encoding of any group element, the identity included.
[[nodiscard]] bool is_valid_encoding(ByteView bytes);
[[nodiscard]] bool is_identity_encoding(ByteView bytes);

// The element of 64 uniform bytes (RFC 9496 one-way map); the identity is refused.
[[nodiscard]] std::expected<Element, Error> element_from_hash(ByteView uniform64);
[[nodiscard]] std::expected<Element, Error> element_add(const Element& a, const Element& b);
[[nodiscard]] std::expected<Element, Error> element_sub(const Element& a, const Element& b);
// s · P and s · B; a zero scalar gives weak_result.
[[nodiscard]] std::expected<Element, Error> scalar_mult(const Scalar& s, const Element& p);
[[nodiscard]] std::expected<Element, Error> scalar_mult_base(const Scalar& s);

// A uniformly random non-zero scalar drawn from `rng`.
[[nodiscard]] Scalar scalar_random(Random& rng = system_random());
// 64 bytes read as a little-endian integer, reduced modulo the group order.
[[nodiscard]] std::expected<Scalar, Error> scalar_reduce(ByteView uniform64);
// 1/s; zero has no inverse (weak_result).
[[nodiscard]] std::expected<Scalar, Error> scalar_invert(const Scalar& s);
[[nodiscard]] Scalar scalar_add(const Scalar& a, const Scalar& b);
[[nodiscard]] Scalar scalar_sub(const Scalar& a, const Scalar& b);
[[nodiscard]] Scalar scalar_mul(const Scalar& a, const Scalar& b);
[[nodiscard]] Scalar scalar_negate(const Scalar& s);

}  // namespace quorvelle::crypto::ristretto255
