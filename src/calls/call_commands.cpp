// Call signalling. The core keeps no call state: a ring carries the call's id and its media key
// inside the conversation's encryption, the other actions name the call, and the media service's
// token is asked of the service for one call at a time.
#include "extras/extras_commands.hpp"
#include "lib/core.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/messaging/requests.hpp"

namespace quorvelle::app::calls {

namespace {

constexpr std::size_t kMediaKeyBytes = 32;

}  // namespace

core::Task<CommandResult<core::CallStarted>> call_start(Core& core, Uuid conversation, bool video) {
  const Uuid call_id = core.new_message_id();
  SecretBytes key(kMediaKeyBytes);
  core.random().fill(key.span());
  core::content::Call ring{call_id, core::call_action::Ring{Bytes(key.begin(), key.end()), video}};
  auto sending = core.send_content(conversation, std::move(ring));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return core::CallStarted{call_id, Bytes(key.begin(), key.end())};
}

core::Task<CommandResult<void>> call_signal(Core& core, Uuid conversation, Uuid call_id, core::CallSignal signal,
                                            std::optional<std::string> participant) {
  core::CallAction action;
  switch (signal) {
    case core::CallSignal::join:
      if (!participant) co_return std::unexpected(CommandError::invalid_input(texts::call_identity_missing));
      action = core::call_action::Join{std::move(*participant)};
      break;
    case core::CallSignal::decline: action = core::call_action::Decline{}; break;
    case core::CallSignal::leave: action = core::call_action::Leave{}; break;
    case core::CallSignal::end: action = core::call_action::End{}; break;
  }
  auto sending = core.send_content(conversation, core::content::Call{call_id, std::move(action)});
  co_return co_await std::move(sending);
}

core::Task<CommandResult<core::CallToken>> call_token(Core& core, Uuid conversation, Uuid call_id) {
  auto admitted = core.unlocked_api();
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));
  const std::string path = "/v1/conversations/" + conversation.to_string() + "/call-token";
  const core::CallTokenRequest body{call_id};
  auto asking = admitted->api.authorized_request<core::CallToken>(core::HttpMethod::post, path, body);
  auto token = core::required_reply(co_await std::move(asking));
  if (!token) co_return std::unexpected(CommandError::from_client_error(token.error()));
  co_return std::move(*token);
}

}  // namespace quorvelle::app::calls
