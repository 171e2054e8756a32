// Password sign-in through OPAQUE (a wrong password is found here, before the finish request)
// and the second-factor step that an account with TOTP answers with.
#include "account/account.hpp"
#include "account/bootstrap.hpp"
#include "lib/core.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/core/records/auth.hpp"
#include "quorvelle/opaque/client.hpp"
#include "quorvelle/opaque/opaque.hpp"
#include "secure/local_files.hpp"

namespace quorvelle::app::account {


// Three stages: the OPAQUE start, the OPAQUE finish and the session. The reply is Done with the
// bootstrapped state, or TotpRequired with a challenge id that goes to login_totp together with
// the code. A return before set_session leaves the session as it was.
core::Task<Result<LoginReply>> login(Core& core, std::string_view identifier, SecretString password) {
  auto admitted = core.unlocked_api();
  if (!admitted) co_return std::unexpected(admitted.error());
  core::ApiClient& api = admitted->api;
  const std::optional<Uuid> device_id = stored_device_id(core.secure_store());
  const core::DeviceRegistration device = device_registration();

  // The request and the state that finish() consumes belong together, and both need the same
  // password bytes, so the password must live through the await between them.
  auto state = opaque::ClientLogin::start(password.bytes());
  if (!state) co_return std::unexpected(protocol_error());
  // Only the identifier is trimmed; white space in the password counts.
  core::LoginStartRequest start{std::string(text::trim(identifier)), bytes_of(state->request().bytes())};
  auto started = core::required_reply(
      co_await api.request<core::LoginStartResponse>(core::HttpMethod::post, "/v1/auth/login/start", start));
  if (!started) co_return std::unexpected(CommandError::from_client_error(started.error()));
  auto response = opaque::CredentialResponse::parse(started->credential_response);
  if (!response) co_return std::unexpected(protocol_error());
  auto proof = std::move(*state).finish(password.bytes(), *response, opaque::KeyStretching::argon2id(),
                                        as_bytes(opaque::kLoginContext));
  // A wrong password, or a service that cannot prove its key: nothing is sent further.
  if (!proof) co_return std::unexpected(CommandError::from_client_error(core::invalid_credentials_error()));
  core::LoginFinishRequest finish{started->login_id, bytes_of(proof->finalization.bytes()), device_id, device};
  // Only the finalization message is sent. Both keys are wiped first, so neither lies in memory
  // while the reply is awaited.
  proof->session_key.wipe();
  proof->export_key.wipe();
  auto outcome = core::required_reply(
      co_await api.request<core::LoginOutcome>(core::HttpMethod::post, "/v1/auth/login/finish", finish));
  if (!outcome) co_return std::unexpected(CommandError::from_client_error(outcome.error()));
  // The received outcome is moved away here; the branch below reads the one that set_session hands
  // back.
  core::LoginOutcome stored = co_await api.set_session(std::move(*outcome));
  // Past this point api must not be used: it came with the admission given up here.
  admitted->admission.leave();

  if (auto* challenge = std::get_if<core::login_outcome::TotpRequired>(&stored))
    co_return LoginReply(login_reply::TotpRequired{challenge->challenge_id});
  auto state_after = co_await bootstrap_session(core);
  if (!state_after) co_return std::unexpected(std::move(state_after.error()));
  co_return LoginReply(login_reply::Done{std::move(*state_after)});
}

// Second half of a sign-in that ended in TotpRequired. The challenge id alone ties the code to the
// first half.
core::Task<Result<AuthState>> login_totp(Core& core, std::string_view challenge_id, std::string_view code) {
  auto admitted = core.unlocked_api();
  if (!admitted) co_return std::unexpected(admitted.error());
  core::ApiClient& api = admitted->api;
  core::LoginTotpRequest body{std::string(challenge_id), std::string(text::trim(code))};
  auto outcome = core::required_reply(
      co_await api.request<core::LoginOutcome>(core::HttpMethod::post, "/v1/auth/login/totp", body));
  if (!outcome) co_return std::unexpected(CommandError::from_client_error(outcome.error()));
  core::LoginOutcome stored = co_await api.set_session(std::move(*outcome));
  admitted->admission.leave();
  // A second challenge in answer to a code becomes a protocol error, not another round.
  if (std::holds_alternative<core::login_outcome::TotpRequired>(stored)) co_return std::unexpected(protocol_error());
  co_return co_await bootstrap_session(core);
}

}  // namespace quorvelle::app::account
