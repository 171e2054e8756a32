#pragma once
// The devices of the signed-in account and the public keys through which other accounts'
// devices are reached. Byte fields are unpadded base64url; no length is checked here: the
// directory check of the group code decides what it trusts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

// How this device names itself when it joins an account.
struct DeviceRegistration {
  std::string name;
  std::string platform;
};
QV_RECORD(DeviceRegistration, req("name", &Self::name), req("platform", &Self::platform))

// One device of the account, as the device list gives it and as the web interface receives it.
struct DeviceInfo {
  Uuid id;
  std::string name;
  std::string platform;
  std::int64_t created_at = 0;
  std::int64_t last_seen_at = 0;
  bool current = false;
};
QV_RECORD(DeviceInfo,
          req("id", &Self::id),
          req("name", &Self::name),
          req("platform", &Self::platform),
          req("created_at", &Self::created_at),
          req("last_seen_at", &Self::last_seen_at),
          req("current", &Self::current))

struct KeyStatus {
  bool signing_key = false;
  bool device_certified = false;
  std::int64_t key_packages = 0;
};
QV_RECORD(KeyStatus,
          req("signing_key", &Self::signing_key),
          req("device_certified", &Self::device_certified),
          req("key_packages", &Self::key_packages))

struct KeyPackageCount {
  std::int64_t available = 0;
};
QV_RECORD(KeyPackageCount, req("available", &Self::available))

struct DeviceKey {
  Uuid device_id;
  Bytes mls_signature_key;
  Bytes certificate;
};
QV_RECORD(DeviceKey,
          req("device_id", &Self::device_id),
          req("mls_signature_key", &Self::mls_signature_key),
          req("certificate", &Self::certificate))

// An account's public keys. Without a device-signing key and its signature, none of the
// devices can be trusted; the reader still accepts such a directory.
struct AccountDirectory {
  std::string account_id;
  Bytes identity_public_key;
  std::optional<Bytes> signing_public_key;
  std::optional<Bytes> signing_signature;
  std::vector<DeviceKey> devices;
};
QV_RECORD(AccountDirectory,
          req("account_id", &Self::account_id),
          req("identity_public_key", &Self::identity_public_key),
          opt("signing_public_key", &Self::signing_public_key),
          opt("signing_signature", &Self::signing_signature),
          req("devices", &Self::devices))

struct ClaimedKeyPackage {
  Uuid device_id;
  Bytes key_package;
};
QV_RECORD(ClaimedKeyPackage, req("device_id", &Self::device_id), req("key_package", &Self::key_package))

struct ClaimResponse {
  AccountDirectory directory;
  std::vector<ClaimedKeyPackage> key_packages;
};
QV_RECORD(ClaimResponse, req("directory", &Self::directory), req("key_packages", &Self::key_packages))

struct PublishSigningKeyRequest {
  Bytes signing_public_key;
  Bytes identity_signature;
};
QV_RECORD(PublishSigningKeyRequest,
          req("signing_public_key", &Self::signing_public_key),
          req("identity_signature", &Self::identity_signature))

struct PublishDeviceKeyRequest {
  Bytes mls_signature_key;
  Bytes certificate;
};
QV_RECORD(PublishDeviceKeyRequest,
          req("mls_signature_key", &Self::mls_signature_key),
          req("certificate", &Self::certificate))

struct PublishKeyPackagesRequest {
  std::vector<Bytes> key_packages;
};
QV_RECORD(PublishKeyPackagesRequest, req("key_packages", &Self::key_packages))

}  // namespace quorvelle::core
