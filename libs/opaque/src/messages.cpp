/*
 * Turns received bytes into typed OPAQUE messages. Each parse names the offsets at which its
 * message holds group elements, and parse_message checks the total length and decodes those
 * elements before it builds the message.
 */
#include "quorvelle/opaque/messages.hpp"

#include <array>

#include "suite.hpp"

namespace quorvelle::opaque {
namespace {

// The length, then every element at the given offsets.
template <class M, class... Offsets>
[[nodiscard]] std::expected<M, Error> parse_message(ByteView bytes, Offsets... element_offsets) {
  // The exact length comes first, so that the subspans below stay in range.
  if (bytes.size() != M::kSize) return std::unexpected(Error::invalid_length);
  // The cast is needed because a literal 0 arrives as int, which braces would refuse to narrow.
  const std::array<std::size_t, sizeof...(Offsets)> offsets{static_cast<std::size_t>(element_offsets)...};
  for (std::size_t offset : offsets) {
    auto element = detail::deserialize_element(bytes.subspan(offset, kElementBytes));
    if (!element) return std::unexpected(element.error());
  }
  return detail::MessageAccess::make<M>({bytes});
}

}  // namespace

std::expected<RegistrationRequest, Error> RegistrationRequest::parse(ByteView bytes) {
  return parse_message<RegistrationRequest>(bytes, 0);
}

std::expected<RegistrationResponse, Error> RegistrationResponse::parse(ByteView bytes) {
  return parse_message<RegistrationResponse>(bytes, 0, kElementBytes);
}

std::expected<RegistrationUpload, Error> RegistrationUpload::parse(ByteView bytes) {
  return parse_message<RegistrationUpload>(bytes, 0);
}

std::expected<CredentialRequest, Error> CredentialRequest::parse(ByteView bytes) {
  return parse_message<CredentialRequest>(bytes, 0, kElementBytes + kNonceBytes);
}

std::expected<CredentialResponse, Error> CredentialResponse::parse(ByteView bytes) {
  // The second element follows the 192-byte credential part and a 32-byte nonce, at offset 224.
  // The server public key inside the masked part can be checked only after unmasking, in
  // ClientLogin::finish.
  return parse_message<CredentialResponse>(bytes, 0, kCredentialPartBytes + kNonceBytes);
}

std::expected<CredentialFinalization, Error> CredentialFinalization::parse(ByteView bytes) {
  return parse_message<CredentialFinalization>(bytes);
}

}  // namespace quorvelle::opaque
