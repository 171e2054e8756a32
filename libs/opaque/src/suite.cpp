/*
 * Supplies the group, hash and key derivation steps that the rest of the protocol is built on.
 * Input bytes are decoded into scalars and elements with a length check first; hashing to the
 * group or to a scalar goes through expand_message_xmd, with a domain tag made of a prefix and the
 * suite's context string. Errors of the crypto library are translated here, so callers see only
 * the protocol's own. Secret intermediates go into SecretBytes or are wiped before return. The
 * encodings are fixed by RFC 9497 and RFC 9380, so each byte counts.
 */
#include "suite.hpp"

#include <algorithm>
#include <array>

#include "quorvelle/crypto/kdf.hpp"

namespace quorvelle::opaque::detail {
namespace {

// "OPRFV1-" ‖ I2OSP(modeOPRF, 1) ‖ "-" ‖ "ristretto255-SHA512"
constexpr char kContextText[] = "OPRFV1-\0-ristretto255-SHA512";
// The explicit size is needed because the text contains a zero byte: built from the pointer alone,
// the view would end after the 7 characters of "OPRFV1-". Subtracting 1 drops the terminator,
// which leaves 28 bytes.
constexpr std::string_view kContextString{kContextText, sizeof kContextText - 1};

Bytes with_context(std::string_view prefix) {
  Bytes dst;
  append(dst, prefix);
  append(dst, kContextString);
  return dst;
}

}  // namespace

Error from_crypto(crypto::Error error) noexcept {
  switch (error) {
    case crypto::Error::invalid_length:
      return Error::invalid_length;
    // Both cases become invalid_point, the error deserialize_element also gives for bytes that are
    // no element.
    case crypto::Error::invalid_key:
    case crypto::Error::weak_result:
      return Error::invalid_point;
    case crypto::Error::authentication_failed:
      return Error::authentication_failed;
    case crypto::Error::library_failure:
      break;
  }
  return Error::internal;
}

// Overwrites the element in place. Its bytes must be used or copied before the call, as append_dh
// does.
void wipe(Element& element) noexcept {
  // The element itself is not const; only its accessor is.
  secure_wipe(const_cast<std::uint8_t*>(element.bytes().data()), element.bytes().size());
}

std::expected<Element, Error> deserialize_element(ByteView bytes) {
  if (bytes.size() != kElementBytes) return std::unexpected(Error::invalid_length);
  auto element = Element::from_bytes(bytes);
  if (!element) return std::unexpected(Error::invalid_point);
  return *element;
}

std::expected<Scalar, Error> deserialize_scalar(ByteView bytes) {
  if (bytes.size() != kScalarBytes) return std::unexpected(Error::invalid_length);
  auto scalar = Scalar::from_bytes(bytes);
  if (!scalar) return std::unexpected(Error::invalid_input);
  return *scalar;
}

SecretBytes expand_message_xmd(ByteView message, ByteView dst, std::size_t length) {
  // Callers pass fixed DSTs below 256 bytes and lengths of at most 255 blocks.
  constexpr std::size_t kBlock = crypto::kSha512Bytes;
  constexpr std::array<std::uint8_t, 128> kZeroPad{};  // the hash's input block size
  // Rounds up to whole 64-byte blocks: 64 bytes need (64 + 63) / 64 = 1 block, 100 bytes need 2.
  // The last resize cuts off the surplus.
  const std::size_t blocks = (length + kBlock - 1) / kBlock;
  Bytes dst_prime(dst.begin(), dst.end());
  // The tag's length follows it in a single byte, which is why a tag must stay below 256 bytes.
  dst_prime.push_back(static_cast<std::uint8_t>(dst.size()));
  const std::array<std::uint8_t, 3> length_and_zero = {static_cast<std::uint8_t>(length >> 8),
                                                       static_cast<std::uint8_t>(length), 0};

  crypto::Sha512 h0;
  h0.update(kZeroPad).update(message).update(length_and_zero).update(dst_prime);
  SecretBytes b0(h0.finish());

  SecretBytes out;
  SecretBytes previous(kBlock);  // b_0 xor b_0 = 0 for the first block's strxor
  SecretBytes chained(kBlock);
  for (std::size_t i = 1; i <= blocks; ++i) {
    // Each block after the first depends on the one before it, so the blocks have to be computed
    // in order.
    for (std::size_t j = 0; j < kBlock; ++j) chained[j] = static_cast<std::uint8_t>(b0[j] ^ previous[j]);
    const std::array<std::uint8_t, 1> index = {static_cast<std::uint8_t>(i)};
    crypto::Sha512 hi;
    hi.update(chained).update(index).update(dst_prime);
    auto digest = hi.finish();
    previous = SecretBytes(digest);
    // The digest is a plain array holding secret output, so it is cleared once copied.
    secure_wipe(digest.data(), digest.size());
    out.append(previous);
  }
  out.resize(length);
  return out;
}

std::expected<Element, Error> hash_to_group(ByteView input) {
  static const Bytes dst = with_context("HashToGroup-");
  SecretBytes uniform = expand_message_xmd(input, dst, r255::kUniformBytes);
  auto element = r255::element_from_hash(uniform);
  // Only the identity can fail here; RFC 9497 calls that an invalid input.
  if (!element) return std::unexpected(Error::invalid_input);
  return *element;
}

// Reducing a wide hash instead of a 32-byte one keeps the scalar close to uniform. Zero is a
// possible result, which derive_group_key_pair handles.
std::expected<Scalar, Error> hash_to_scalar(ByteView input, ByteView dst) {
  SecretBytes uniform = expand_message_xmd(input, dst, r255::kUniformBytes);
  auto scalar = r255::scalar_reduce(uniform);
  if (!scalar) return std::unexpected(from_crypto(scalar.error()));
  return *scalar;
}

std::expected<GroupKeyPair, Error> derive_group_key_pair(ByteView seed, ByteView info) {
  static const Bytes dst = with_context("DeriveKeyPair");
  if (seed.size() != kScalarBytes) return std::unexpected(Error::invalid_length);
  if (info.size() > oprf::kMaxInputBytes) return std::unexpected(Error::invalid_input);
  SecretBytes derive_input(seed);
  Bytes info_part;
  append_u16(info_part, info.size());
  append(info_part, info);
  derive_input.append(info_part);
  // Adds one byte for the counter, which each round overwrites. With the 20 characters of
  // "OPAQUE-DeriveKeyPair" as info, the input is 32 + 2 + 20 + 1 = 55 bytes.
  derive_input.resize(derive_input.size() + 1);
  for (unsigned counter = 0; counter <= 255; ++counter) {
    derive_input[derive_input.size() - 1] = static_cast<std::uint8_t>(counter);
    auto scalar = hash_to_scalar(derive_input, dst);
    if (!scalar) return std::unexpected(scalar.error());
    // A zero scalar is no usable private key, so the next counter is tried. The result stays
    // deterministic for a given seed and info.
    if (scalar->is_zero()) continue;
    auto public_key = r255::scalar_mult_base(*scalar);
    if (!public_key) return std::unexpected(from_crypto(public_key.error()));
    return GroupKeyPair{std::move(*scalar), *public_key};
  }
  return std::unexpected(Error::internal);  // 256 zero scalars in a row: DeriveKeyPairError
}

std::expected<SecretBytes, Error> oprf_finalize(ByteView input, const Scalar& blind, const Element& evaluated) {
  if (input.size() > oprf::kMaxInputBytes) return std::unexpected(Error::invalid_input);
  auto inverse = r255::scalar_invert(blind);
  if (!inverse) return std::unexpected(from_crypto(inverse.error()));
  // The evaluated element is key · blind · H(input); multiplying by the inverse of the blind
  // leaves key · H(input), the same for every blind.
  auto unblinded = r255::scalar_mult(*inverse, evaluated);
  if (!unblinded) return std::unexpected(from_crypto(unblinded.error()));
  Bytes length_prefix;
  append_u16(length_prefix, input.size());
  Bytes element_part;
  append_u16(element_part, kElementBytes);
  append(element_part, unblinded->view());
  wipe(*unblinded);
  append(element_part, std::string_view("Finalize"));
  crypto::Sha512 h;
  h.update(length_prefix).update(input).update(element_part);
  auto digest = h.finish();
  SecretBytes output(digest);
  secure_wipe(digest.data(), digest.size());
  // element_part holds a copy of the unblinded element, so wiping the element alone would leave
  // those bytes in memory.
  secure_wipe(element_part.data(), element_part.size());
  return output;
}

SecretBytes extract(ByteView salt, ByteView ikm) { return crypto::hkdf_extract(crypto::HashAlg::sha512, salt, ikm); }

std::expected<SecretBytes, Error> expand(ByteView prk, ByteView info, std::size_t length) {
  auto out = crypto::hkdf_expand(crypto::HashAlg::sha512, prk, info, length);
  if (!out) return std::unexpected(from_crypto(out.error()));
  return std::move(*out);
}

SecretBytes mac(ByteView key, ByteView message) {
  auto tag = crypto::hmac_sha512(key, message);
  SecretBytes out(tag);
  secure_wipe(tag.data(), tag.size());
  return out;
}

crypto::Sha512Digest hash(ByteView message) { return crypto::sha512(message); }

// Writes the high byte first and keeps only 16 bits: 300 becomes 01 2C, but 65536 would become 00
// 00. Lengths must therefore be bounded before the call.
void append_u16(Bytes& out, std::size_t n) {
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
}
void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void append(Bytes& out, std::string_view text) { append(out, as_bytes(text)); }

}  // namespace quorvelle::opaque::detail
