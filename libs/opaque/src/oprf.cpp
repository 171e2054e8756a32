/*
 * Provides the oblivious PRF over ristretto255 on plain bytes. blind multiplies the hashed input
 * by a random scalar, blind_evaluate multiplies that element by the private key, and finalize
 * divides the scalar out again and hashes, so the output depends on the input and the key but not
 * on the blind. Encoded scalars and elements are decoded and checked before use.
 */
#include "quorvelle/opaque/oprf.hpp"

#include "suite.hpp"

namespace quorvelle::opaque::oprf {

using detail::Element;
using detail::Scalar;
namespace r255 = detail::r255;

std::expected<KeyPair, Error> derive_key_pair(ByteView seed, ByteView info) {
  auto pair = detail::derive_group_key_pair(seed, info);
  if (!pair) return std::unexpected(pair.error());
  return KeyPair{SecretBytes(pair->private_key.bytes()), Bytes(pair->public_key.view().begin(), pair->public_key.view().end())};
}

std::expected<Blinded, Error> blind(ByteView input, Random& rng) {
  if (input.size() > kMaxInputBytes) return std::unexpected(Error::invalid_input);
  // A fresh scalar per call makes two requests for the same input look unrelated. The caller must
  // keep it for finalize.
  Scalar blind = r255::scalar_random(rng);
  auto input_element = detail::hash_to_group(input);
  if (!input_element) return std::unexpected(input_element.error());
  auto blinded = r255::scalar_mult(blind, *input_element);
  detail::wipe(*input_element);  // H(password) would allow a dictionary search
  if (!blinded) return std::unexpected(detail::from_crypto(blinded.error()));
  return Blinded{SecretBytes(blind.bytes()), Bytes(blinded->view().begin(), blinded->view().end())};
}

std::expected<Bytes, Error> blind_evaluate(ByteView private_key, ByteView blinded_element) {
  auto key = detail::deserialize_scalar(private_key);
  if (!key) return std::unexpected(key.error());
  auto element = detail::deserialize_element(blinded_element);
  if (!element) return std::unexpected(element.error());
  auto evaluated = r255::scalar_mult(*key, *element);
  if (!evaluated) return std::unexpected(detail::from_crypto(evaluated.error()));
  return Bytes(evaluated->view().begin(), evaluated->view().end());
}

// Needs the same input and blind as the blind call; with another blind the scalar does not cancel,
// and the result is a different output, not an error.
std::expected<SecretBytes, Error> finalize(ByteView input, ByteView blind, ByteView evaluated_element) {
  auto scalar = detail::deserialize_scalar(blind);
  if (!scalar) return std::unexpected(scalar.error());
  auto element = detail::deserialize_element(evaluated_element);
  if (!element) return std::unexpected(element.error());
  return detail::oprf_finalize(input, *scalar, *element);
}

}  // namespace quorvelle::opaque::oprf
