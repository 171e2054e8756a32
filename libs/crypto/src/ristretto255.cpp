/*
 * Wraps libsodium's ristretto255 group in two types, `Scalar` for numbers modulo the group order
 * and `Element` for encoded points. Bytes from outside enter through the `from_bytes` checks,
 * while computed points pass through `finish_element`, so neither route hands out the identity as
 * an `Element`. Scalars may be zero, and the operations that cannot use a zero report
 * `weak_result`. Functions that call into the group arithmetic run `sodium_ready` first.
 */
#include <sodium.h>

#include <algorithm>

#include "quorvelle/crypto/ristretto255.hpp"
#include "sodium_init.hpp"

namespace quorvelle::crypto::ristretto255 {

// Lets the free functions below create a `Scalar` and write its bytes without making either step
// part of the public interface. The value from `make` is a blank to be filled before it is
// returned to a caller.
struct ScalarAccess {
  static Scalar make() { return Scalar(); }
  static std::uint8_t* data(Scalar& s) { return s.value_.data(); }
};
struct ElementAccess {
  static Element make() { return Element(); }
  static std::uint8_t* data(Element& e) { return e.value_.data(); }
};

namespace {

// sodium_is_zero looks at all bytes whatever they hold, so its timing does not depend on a secret
// scalar.
bool all_zero(ByteView b) { return sodium_is_zero(b.data(), b.size()) == 1; }

// Turns the identity, encoded as 32 zero bytes, into an error. For example, `element_sub(a, a)`
// succeeds inside libsodium and is refused here with `weak_result`.
[[nodiscard]] std::expected<Element, Error> finish_element(Element e) {
  if (all_zero(e.view())) return std::unexpected(Error::weak_result);
  return e;
}

}  // namespace

bool Scalar::is_zero() const noexcept { return all_zero(value_.view()); }

std::expected<Scalar, Error> Scalar::from_bytes(ByteView bytes) {
  if (bytes.size() != kScalarBytes) return std::unexpected(Error::invalid_length);
  detail::sodium_ready();
  // Canonical exactly when reducing the value changes nothing.
  SecretBytes wide(kUniformBytes);
  // The reduction takes 64 bytes in little-endian order, so the input fills the low half and the
  // high half must stay zero to keep the number the same. The group order itself reduces to 0 and
  // is refused; the order minus one comes back unchanged and passes. Zero passes too, so callers
  // that need a non-zero scalar must ask `is_zero`.
  std::copy(bytes.begin(), bytes.end(), wide.begin());
  Scalar s;
  crypto_core_ristretto255_scalar_reduce(s.value_.data(), wide.data());
  if (!(s.value_ == SecretBytes(bytes))) return std::unexpected(Error::invalid_key);
  return s;
}

std::expected<Element, Error> Element::from_bytes(ByteView bytes) {
  if (bytes.size() != kElementBytes) return std::unexpected(Error::invalid_length);
  // The identity is a valid encoding as far as `is_valid_encoding` is concerned, hence the
  // separate test.
  if (!is_valid_encoding(bytes) || is_identity_encoding(bytes)) return std::unexpected(Error::invalid_key);
  Element e;
  std::copy(bytes.begin(), bytes.end(), e.value_.begin());
  return e;
}

bool is_valid_encoding(ByteView bytes) {
  // Must come first: the code below indexes the last byte, and libsodium takes a bare pointer.
  if (bytes.size() != kElementBytes) return false;
  detail::sodium_ready();
  // An encoding is a field element below 2^255 - 19, so its top bit is never set. Some libsodium
  // releases (1.0.18, Debian 12's) ignore that bit and would accept a second encoding of a point.
  if (bytes[kElementBytes - 1] & 0x80) return false;
  // libsodium refuses the identity here; its canonical encoding is the 32 zero bytes.
  return all_zero(bytes) || crypto_core_ristretto255_is_valid_point(bytes.data()) == 1;
}

bool is_identity_encoding(ByteView bytes) { return bytes.size() == kElementBytes && all_zero(bytes); }

// Maps 64 uniform bytes, typically a SHA-512 output, to a point. The same input gives the same
// point.
std::expected<Element, Error> element_from_hash(ByteView uniform64) {
  if (uniform64.size() != kUniformBytes) return std::unexpected(Error::invalid_length);
  detail::sodium_ready();
  Element e = ElementAccess::make();
  if (crypto_core_ristretto255_from_hash(ElementAccess::data(e), uniform64.data()) != 0) {
    return std::unexpected(Error::library_failure);
  }
  return finish_element(std::move(e));
}

std::expected<Element, Error> element_add(const Element& a, const Element& b) {
  detail::sodium_ready();
  Element e = ElementAccess::make();
  if (crypto_core_ristretto255_add(ElementAccess::data(e), a.bytes().data(), b.bytes().data()) != 0) {
    // A failure here means an operand did not decode. Operands that cancel out are a different
    // case, which `finish_element` reports as `weak_result`.
    return std::unexpected(Error::invalid_key);
  }
  return finish_element(std::move(e));
}

std::expected<Element, Error> element_sub(const Element& a, const Element& b) {
  detail::sodium_ready();
  Element e = ElementAccess::make();
  if (crypto_core_ristretto255_sub(ElementAccess::data(e), a.bytes().data(), b.bytes().data()) != 0) {
    return std::unexpected(Error::invalid_key);
  }
  return finish_element(std::move(e));
}

std::expected<Element, Error> scalar_mult(const Scalar& s, const Element& p) {
  detail::sodium_ready();
  Element e = ElementAccess::make();
  // libsodium fails on an invalid point and on an identity result.
  if (crypto_scalarmult_ristretto255(ElementAccess::data(e), s.bytes().data(), p.bytes().data()) != 0) {
    return std::unexpected(Error::weak_result);
  }
  return finish_element(std::move(e));
}

std::expected<Element, Error> scalar_mult_base(const Scalar& s) {
  detail::sodium_ready();
  Element e = ElementAccess::make();
  // Fails when the scalar is zero, since the product would be the identity.
  if (crypto_scalarmult_ristretto255_base(ElementAccess::data(e), s.bytes().data()) != 0) {
    return std::unexpected(Error::weak_result);
  }
  return finish_element(std::move(e));
}

// Reduces 64 random bytes rather than 32: against a group order of about 2^252, the extra width
// makes the bias towards some values negligible. A zero result is drawn again, so the returned
// scalar can be inverted.
Scalar scalar_random(Random& rng) {
  detail::sodium_ready();
  SecretBytes wide(kUniformBytes);
  for (;;) {
    rng.fill(wide.span());
    Scalar s = ScalarAccess::make();
    crypto_core_ristretto255_scalar_reduce(ScalarAccess::data(s), wide.data());
    if (!s.is_zero()) return s;
  }
}

// Deterministic counterpart of `scalar_random`: there is nothing to redraw, so a multiple of the
// group order gives the zero scalar.
std::expected<Scalar, Error> scalar_reduce(ByteView uniform64) {
  if (uniform64.size() != kUniformBytes) return std::unexpected(Error::invalid_length);
  detail::sodium_ready();
  Scalar s = ScalarAccess::make();
  crypto_core_ristretto255_scalar_reduce(ScalarAccess::data(s), uniform64.data());
  return s;
}

std::expected<Scalar, Error> scalar_invert(const Scalar& s) {
  detail::sodium_ready();
  Scalar r = ScalarAccess::make();
  // Zero has no inverse, and libsodium reports it as a failure.
  if (crypto_core_ristretto255_scalar_invert(ScalarAccess::data(r), s.bytes().data()) != 0) {
    return std::unexpected(Error::weak_result);
  }
  return r;
}

// Scalar arithmetic wraps modulo the group order and cannot fail, so no `expected` is needed. The
// result can be zero, as in `scalar_sub(a, a)` or `scalar_add(a, scalar_negate(a))`.
Scalar scalar_add(const Scalar& a, const Scalar& b) {
  detail::sodium_ready();
  Scalar r = ScalarAccess::make();
  crypto_core_ristretto255_scalar_add(ScalarAccess::data(r), a.bytes().data(), b.bytes().data());
  return r;
}

Scalar scalar_sub(const Scalar& a, const Scalar& b) {
  detail::sodium_ready();
  Scalar r = ScalarAccess::make();
  crypto_core_ristretto255_scalar_sub(ScalarAccess::data(r), a.bytes().data(), b.bytes().data());
  return r;
}

Scalar scalar_mul(const Scalar& a, const Scalar& b) {
  detail::sodium_ready();
  Scalar r = ScalarAccess::make();
  crypto_core_ristretto255_scalar_mul(ScalarAccess::data(r), a.bytes().data(), b.bytes().data());
  return r;
}

Scalar scalar_negate(const Scalar& s) {
  detail::sodium_ready();
  Scalar r = ScalarAccess::make();
  crypto_core_ristretto255_scalar_negate(ScalarAccess::data(r), s.bytes().data());
  return r;
}

}  // namespace quorvelle::crypto::ristretto255
