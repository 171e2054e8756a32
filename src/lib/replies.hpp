#pragma once
// The sign-in commands' replies to the web interface, which reads them field by field: the
// authentication state, the password login's answer and the start of a TOTP set-up. Written
// only; every field is always present, the tag first.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "quorvelle/base/secret.hpp"
#include "quorvelle/core/records/account.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::app {

// Whether end-to-end encryption is set up on this device, or the device must first be linked.
enum class E2eeReadiness { ready, needs_link };
QV_ENUM(E2eeReadiness, {E2eeReadiness::ready, "ready"}, {E2eeReadiness::needs_link, "needs_link"})

namespace auth_state {
// `wait_seconds` before the next lock-code attempt, 0 to 900; 0 when one may be made now.
struct Locked {
  std::int64_t wait_seconds = 0;
};
QV_RECORD(Locked, req("wait_seconds", &Self::wait_seconds))
// `volatile_storage`: secrets live in memory only, the credential store being unavailable.
struct SignedOut {
  bool volatile_storage = false;
};
QV_RECORD(SignedOut, req("volatile_storage", &Self::volatile_storage))
// `needs_backup`: a recovery phrase is still waiting for the user to back it up.
struct SignedIn {
  core::MyAccount account;
  E2eeReadiness e2ee = E2eeReadiness::ready;
  bool needs_backup = false;
  bool volatile_storage = false;
};
QV_RECORD(SignedIn,
          req("account", &Self::account),
          req("e2ee", &Self::e2ee),
          req("needs_backup", &Self::needs_backup),
          req("volatile_storage", &Self::volatile_storage))
}  // namespace auth_state

using AuthState = std::variant<auth_state::Locked, auth_state::SignedOut, auth_state::SignedIn>;
namespace auth_state {
QV_UNION(AuthState, "status",
         alt<Locked>("locked", "Locked"),
         alt<SignedOut>("signed_out", "SignedOut"),
         alt<SignedIn>("signed_in", "SignedIn"))
}  // namespace auth_state

namespace login_reply {
// The password was accepted; `challenge_id` goes back with the code.
struct TotpRequired {
  std::string challenge_id;
};
QV_RECORD(TotpRequired, req("challenge_id", &Self::challenge_id))
struct Done {
  AuthState state;
};
QV_RECORD(Done, req("state", &Self::state))
}  // namespace login_reply

using LoginReply = std::variant<login_reply::TotpRequired, login_reply::Done>;
namespace login_reply {
QV_UNION(LoginReply, "kind", alt<TotpRequired>("totp_required", "TotpRequired"), alt<Done>("done", "Done"))
}  // namespace login_reply

// The secret for manual entry, and the set-up link as an SVG QR code in a data URL; both hold
// the secret, hence the wiping buffers.
struct TotpSetupReply {
  SecretString secret;
  SecretString qr_data_url;
};
QV_RECORD(TotpSetupReply, req("secret", &Self::secret), req("qr_data_url", &Self::qr_data_url))

}  // namespace quorvelle::app
