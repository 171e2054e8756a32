#pragma once
// The chain of trust from an account identifier to its devices' MLS keys: the identity key gives
// the account identifier, the identity key signs the account's device signing key, and the
// device signing key certifies each device's MLS signature key.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/core/api/client_error.hpp"
#include "quorvelle/core/e2ee/crypto_error.hpp"
#include "quorvelle/core/e2ee/member_identity.hpp"
#include "quorvelle/core/records/devices.hpp"
#include "quorvelle/crypto/ed25519.hpp"

namespace quorvelle::core {

inline constexpr std::string_view kDeviceCertificateLabel = "quorvelle/sig/device/v1";

// label ‖ 0 ‖ account ‖ 0 ‖ device (UUID text) ‖ 0 ‖ MLS signature key.
[[nodiscard]] Bytes device_sig_message(std::string_view account_id, std::string_view device_id, ByteView mls_key);
[[nodiscard]] crypto::Ed25519Signature sign_device_certificate(const crypto::Ed25519KeyPair& device_signing_key,
                                                               std::string_view account_id,
                                                               std::string_view device_id, ByteView mls_key);
[[nodiscard]] std::expected<void, CryptoError> verify_device_certificate(ByteView signing_public_key,
                                                                         std::string_view account_id,
                                                                         std::string_view device_id, ByteView mls_key,
                                                                         ByteView certificate);
// The whole chain for one device of a directory.
[[nodiscard]] std::expected<void, CryptoError> verify_device_key(const AccountDirectory& directory,
                                                                 std::string_view device_id, ByteView mls_key,
                                                                 ByteView certificate);

// 32 bytes of a-z and 2-7, else invalid input "identifiant de compte invalide".
[[nodiscard]] std::expected<void, ClientError> check_account_id(std::string_view text);

struct VerifiedDirectory {
  std::string account_id;
  Bytes identity_public_key;
  std::vector<MemberIdentity> devices;  // the devices that passed, in the directory's order
};

// The devices of the directory that pass verify_device_key; the others are left out.
[[nodiscard]] std::vector<MemberIdentity> collect_verified_devices(const AccountDirectory& directory);
// A directory whose identity key is not 32 bytes or does not give its account identifier is
// refused ("Clés du contact invalides : ..."); without a signing key it has no devices.
[[nodiscard]] std::expected<VerifiedDirectory, ClientError> verify_account_directory(const AccountDirectory& directory);
// The same, for the directory of the account that was asked for: a directory of any other
// account is refused too, so the server cannot hand out another account's keys.
[[nodiscard]] std::expected<VerifiedDirectory, ClientError> verify_account_directory(const AccountDirectory& directory,
                                                                                     std::string_view requested_account);

}  // namespace quorvelle::core
