// The second factor: the service makes the secret, checks the codes and makes the backup
// codes; this device only draws the provisioning URI as a QR code and keeps nothing.
#include "account/management.hpp"
#include "account/totp_qr.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/records/auth.hpp"

namespace quorvelle::app::account {

namespace {

// The picture holds the secret: it moves into a wiping buffer and the plain copy is wiped.
SecretString into_secret(std::string& text) {
  SecretString secret(text);
  secure_wipe(text.data(), text.size());
  return secret;
}

// White space around a typed code goes; nothing else is checked here.
core::TotpCodeRequest code_request(std::string_view code) { return core::TotpCodeRequest{std::string(text::trim(code))}; }

}  // namespace

core::Task<CommandResult<TotpSetupReply>> totp_setup(Core& core) {
  auto issued = co_await account_request<core::TotpSetupResponse>(core, SaveSession::on_success, core::HttpMethod::post,
                                                                   "/v1/me/2fa/totp/setup");
  if (!issued) co_return std::unexpected(std::move(issued.error()));
  // The URI holds the secret: it reaches the web interface only inside the picture.
  auto picture = totp_qr_data_url(issued->otpauth_uri.view());
  if (!picture) co_return std::unexpected(CommandError::invalid_input(texts::qr_code_failed));
  co_return TotpSetupReply{std::move(issued->secret), into_secret(*picture)};
}

core::Task<CommandResult<std::vector<SecretString>>> totp_enable(Core& core, std::string code) {
  auto enabled = co_await account_request<core::TotpEnableResponse>(core, SaveSession::on_success, core::HttpMethod::post,
                                                                    "/v1/me/2fa/totp/enable", code_request(code));
  if (!enabled) co_return std::unexpected(std::move(enabled.error()));
  co_return std::move(enabled->backup_codes);
}

core::Task<CommandResult<core::NoPayload>> totp_disable(Core& core, std::string code) {
  co_return co_await account_request<core::NoPayload>(core, SaveSession::on_success, core::HttpMethod::post,
                                                      "/v1/me/2fa/totp/disable", code_request(code));
}

}  // namespace quorvelle::app::account
