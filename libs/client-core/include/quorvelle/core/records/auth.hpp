#pragma once
// Registration, password login with its optional second factor, recovery, refresh, second-factor
// settings and account deletion, and the session they produce. Request bodies are only written,
// replies only read; `SessionTokens` is read from the service and from the credential store and
// written into the store, in one form.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/records/device_link.hpp"
#include "quorvelle/core/records/devices.hpp"
#include "quorvelle/core/records/identifiers.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

// The session. `access_expires_in` is the service's own figure, kept and written back as it
// came; nothing derives a time from it (a 401 triggers the refresh). The account identifier
// names the local files of the account, so only its exact form is accepted.
struct SessionTokens {
  SecretString access_token;
  std::uint64_t access_expires_in = 0;
  SecretString refresh_token;
  std::string account_id;
  Uuid device_id;

  friend bool operator==(const SessionTokens&, const SessionTokens&) = default;
};
QV_RECORD(SessionTokens,
          req("access_token", &Self::access_token),
          req("access_expires_in", &Self::access_expires_in),
          req("refresh_token", &Self::refresh_token),
          req<AccountIdField>("account_id", &Self::account_id),
          req("device_id", &Self::device_id))

namespace login_outcome {
struct Authenticated {
  SessionTokens session;
};
QV_RECORD(Authenticated, req("session", &Self::session))
struct TotpRequired {
  std::string challenge_id;
};
QV_RECORD(TotpRequired, req("challenge_id", &Self::challenge_id))
}  // namespace login_outcome

// The answer to the last login step and to the second-factor step, tagged "status".
using LoginOutcome = std::variant<login_outcome::Authenticated, login_outcome::TotpRequired>;
namespace login_outcome {
QV_UNION(LoginOutcome, "status",
         alt<Authenticated>("authenticated", "Authenticated"),
         alt<TotpRequired>("totp_required", "TotpRequired"))
}  // namespace login_outcome

// ---- request bodies ----

struct RegisterStartRequest {
  std::string username;
  Bytes identity_public_key;
  Bytes registration_request;
};
QV_RECORD(RegisterStartRequest,
          req("username", &Self::username),
          req("identity_public_key", &Self::identity_public_key),
          req("registration_request", &Self::registration_request))

struct RegisterFinishRequest {
  std::string username;
  Bytes identity_public_key;
  Bytes identity_signature;
  Bytes registration_upload;
  DeviceRegistration device;
};
QV_RECORD(RegisterFinishRequest,
          req("username", &Self::username),
          req("identity_public_key", &Self::identity_public_key),
          req("identity_signature", &Self::identity_signature),
          req("registration_upload", &Self::registration_upload),
          req("device", &Self::device))

struct LoginStartRequest {
  std::string identifier;
  Bytes credential_request;
};
QV_RECORD(LoginStartRequest, req("identifier", &Self::identifier), req("credential_request", &Self::credential_request))

// `device_id` is the identifier kept from an earlier session, so the service reuses the device
// instead of registering a new one; null when there is none.
struct LoginFinishRequest {
  std::string login_id;
  Bytes credential_finalization;
  std::optional<Uuid> device_id;
  DeviceRegistration device;
};
QV_RECORD(LoginFinishRequest,
          req("login_id", &Self::login_id),
          req("credential_finalization", &Self::credential_finalization),
          opt("device_id", &Self::device_id),
          req("device", &Self::device))

struct LoginTotpRequest {
  std::string challenge_id;
  std::string code;
};
QV_RECORD(LoginTotpRequest, req("challenge_id", &Self::challenge_id), req("code", &Self::code))

struct RefreshRequest {
  SecretString refresh_token;
};
QV_RECORD(RefreshRequest, req("refresh_token", &Self::refresh_token))

struct RecoverStartRequest {
  std::string identifier;
};
QV_RECORD(RecoverStartRequest, req("identifier", &Self::identifier))

struct RecoverPasswordRequest {
  std::string recover_id;
  Bytes identity_signature;
  Bytes registration_request;
};
QV_RECORD(RecoverPasswordRequest,
          req("recover_id", &Self::recover_id),
          req("identity_signature", &Self::identity_signature),
          req("registration_request", &Self::registration_request))

struct RecoverFinishRequest {
  std::string recover_id;
  Bytes registration_upload;
  DeviceRegistration device;
};
QV_RECORD(RecoverFinishRequest,
          req("recover_id", &Self::recover_id),
          req("registration_upload", &Self::registration_upload),
          req("device", &Self::device))

struct DeleteAccountRequest {
  std::string confirm_username;
  std::optional<std::string> totp_code;
};
QV_RECORD(DeleteAccountRequest, req("confirm_username", &Self::confirm_username), opt("totp_code", &Self::totp_code))

// The body of the second-factor enable and disable requests: {"code": one-time code}.
using TotpCodeRequest = LinkStartResponse;

// ---- replies ----

// Also the reply of the recovery's password step.
struct RegisterStartResponse {
  Bytes registration_response;
};
QV_RECORD(RegisterStartResponse, req("registration_response", &Self::registration_response))

struct LoginStartResponse {
  std::string login_id;
  Bytes credential_response;
};
QV_RECORD(LoginStartResponse, req("login_id", &Self::login_id), req("credential_response", &Self::credential_response))

struct RecoverStartResponse {
  std::string recover_id;
  Bytes challenge;
};
QV_RECORD(RecoverStartResponse, req("recover_id", &Self::recover_id), req("challenge", &Self::challenge))

// The new second-factor secret, and the provisioning link that holds it too.
struct TotpSetupResponse {
  SecretString secret;
  SecretString otpauth_uri;
};
QV_RECORD(TotpSetupResponse, req("secret", &Self::secret), req("otpauth_uri", &Self::otpauth_uri))

struct TotpEnableResponse {
  std::vector<SecretString> backup_codes;
};
QV_RECORD(TotpEnableResponse, req("backup_codes", &Self::backup_codes))

}  // namespace quorvelle::core
