// Device linking: the new device registers a one-time HPKE key under its 8-character code; a
// device that holds the account's device signing key checks the typed code against the key the
// service relays and seals the signing key's seed to it; the new device opens it. Sealing to a
// public key authenticates nobody, and the service knows the key: the new device keeps what it
// received only when it is the signing key that the account's identity key certified in the
// account's own directory.
#include "account/bootstrap.hpp"
#include "account/management.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/api/helpers.hpp"
#include "quorvelle/core/keys/device_keys.hpp"
#include "quorvelle/core/keys/device_link.hpp"
#include "quorvelle/core/records/device_link.hpp"
#include "secure/local_files.hpp"

namespace quorvelle::app::account {

namespace {

using core::ClientError;
using core::ClientResult;
using core::HttpMethod;
using core::NoPayload;

// After an approval, the approving device checks its conversations for the new device soon.
constexpr std::int64_t kDeviceCheckDelaySeconds = 10;

std::string link_path(std::string_view code) { return "/v1/me/link/" + std::string(code); }

// The received signing key must be the one the account's directory holds under the identity
// key's signature; anything else is a reply the service should not have given.
core::Task<ClientResult<void>> check_received_key(core::ApiClient& api, const crypto::Ed25519KeyPair& key) {
  auto session = co_await api.session_tokens();
  if (!session) co_return std::unexpected(ClientError::unauthorized());
  const std::string account_id = session->account_id;
  session.reset();
  if (!core::check_account_id(account_id)) co_return std::unexpected(ClientError::protocol());
  auto directory = core::required_reply(
      co_await api.authorized_request<core::AccountDirectory>(HttpMethod::get, "/v1/users/" + account_id + "/keys"));
  if (!directory) co_return std::unexpected(std::move(directory.error()));
  if (!core::check_linked_signing_key(key, *directory, account_id)) co_return std::unexpected(ClientError::protocol());
  co_return ClientResult<void>();
}

// Steps of the poll up to the stored key: none while the request waits. The pending pair
// stays whenever the key is not kept, so that a later poll asks again.
core::Task<ClientResult<std::optional<crypto::Ed25519KeyPair>>> receive_signing_key(Core& core, core::ApiClient& api) {
  std::optional<crypto::Ed25519KeyPair> key;
  {
    auto pending = co_await core.pending_link.lock();
    if (!*pending) co_return std::unexpected(ClientError::invalid_input(std::string(texts::no_link_pending)));
    auto result = core::required_reply(co_await api.authorized_request<core::LinkResult>(
        HttpMethod::get, link_path(core::link_code(**pending)) + "/result"));
    if (!result) co_return std::unexpected(std::move(result.error()));
    const auto* approved = std::get_if<core::link_result::Approved>(&*result);
    if (!approved) co_return key;
    auto opened = core::open_device_link(**pending, approved->sealed);
    if (!opened) co_return std::unexpected(ClientError::protocol());
    auto received = core::signing_key_from_bytes(*opened);
    opened->wipe();
    if (!received) co_return std::unexpected(ClientError::protocol());
    if (auto trusted = co_await check_received_key(api, *received); !trusted)
      co_return std::unexpected(std::move(trusted.error()));
    key = std::move(*received);
  }
  save_device_signing_key(core.secure_store(), *key);
  // The pair's private key is wiped as it goes.
  { *co_await core.pending_link.lock() = std::nullopt; }
  co_return key;
}

}  // namespace

core::Task<CommandResult<LinkStarted>> link_start(Core& core) {
  auto pair = core::new_link_key_pair(core.random());
  if (!pair) co_return std::unexpected(CommandError::invalid_input(pair.error().text()));
  auto filed = co_await run_account_command<core::LinkStartResponse>(
      core, SaveSession::never, [&](core::ApiClient& api) -> core::Task<ClientResult<core::LinkStartResponse>> {
        const core::LinkStartRequest body{pair->public_key};
        auto reply = core::required_reply(
            co_await api.authorized_request<core::LinkStartResponse>(HttpMethod::post, "/v1/me/link", body));
        // The code shown must be the one the approving device will check against this key.
        if (reply && reply->code != core::link_code(*pair)) co_return std::unexpected(ClientError::protocol());
        co_return reply;
      });
  if (!filed) co_return std::unexpected(std::move(filed.error()));
  // A link started earlier on this device is abandoned.
  { *co_await core.pending_link.lock() = std::move(*pair); }
  co_return LinkStarted{std::move(filed->code)};
}

core::Task<CommandResult<std::optional<AuthState>>> link_poll(Core& core) {
  co_return co_await with_admission<std::optional<AuthState>>(
      core, [&](core::ApiClient& api) -> core::Task<CommandResult<std::optional<AuthState>>> {
        auto key = co_await receive_signing_key(core, api);
        if (!key) co_return std::unexpected(CommandError::from_client_error(key.error()));
        if (!*key) co_return std::optional<AuthState>();
        auto state = co_await bootstrap_session(core);
        key->reset();
        if (!state) co_return std::unexpected(std::move(state.error()));
        co_return std::optional<AuthState>(std::move(*state));
      });
}

core::Task<CommandResult<NoPayload>> link_approve(Core& core, std::string typed_code) {
  // Before admission: a device that holds no signing key has nothing to hand over.
  auto key = load_device_signing_key(core.secure_store());
  if (!key) co_return std::unexpected(CommandError::invalid_input(texts::device_not_approved));
  auto approved = co_await run_account_command<NoPayload>(
      core, SaveSession::on_success, [&](core::ApiClient& api) -> core::Task<ClientResult<NoPayload>> {
        auto code = core::normalize_link_code(typed_code);
        if (!code) co_return std::unexpected(std::move(code.error()));
        auto request =
            core::required_reply(co_await api.authorized_request<core::LinkRequestInfo>(HttpMethod::get, link_path(*code)));
        if (!request) co_return std::unexpected(std::move(request.error()));
        // A key whose code is not the typed one gets nothing: the seed is never sealed to it.
        auto sealed = core::seal_device_link(request->public_key, *code, key->seed(), core.random());
        if (!sealed) co_return std::unexpected(ClientError::invalid_input(std::string(texts::link_code_mismatch)));
        const core::LinkApproveRequest body{std::move(*sealed)};
        co_return reply_of(
            co_await api.authorized_request<NoPayload>(HttpMethod::post, link_path(*code) + "/approve", body));
      });
  key.reset();
  if (!approved) co_return approved;
  // So that the next inbox synchronisation adds the new device to this account's conversations.
  core.next_device_check.exchange(static_cast<std::int64_t>(core::unix_now(core.clock())) + kDeviceCheckDelaySeconds);
  co_return NoPayload{};
}

}  // namespace quorvelle::app::account
