/*
 * Publishes this device's keys over the API and fetches or claims the keys of an account.
 * Directories in replies aren't passed on as they arrive: they go through
 * verify_account_directory, and claimed packages are kept only if they match a device that passed.
 * The signing key has to be published for device certificates to count, because others check them
 * against the signing key in the directory. Failures come back as a ClientError in the result.
 */
#include "quorvelle/core/keys/key_requests.hpp"

#include <algorithm>


namespace quorvelle::core {

namespace {

Bytes bytes_of(ByteView v) { return Bytes(v.begin(), v.end()); }

// The publications succeed on any 2xx whose body is empty or JSON; what the JSON says is not
// used.
using IgnoredJson = json::Value;

// Keeps the error and drops the reply, so a success with an empty body is still a success. Calls
// that read the body use required_reply instead.
template <class T>
[[nodiscard]] ClientResult<void> without_payload(ClientResult<ApiReply<T>>&& r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

Task<ClientResult<KeyStatus>> fetch_key_status(ApiClient& api) {
  co_return required_reply(co_await api.authorized_request<KeyStatus>(HttpMethod::get, "/v1/me/keys/status"));
}

// Signs the public key with the identity key under the same label that verify_device_key checks.
// As in the other coroutines here, references and views are not copied into the task, so what they
// point to must live until it finishes.
Task<ClientResult<void>> publish_signing_key(ApiClient& api, const crypto::Ed25519KeyPair& signing_key,
                                             const identity::IdentityKey& identity_key) {
  PublishSigningKeyRequest body{
      bytes_of(signing_key.public_key()),
      bytes_of(identity::sign_with_context(identity_key.signing_key(), identity::ContextLabel::device_signing_key,
                                           signing_key.public_key()))};
  co_return without_payload(co_await api.authorized_request<IgnoredJson>(HttpMethod::put, "/v1/me/keys/signing", body));
}

Task<ClientResult<void>> publish_device_key(ApiClient& api, const crypto::Ed25519KeyPair& signing_key,
                                            std::string_view account_id, std::string_view device_id,
                                            ByteView mls_signature_key) {
  // The certificate covers the account and device ids, yet the body carries only the key and the
  // certificate. If the directory later lists the key under other ids, verification fails and the
  // device is left out.
  PublishDeviceKeyRequest body{bytes_of(mls_signature_key),
                               bytes_of(sign_device_certificate(signing_key, account_id, device_id, mls_signature_key))};
  co_return without_payload(co_await api.authorized_request<IgnoredJson>(HttpMethod::put, "/v1/me/keys/device", body));
}

Task<ClientResult<void>> publish_device_key(ApiClient& api, const crypto::Ed25519KeyPair& signing_key,
                                            const E2eeState& state) {
  co_return co_await publish_device_key(api, signing_key, state.account_id(), state.device_id(),
                                        state.signature_public_key());
}

// The packages are made before the request, so a crypto failure sends nothing.
Task<ClientResult<std::int64_t>> upload_key_packages(ApiClient& api, E2eeState& state, std::size_t count) {
  auto packages = state.key_packages(count);
  if (!packages) co_return std::unexpected(ClientError::from_crypto(packages.error()));
  co_return co_await upload_key_packages(api, std::move(*packages));
}

Task<ClientResult<std::int64_t>> upload_key_packages(ApiClient& api, std::vector<Bytes> key_packages) {
  PublishKeyPackagesRequest body{std::move(key_packages)};
  auto r = required_reply(
      co_await api.authorized_request<KeyPackageCount>(HttpMethod::post, "/v1/me/keys/packages", body));
  if (!r) co_return std::unexpected(std::move(r.error()));
  // This is the number the server reports as available, which need not equal the number just sent.
  co_return r->available;
}

// A package survives only if its own identity can be read and agrees with one verified device. The
// order is kept, and an empty result is not an error.
std::vector<ClaimedKeyPackage> keep_verified_key_packages(const VerifiedDirectory& directory,
                                                          std::vector<ClaimedKeyPackage> claimed,
                                                          const KeyPackageIdentity& identity_of) {
  std::vector<ClaimedKeyPackage> kept;
  for (auto& package : claimed) {
    auto identity = identity_of(package.key_package);
    if (!identity || directory.devices.empty()) continue;
    const std::string claimed_device = package.device_id.to_string();
    bool matches = std::any_of(directory.devices.begin(), directory.devices.end(), [&](const MemberIdentity& d) {
      // The device id is compared twice, as the reply labels the package and as the package itself
      // states it. A package labelled with device A but made for device B is dropped, even when
      // both devices are verified. The account and signature key must belong to that same device.
      return d.device_id == claimed_device && identity->account_id == d.account_id &&
             identity->device_id == d.device_id && identity->signature_key == d.signature_key;
    });
    if (matches) kept.push_back(std::move(package));
  }
  return kept;
}

Task<ClientResult<ClaimedKeys>> claim_key_packages(ApiClient& api, std::string_view account_id,
                                                   const KeyPackageIdentity& identity_of) {
  // The id becomes part of the request path, so its form is checked before the path is built.
  if (auto ok = check_account_id(account_id); !ok) co_return std::unexpected(std::move(ok.error()));
  std::string path = "/v1/users/" + std::string(account_id) + "/keys/claim";
  auto r = required_reply(co_await api.authorized_request<ClaimResponse>(HttpMethod::post, path));
  if (!r) co_return std::unexpected(std::move(r.error()));
  // Passing the requested id refuses a valid directory that belongs to some other account.
  auto directory = verify_account_directory(r->directory, account_id);
  if (!directory) co_return std::unexpected(std::move(directory.error()));
  // Matches against the verified devices, not the raw ones in the reply. With no verified device
  // nothing is kept, and the claim still succeeds.
  auto kept = keep_verified_key_packages(*directory, std::move(r->key_packages), identity_of);
  co_return ClaimedKeys{std::move(*directory), std::move(kept)};
}

Task<ClientResult<ClaimedKeys>> claim_key_packages(ApiClient& api, std::string_view account_id) {
  // The lambda is a temporary bound to a reference parameter. Awaiting within the same expression
  // keeps it alive until the inner task is done; storing the task and awaiting it later would not.
  co_return co_await claim_key_packages(api, account_id, [](ByteView package) { return key_package_identity(package); });
}

// Applies the same id and directory checks as a claim, but takes no packages. Success can still
// mean an empty device list.
Task<ClientResult<VerifiedDirectory>> fetch_account_directory(ApiClient& api, std::string_view account_id) {
  if (auto ok = check_account_id(account_id); !ok) co_return std::unexpected(std::move(ok.error()));
  std::string path = "/v1/users/" + std::string(account_id) + "/keys";
  auto r = required_reply(co_await api.authorized_request<AccountDirectory>(HttpMethod::get, path));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return verify_account_directory(*r, account_id);
}

}  // namespace quorvelle::core
