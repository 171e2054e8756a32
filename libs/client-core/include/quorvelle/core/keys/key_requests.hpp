#pragma once
// The exchanges through which a device publishes its encryption keys and obtains those of other
// accounts: the key status, the account's device signing key, this device's certified MLS
// signature key, batches of key packages, and the directory and key packages of an account,
// both checked before use. All go through the authorised request of the API client (one
// refresh and one repeat on a 401).
//
// The MLS state stays with the caller: it passes the state's identity and key, or the packages
// the state has just built (and must save afterwards, since their private parts live in it).
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/core/api/api_client.hpp"
#include "quorvelle/core/e2ee/crypto_error.hpp"
#include "quorvelle/core/e2ee/member_identity.hpp"
#include "quorvelle/core/groups/e2ee_state.hpp"
#include "quorvelle/core/keys/device_keys.hpp"
#include "quorvelle/core/records/devices.hpp"
#include "quorvelle/crypto/ed25519.hpp"
#include "quorvelle/identity/identity.hpp"

namespace quorvelle::core {

// Below this many packages left on the server, a device uploads a new batch.
inline constexpr std::int64_t kKeyPackageLowWater = 9;
inline constexpr std::size_t kKeyPackageBatch = 20;

Task<ClientResult<KeyStatus>> fetch_key_status(ApiClient& api);

// PUT /v1/me/keys/signing: the device signing key's public half, signed by the identity key
// under the device-signing-key label. From its success on the service holds the new key.
Task<ClientResult<void>> publish_signing_key(ApiClient& api, const crypto::Ed25519KeyPair& signing_key,
                                             const identity::IdentityKey& identity_key);

// PUT /v1/me/keys/device: the MLS signature key of the device (account, device UUID text) with
// its certificate by the device signing key.
Task<ClientResult<void>> publish_device_key(ApiClient& api, const crypto::Ed25519KeyPair& signing_key,
                                            std::string_view account_id, std::string_view device_id,
                                            ByteView mls_signature_key);

// The same for the device of an MLS state: its account, device and signature key.
Task<ClientResult<void>> publish_device_key(ApiClient& api, const crypto::Ed25519KeyPair& signing_key,
                                            const E2eeState& state);

// POST /v1/me/keys/packages; the service's count of this device's packages afterwards.
Task<ClientResult<std::int64_t>> upload_key_packages(ApiClient& api, std::vector<Bytes> key_packages);
// `count` new packages of the state, uploaded. The state keeps their private parts, so it has
// changed even when the upload fails; a refusal of the state sends nothing.
Task<ClientResult<std::int64_t>> upload_key_packages(ApiClient& api, E2eeState& state, std::size_t count);

// Who a serialized key package says it belongs to, after checking it as an MLS key package.
using KeyPackageIdentity = std::function<std::expected<MemberIdentity, CryptoError>(ByteView key_package)>;

struct ClaimedKeys {
  VerifiedDirectory directory;
  std::vector<ClaimedKeyPackage> key_packages;  // only those of verified devices, in the service's order
};

// The claimed packages whose credential names a verified device of the directory exactly
// (account, device UUID text and signature key); the others are dropped without a word.
std::vector<ClaimedKeyPackage> keep_verified_key_packages(const VerifiedDirectory& directory,
                                                          std::vector<ClaimedKeyPackage> claimed,
                                                          const KeyPackageIdentity& identity_of);

// POST /v1/users/{account}/keys/claim: one package per device of the account (the service
// removes what it hands out), with the account's directory, both verified.
Task<ClientResult<ClaimedKeys>> claim_key_packages(ApiClient& api, std::string_view account_id,
                                                   const KeyPackageIdentity& identity_of);

// With the MLS state's own key-package check.
Task<ClientResult<ClaimedKeys>> claim_key_packages(ApiClient& api, std::string_view account_id);

// GET /v1/users/{account}/keys, verified.
Task<ClientResult<VerifiedDirectory>> fetch_account_directory(ApiClient& api, std::string_view account_id);

}  // namespace quorvelle::core
