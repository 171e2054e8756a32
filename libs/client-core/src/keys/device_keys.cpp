/*
 * Builds and checks the chain that ties a device's MLS key to an account. The account id is
 * derived from the identity key, the identity key signs the signing key, and the signing key signs
 * a certificate for each device. Signing and checking share one message layout, so they can't
 * drift apart. Directory checks walk this chain and reduce a directory to the devices that pass. A
 * wrong identity key rejects the whole directory, while a bad certificate costs just that device.
 */
#include "quorvelle/core/keys/device_keys.hpp"

#include "quorvelle/base/texts.hpp"
#include "quorvelle/identity/identity.hpp"

namespace quorvelle::core {

namespace {
ClientError contact_keys_error() { return ClientError::invalid_input(std::string(texts::contact_keys_invalid)); }

// The length is tested first, so an id is derived only from a key of the right size.
bool identity_matches(const AccountDirectory& d) {
  return d.identity_public_key.size() == crypto::kEd25519PublicKeyBytes &&
         identity::account_id_from_public_key(d.identity_public_key) == d.account_id;
}
}  // namespace

// The zero bytes mark where each part ends: without them account "ab" with device "c" would give
// the same bytes as account "a" with device "bc". The key comes last and needs no end mark. Any
// change to this layout invalidates the certificates already issued.
Bytes device_sig_message(std::string_view account_id, std::string_view device_id, ByteView mls_key) {
  const Bytes zero{0};
  return concat({as_bytes(kDeviceCertificateLabel), zero, as_bytes(account_id), zero, as_bytes(device_id), zero,
                 mls_key});
}

crypto::Ed25519Signature sign_device_certificate(const crypto::Ed25519KeyPair& device_signing_key,
                                                 std::string_view account_id, std::string_view device_id,
                                                 ByteView mls_key) {
  return device_signing_key.sign(device_sig_message(account_id, device_id, mls_key));
}

// A malformed key or a certificate of the wrong length gives invalid_message, and a well-formed
// one that doesn't match gives invalid_signature. Whose key it is isn't checked here;
// verify_device_key settles that first.
[[nodiscard]] std::expected<void, CryptoError> verify_device_certificate(ByteView signing_public_key, std::string_view account_id,
                                                           std::string_view device_id, ByteView mls_key,
                                                           ByteView certificate) {
  if (!crypto::ed25519_is_valid_public_key(signing_public_key)) return std::unexpected(CryptoError::invalid_message());
  if (certificate.size() != crypto::kEd25519SignatureBytes) return std::unexpected(CryptoError::invalid_message());
  if (!crypto::ed25519_verify(signing_public_key, device_sig_message(account_id, device_id, mls_key), certificate)) {
    return std::unexpected(CryptoError::invalid_signature());
  }
  return {};
}

[[nodiscard]] std::expected<void, CryptoError> verify_device_key(const AccountDirectory& directory, std::string_view device_id,
                                                   ByteView mls_key, ByteView certificate) {
  if (directory.identity_public_key.size() != crypto::kEd25519PublicKeyBytes) {
    return std::unexpected(CryptoError::invalid_message());
  }
  if (identity::account_id_from_public_key(directory.identity_public_key) != directory.account_id) {
    return std::unexpected(CryptoError::unexpected_identity());
  }
  // The presence tests must come before the dereferences. A missing signing key or signature is
  // reported the same way as a wrong one.
  if (!directory.signing_public_key || !directory.signing_signature ||
      !identity::verify_with_context(directory.identity_public_key, identity::ContextLabel::device_signing_key,
                                     *directory.signing_public_key, *directory.signing_signature)) {
    return std::unexpected(CryptoError::invalid_signature());
  }
  return verify_device_certificate(*directory.signing_public_key, directory.account_id, device_id, mls_key,
                                   certificate);
}

[[nodiscard]] std::expected<void, ClientError> check_account_id(std::string_view text) {
  if (!identity::is_account_id(text)) return std::unexpected(ClientError::invalid_input(std::string(texts::account_id_invalid)));
  return {};
}

// Devices that fail are left out without an error: of three devices with one bad certificate, two
// come back, in directory order.
std::vector<MemberIdentity> collect_verified_devices(const AccountDirectory& directory) {
  std::vector<MemberIdentity> out;
  for (const DeviceKey& device : directory.devices) {
    const std::string id = device.device_id.to_string();
    if (verify_device_key(directory, id, device.mls_signature_key, device.certificate)) {
      out.push_back({directory.account_id, id, device.mls_signature_key});
    }
  }
  return out;
}

// Only an identity mismatch is an error. With no signing key, a badly signed one or no passing
// device the call succeeds with an empty device list, so callers must be ready for that.
[[nodiscard]] std::expected<VerifiedDirectory, ClientError> verify_account_directory(const AccountDirectory& directory) {
  if (!identity_matches(directory)) return std::unexpected(contact_keys_error());
  VerifiedDirectory out{directory.account_id, directory.identity_public_key, {}};
  if (directory.signing_public_key && directory.signing_signature) out.devices = collect_verified_devices(directory);
  return out;
}

[[nodiscard]] std::expected<VerifiedDirectory, ClientError> verify_account_directory(const AccountDirectory& directory,
                                                                       std::string_view requested_account) {
  // The other overload shows only that a directory agrees with itself, which another account's
  // directory would too. This comparison ties it to the account asked for.
  if (directory.account_id != requested_account) return std::unexpected(contact_keys_error());
  return verify_account_directory(directory);
}

}  // namespace quorvelle::core
