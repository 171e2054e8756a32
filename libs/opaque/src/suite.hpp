#pragma once
// The primitives of the configuration, as the two RFCs name them: the OPRF group operations of
// ristretto255-SHA512, HKDF-SHA-512 Extract/Expand, HMAC-SHA-512 and SHA-512. Only here does the
// library touch the primitives' types.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string_view>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/crypto/error.hpp"
#include "quorvelle/crypto/hash.hpp"
#include "quorvelle/crypto/ristretto255.hpp"
#include "quorvelle/opaque/error.hpp"
#include "quorvelle/opaque/messages.hpp"
#include "quorvelle/opaque/oprf.hpp"

namespace quorvelle::opaque::detail {

namespace r255 = crypto::ristretto255;
using r255::Element;
using r255::Scalar;

Error from_crypto(crypto::Error error) noexcept;

// Copies bytes into a message object; only for bytes this library produced or checked.
struct MessageAccess {
  template <class M>
  static M make(std::initializer_list<ByteView> parts) {
    M m;
    auto& out = static_cast<FixedMessage<M::kSize>&>(m).bytes_;
    std::size_t at = 0;
    for (ByteView part : parts) {
      for (std::uint8_t b : part) out[at++] = b;
    }
    return m;
  }
};

// Elements are public values to the primitives; the few that are secrets here (an unblinded OPRF
// value, a Diffie-Hellman result) are wiped by the code that made them.
void wipe(Element& element) noexcept;

// A canonical encoding of an element other than the identity.
[[nodiscard]] std::expected<Element, Error> deserialize_element(ByteView bytes);
[[nodiscard]] std::expected<Scalar, Error> deserialize_scalar(ByteView bytes);

// expand_message_xmd with SHA-512 (RFC 9380 §5.3.1).
[[nodiscard]] SecretBytes expand_message_xmd(ByteView message, ByteView dst, std::size_t length);
[[nodiscard]] std::expected<Element, Error> hash_to_group(ByteView input);
[[nodiscard]] std::expected<Scalar, Error> hash_to_scalar(ByteView input, ByteView dst);

struct GroupKeyPair {
  Scalar private_key;
  Element public_key;
};
// RFC 9497 DeriveKeyPair with the ristretto255-SHA512 OPRF context.
[[nodiscard]] std::expected<GroupKeyPair, Error> derive_group_key_pair(ByteView seed, ByteView info);

// OPRF steps on group values.
[[nodiscard]] std::expected<SecretBytes, Error> oprf_finalize(ByteView input, const Scalar& blind,
                                                              const Element& evaluated);

// HKDF-SHA-512 and HMAC-SHA-512.
[[nodiscard]] SecretBytes extract(ByteView salt, ByteView ikm);
[[nodiscard]] std::expected<SecretBytes, Error> expand(ByteView prk, ByteView info, std::size_t length);
[[nodiscard]] SecretBytes mac(ByteView key, ByteView message);
[[nodiscard]] crypto::Sha512Digest hash(ByteView message);

// I2OSP(n, 2) appended to `out`; the callers have checked n < 2^16.
void append_u16(Bytes& out, std::size_t n);
void append(Bytes& out, ByteView bytes);
void append(Bytes& out, std::string_view text);

}  // namespace quorvelle::opaque::detail
