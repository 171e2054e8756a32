// The one way every content leaves this device: sealed for the conversation's MLS group,
// delivered with the group's token, then recorded as the user's own and written back.
#include <variant>

#include "chat/conversation_cache.hpp"
#include "chat/history.hpp"
#include "lib/core.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/messaging/requests.hpp"

namespace quorvelle::app {

namespace {

std::int64_t unix_now(const Clock& clock) {
  std::int64_t t = clock.now_unix();
  return t < 0 ? 0 : t;
}

// A ring's media key leaves the device only sealed: the envelope's copy is wiped whichever way
// the send ends.
struct RingKeyWipe {
  core::Envelope& envelope;
  ~RingKeyWipe() {
    auto* call = std::get_if<core::content::Call>(&envelope.content);
    if (!call) return;
    if (auto* ring = std::get_if<core::call_action::Ring>(&call->action)) secure_wipe(ring->key.data(), ring->key.size());
  }
};

}  // namespace

core::Task<CommandResult<SignedIn>> Core::admit_signed_in() {
  auto admitted = unlocked_api();
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));
  auto session = co_await admitted->api.session_tokens();
  if (!session) co_return std::unexpected(CommandError::invalid_input(texts::not_signed_in));
  co_return SignedIn{std::move(*admitted), std::move(session->account_id)};
}

core::Task<CommandResult<std::string>> Core::require_session() {
  auto signed_in = co_await admit_signed_in();
  if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
  co_return std::move(signed_in->account);
}

core::Task<CommandResult<void>> Core::send_content(Uuid conversation, core::Content content) {
  core::Envelope envelope;
  envelope.content = std::move(content);
  RingKeyWipe wipe{envelope};
  auto signed_in = co_await admit_signed_in();
  if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
  core::ApiClient& api = signed_in->unlocked.api;
  const std::string& account = signed_in->account;

  auto group = co_await conversation_group_id(*this, conversation);
  if (!group) co_return std::unexpected(std::move(group.error()));

  const bool typing = std::holds_alternative<core::content::Typing>(envelope.content);
  envelope.sent_at = unix_now(clock_);

  std::optional<std::uint32_t> delay;
  {
    auto held = co_await local_state.lock();
    if (!secure_store_->is_locked()) {
      core::Store scratch;
      auto store = account_store(*held, account, scratch);
      if (!store) co_return std::unexpected(std::move(store.error()));
      if (auto it = (*store)->conversations.find(conversation); it != (*store)->conversations.end())
        delay = it->second.disappearing;
    }
  }

  {
    auto state = co_await mls_state.lock();
    if (!*state) co_return std::unexpected(CommandError::invalid_input(texts::encryption_not_ready));
    core::E2eeState& mls = **state;
    // A commit whose answer was lost is settled first, so that the message is sealed in the
    // epoch the service holds.
    // (Tasks are named before they are awaited: g++ 12 mishandles temporaries across a co_await.)
    auto settling = core::settle_unconfirmed_commit(api, mls, *group, state_writer());
    if (auto settled = co_await std::move(settling); !settled)
      co_return std::unexpected(CommandError::from_client_error(settled.error()));
    if (auto valid = envelope.validate(); !valid) co_return std::unexpected(CommandError::from_client_error(valid.error()));
    std::string plaintext = envelope.serialize();
    auto sealed = mls.encrypt_for_group(*group, as_bytes(plaintext));
    secure_wipe(plaintext.data(), plaintext.size());
    if (!sealed) co_return std::unexpected(CommandError::from_client_error(core::ClientError::from_crypto(sealed.error())));
    auto token = mls.delivery_token(*group);
    if (!token) co_return std::unexpected(CommandError::from_client_error(core::ClientError::from_crypto(token.error())));
    // The used ratchet generation is on disk before the message can reach anyone: a crash or a
    // stop after the delivery can never seal with it again.
    auto persisted = persist_mls_state(mls);
    if (!persisted) co_return std::unexpected(std::move(persisted.error()));
    if (*persisted != Persisted::written) co_return std::unexpected(CommandError::with_code("locked", texts::app_locked));

    core::DeliverRequest body{conversation, Bytes(token->begin(), token->end()), std::move(*sealed), delay};
    auto delivered = co_await api.request<core::NoPayload>(core::HttpMethod::post, "/v1/deliver", body);
    secure_wipe(body.delivery_token.data(), body.delivery_token.size());
    if (!delivered) co_return std::unexpected(CommandError::from_client_error(delivered.error()));
  }

  if (!typing) {
    auto held = co_await local_state.lock();
    if (!secure_store_->is_locked()) {
      core::Store scratch;
      auto store = account_store(*held, account, scratch);
      if (!store) co_return std::unexpected(std::move(store.error()));
      apply_content_to_history((*store)->conversations[conversation], account, true, envelope, unix_now(clock_), clock_);
    }
  }
  auto saving = save_local_state(account);
  co_return co_await std::move(saving);
}

}  // namespace quorvelle::app
