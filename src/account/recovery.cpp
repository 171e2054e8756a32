// Recovery with the phrase: the identity key signs the service's challenge, a fresh OPAQUE
// registration sets the new password, and the device gets new keys.
#include "account/account.hpp"
#include "account/bootstrap.hpp"
#include "lib/core.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/records/auth.hpp"
#include "quorvelle/identity/identity.hpp"
#include "quorvelle/opaque/client.hpp"

namespace quorvelle::app::account {

namespace {
CommandError client_error(const core::ClientError& e) { return CommandError::from_client_error(e); }
}  // namespace

// Runs the three service steps of recovery (start, password, finish), stores the new session, then
// sets up the device's keys and bootstraps. An error at any step returns at once, and the steps
// already done are not undone.
core::Task<Result<AuthState>> recover(Core& core, std::string_view identifier, SecretString phrase,
                                      SecretString new_password) {
  auto admitted = core.unlocked_api();
  if (!admitted) co_return std::unexpected(admitted.error());
  // A reference into admitted, which must therefore live as long as api is used. The admission is
  // still held when bootstrap_session runs, which that function allows.
  core::ApiClient& api = admitted->api;
  const core::DeviceRegistration device = device_registration();

  // The password rule comes first, so a short password is reported whatever the phrase.
  if (auto ok = core::password_rule(new_password.view()); !ok) co_return std::unexpected(client_error(ok.error()));
  // Read before the first request, so an unreadable phrase never reaches the network.
  auto identity_key = identity_key_from_phrase(phrase);
  if (!identity_key) co_return std::unexpected(std::move(identity_key.error()));

  // Surrounding blanks are dropped: " alice " is sent as "alice".
  core::RecoverStartRequest start{std::string(text::trim(identifier))};
  auto started = core::required_reply(
      co_await api.request<core::RecoverStartResponse>(core::HttpMethod::post, "/v1/auth/recover/start", start));
  if (!started) co_return std::unexpected(client_error(started.error()));
  // The recovery label ties the signature to this purpose, so it does not verify as one made under
  // another label.
  auto signature =
      identity::sign_with_context(identity_key->signing_key(), identity::ContextLabel::recovery, started->challenge);

  // OPAQUE sends a blinded form of the password, never the password itself.
  auto registration = opaque::ClientRegistration::start(new_password.bytes());
  if (!registration) co_return std::unexpected(protocol_error());
  // recover_id from the first reply links this step and the finish step to the same recovery.
  core::RecoverPasswordRequest password_step{started->recover_id, bytes_of(signature),
                                             bytes_of(registration->request().bytes())};
  auto answered = core::required_reply(co_await api.request<core::RegisterStartResponse>(
      core::HttpMethod::post, "/v1/auth/recover/password", password_step));
  if (!answered) co_return std::unexpected(client_error(answered.error()));
  auto response = opaque::RegistrationResponse::parse(answered->registration_response);
  if (!response) co_return std::unexpected(protocol_error());
  // Finishing consumes the registration state and needs the same password bytes as the start.
  auto finished = std::move(*registration).finish(new_password.bytes(), *response, opaque::KeyStretching::argon2id());
  if (!finished) co_return std::unexpected(protocol_error());
  // Nothing here uses the export key, so it is wiped at once.
  finished->export_key.wipe();

  core::RecoverFinishRequest finish{started->recover_id, bytes_of(finished->upload.bytes()), device};
  auto tokens = core::required_reply(
      co_await api.request<core::SessionTokens>(core::HttpMethod::post, "/v1/auth/recover/finish", finish));
  if (!tokens) co_return std::unexpected(client_error(tokens.error()));
  // From here the session is kept even if the key set-up below fails and the command returns an
  // error.
  co_await api.store_session(std::move(*tokens));

  if (auto set_up = co_await set_up_device_encryption(core, api, *identity_key); !set_up)
    co_return std::unexpected(encryption_error(set_up.error()));
  // Reached only after the set-up succeeded; on failure the stored phrase entry stays.
  core.secure_store().remove(entry::pending_recovery_phrase);
  co_return co_await bootstrap_session(core);
}

}  // namespace quorvelle::app::account
