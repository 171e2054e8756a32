#pragma once
// Protocol constants, extensions and credentials (RFC 9420 sections 5.3, 13 and 17).
#include <cstdint>
#include <optional>
#include <vector>

#include "quorvelle/mls/codec.hpp"

namespace quorvelle::mls {

enum class ProtocolVersion : std::uint16_t { mls10 = 1 };
enum class CipherSuite : std::uint16_t {
  mls_128_dhkemx25519_aes128gcm_sha256_ed25519 = 1,
};
enum class CredentialType : std::uint16_t { basic = 1, x509 = 2 };
enum class SignatureScheme : std::uint16_t { ed25519 = 0x0807 };

// The extension types of section 17.3.
namespace extension_type {
inline constexpr std::uint16_t application_id = 1;
inline constexpr std::uint16_t ratchet_tree = 2;
inline constexpr std::uint16_t required_capabilities = 3;
inline constexpr std::uint16_t external_pub = 4;
inline constexpr std::uint16_t external_senders = 5;
}  // namespace extension_type

struct Extension {
  std::uint16_t extension_type = 0;
  Bytes extension_data;
  QV_TLS_FIELDS(extension_type, extension_data)
  friend bool operator==(const Extension&, const Extension&) = default;
};

// The extension of the given type, if the list has one.
const Extension* find_extension(const std::vector<Extension>& list, std::uint16_t type);
// Whether a list names each extension type at most once.
[[nodiscard]] bool extension_types_unique(const std::vector<Extension>& list);

struct Credential {
  CredentialType credential_type = CredentialType::basic;
  Bytes identity;                  // basic
  std::vector<Bytes> certificates;  // x509, each an opaque cert_data<V>

  static Credential basic(Bytes identity) {
    Credential c;
    c.identity = std::move(identity);
    return c;
  }
  friend bool operator==(const Credential&, const Credential&) = default;
};
void tls_write(tls::Writer& w, const Credential& c);
void tls_read(tls::Reader& r, Credential& c);

}  // namespace quorvelle::mls
