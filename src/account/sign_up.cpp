// Registration: the username and password rules, a new recovery phrase and the identity key it
// gives, the OPAQUE registration signed by that key, then the device's encryption set-up and the
// bootstrap.
#include "account/account.hpp"
#include "lib/helpers.hpp"
#include "account/bootstrap.hpp"
#include "lib/core.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/records/auth.hpp"
#include "quorvelle/identity/identity.hpp"
#include "quorvelle/opaque/client.hpp"

namespace quorvelle::app::account {

core::DeviceRegistration device_registration() {
  auto [name, platform] = app::device_name_and_platform();
  return {std::string(name), std::string(platform)};
}

core::Task<Result<AuthState>> register_account(Core& core, std::string_view username_text, SecretString password) {
  auto admitted = core.unlocked_api();
  if (!admitted) co_return std::unexpected(admitted.error());
  core::ApiClient& api = admitted->api;
  SecureStore& store = core.secure_store();
  const core::DeviceRegistration device = device_registration();

  auto username = identity::validate_username(username_text);
  if (!username) {
    co_return std::unexpected(CommandError::invalid_input(std::string(texts::username_prefix) +
                                                          std::string(identity::username_error_text(username.error())) +
                                                          "."));
  }
  if (auto ok = core::password_rule(password.view()); !ok)
    co_return std::unexpected(CommandError::from_client_error(ok.error()));

  SecretString phrase = identity::generate_recovery_phrase();
  auto identity_key = identity::derive_identity_key(phrase.view());
  if (!identity_key) co_return std::unexpected(protocol_error());
  const Bytes public_key = bytes_of(identity_key->public_key());

  auto registration = opaque::ClientRegistration::start(password.bytes());
  if (!registration) co_return std::unexpected(protocol_error());
  core::RegisterStartRequest start{*username, public_key, bytes_of(registration->request().bytes())};
  auto started = core::required_reply(co_await api.request<core::RegisterStartResponse>(
      core::HttpMethod::post, "/v1/auth/register/start", start));
  if (!started) co_return std::unexpected(CommandError::from_client_error(started.error()));
  auto response = opaque::RegistrationResponse::parse(started->registration_response);
  if (!response) co_return std::unexpected(protocol_error());
  auto finished = std::move(*registration).finish(password.bytes(), *response, opaque::KeyStretching::argon2id());
  if (!finished) co_return std::unexpected(protocol_error());
  const Bytes upload = bytes_of(finished->upload.bytes());
  finished->export_key.wipe();

  auto signature = identity::sign_with_context(identity_key->signing_key(), identity::ContextLabel::registration,
                                               identity::registration_payload(*username, upload));
  // Stored before the account can exist, so that it never exists without its phrase on this
  // device; taken back only when the service refused the account. After a lost connection, a
  // server failure (5xx) or a reply that cannot be read, the account may exist: the phrase stays.
  store.set(entry::pending_recovery_phrase, phrase.view());
  core::RegisterFinishRequest finish{*username, public_key, bytes_of(signature), upload, device};
  auto tokens = core::required_reply(
      co_await api.request<core::SessionTokens>(core::HttpMethod::post, "/v1/auth/register/finish", finish));
  if (!tokens) {
    const core::ClientError& e = tokens.error();
    if (e.kind() == core::ClientError::Kind::server && e.status() >= 400 && e.status() < 500)
      store.remove(entry::pending_recovery_phrase);
    co_return std::unexpected(CommandError::from_client_error(tokens.error()));
  }
  co_await api.store_session(std::move(*tokens));

  if (auto set_up = co_await set_up_device_encryption(core, api, *identity_key); !set_up)
    co_return std::unexpected(encryption_error(set_up.error()));
  co_return co_await bootstrap_session(core);
}

}  // namespace quorvelle::app::account
