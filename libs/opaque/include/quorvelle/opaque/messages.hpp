#pragma once
// The six OPAQUE messages (RFC 9807) of the ristretto255 / SHA-512 / 3DH configuration, with
// their standard encodings. parse() checks the length and every group element a message carries
// (canonical ristretto255 encoding, not the identity); a parsed message is therefore well formed,
// and bytes() gives back exactly what was parsed.
//
//   message                  RFC 9807 name                  bytes
//   RegistrationRequest      RegistrationRequest               32
//   RegistrationResponse     RegistrationResponse              64
//   RegistrationUpload       RegistrationRecord               192
//   CredentialRequest        KE1                               96
//   CredentialResponse       KE2                              320
//   CredentialFinalization   KE3                               64
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/opaque/error.hpp"

namespace quorvelle::opaque {

inline constexpr std::size_t kElementBytes = 32;  // Noe = Npk: a compressed ristretto255 point
inline constexpr std::size_t kScalarBytes = 32;   // Nok = Nsk
inline constexpr std::size_t kNonceBytes = 32;    // Nn = Nseed
inline constexpr std::size_t kHashBytes = 64;     // Nh = Nx: SHA-512
inline constexpr std::size_t kMacBytes = 64;      // Nm: HMAC-SHA-512
inline constexpr std::size_t kEnvelopeBytes = kNonceBytes + kMacBytes;
inline constexpr std::size_t kMaskedResponseBytes = kElementBytes + kEnvelopeBytes;

namespace detail {
struct MessageAccess;

// A message is only ever made by parse() or by the protocol functions, so holding one means its
// bytes were checked.
template <std::size_t N>
class FixedMessage {
 public:
  static constexpr std::size_t kSize = N;
  [[nodiscard]] ByteView bytes() const noexcept { return bytes_; }
  friend bool operator==(const FixedMessage&, const FixedMessage&) = default;

 protected:
  [[nodiscard]] ByteView field(std::size_t offset, std::size_t size) const noexcept {
    return ByteView(bytes_).subspan(offset, size);
  }
  FixedMessage() = default;

 private:
  friend struct MessageAccess;
  std::array<std::uint8_t, N> bytes_{};
};
}  // namespace detail

// The blinded password: blinded_element.
class RegistrationRequest : public detail::FixedMessage<kElementBytes> {
 public:
  [[nodiscard]] static std::expected<RegistrationRequest, Error> parse(ByteView bytes);
  [[nodiscard]] ByteView blinded_element() const noexcept { return field(0, kElementBytes); }

 private:
  friend struct detail::MessageAccess;
  RegistrationRequest() = default;
};

// evaluated_element ‖ server_public_key.
class RegistrationResponse : public detail::FixedMessage<2 * kElementBytes> {
 public:
  [[nodiscard]] static std::expected<RegistrationResponse, Error> parse(ByteView bytes);
  [[nodiscard]] ByteView evaluated_element() const noexcept { return field(0, kElementBytes); }
  [[nodiscard]] ByteView server_public_key() const noexcept { return field(kElementBytes, kElementBytes); }

 private:
  friend struct detail::MessageAccess;
  RegistrationResponse() = default;
};

// What the server stores as the password file: client_public_key ‖ masking_key ‖ envelope
// (envelope_nonce ‖ auth_tag).
class RegistrationUpload : public detail::FixedMessage<kElementBytes + kHashBytes + kEnvelopeBytes> {
 public:
  [[nodiscard]] static std::expected<RegistrationUpload, Error> parse(ByteView bytes);
  [[nodiscard]] ByteView client_public_key() const noexcept { return field(0, kElementBytes); }
  [[nodiscard]] ByteView masking_key() const noexcept { return field(kElementBytes, kHashBytes); }
  [[nodiscard]] ByteView envelope() const noexcept { return field(kElementBytes + kHashBytes, kEnvelopeBytes); }

 private:
  friend struct detail::MessageAccess;
  RegistrationUpload() = default;
};

// KE1: blinded_element ‖ client_nonce ‖ client_public_keyshare.
class CredentialRequest : public detail::FixedMessage<2 * kElementBytes + kNonceBytes> {
 public:
  [[nodiscard]] static std::expected<CredentialRequest, Error> parse(ByteView bytes);
  [[nodiscard]] ByteView blinded_element() const noexcept { return field(0, kElementBytes); }
  [[nodiscard]] ByteView client_nonce() const noexcept { return field(kElementBytes, kNonceBytes); }
  [[nodiscard]] ByteView client_public_keyshare() const noexcept {
    return field(kElementBytes + kNonceBytes, kElementBytes);
  }

 private:
  friend struct detail::MessageAccess;
  CredentialRequest() = default;
};

// KE2: the credential part (evaluated_element ‖ masking_nonce ‖ masked_response) followed by the
// server's AKE part (server_nonce ‖ server_public_keyshare ‖ server_mac). The server public key
// travels masked; it is checked when the client unmasks it.
class CredentialResponse
    : public detail::FixedMessage<kElementBytes + kNonceBytes + kMaskedResponseBytes + kNonceBytes + kElementBytes +
                                  kMacBytes> {
 public:
  static constexpr std::size_t kCredentialPartBytes = kElementBytes + kNonceBytes + kMaskedResponseBytes;
  [[nodiscard]] static std::expected<CredentialResponse, Error> parse(ByteView bytes);
  [[nodiscard]] ByteView evaluated_element() const noexcept { return field(0, kElementBytes); }
  [[nodiscard]] ByteView masking_nonce() const noexcept { return field(kElementBytes, kNonceBytes); }
  [[nodiscard]] ByteView masked_response() const noexcept {
    return field(kElementBytes + kNonceBytes, kMaskedResponseBytes);
  }
  // The RFC's CredentialResponse, as the transcript takes it.
  [[nodiscard]] ByteView credential_part() const noexcept { return field(0, kCredentialPartBytes); }
  [[nodiscard]] ByteView server_nonce() const noexcept { return field(kCredentialPartBytes, kNonceBytes); }
  [[nodiscard]] ByteView server_public_keyshare() const noexcept {
    return field(kCredentialPartBytes + kNonceBytes, kElementBytes);
  }
  [[nodiscard]] ByteView server_mac() const noexcept {
    return field(kCredentialPartBytes + kNonceBytes + kElementBytes, kMacBytes);
  }

 private:
  friend struct detail::MessageAccess;
  CredentialResponse() = default;
};

// KE3: client_mac.
class CredentialFinalization : public detail::FixedMessage<kMacBytes> {
 public:
  [[nodiscard]] static std::expected<CredentialFinalization, Error> parse(ByteView bytes);
  [[nodiscard]] ByteView client_mac() const noexcept { return field(0, kMacBytes); }

 private:
  friend struct detail::MessageAccess;
  CredentialFinalization() = default;
};

static_assert(RegistrationRequest::kSize == 32);
static_assert(RegistrationResponse::kSize == 64);
static_assert(RegistrationUpload::kSize == 192);
static_assert(CredentialRequest::kSize == 96);
static_assert(CredentialResponse::kSize == 320);
static_assert(CredentialFinalization::kSize == 64);

}  // namespace quorvelle::opaque
