// What the chat commands read and change of the local store besides the history: drafts, the
// disappearing delay, and the own profile images announced in a conversation.
#include "lib/core.hpp"

namespace quorvelle::app {

// Sends the avatar and banner stored for this account into the conversation, or succeeds without
// sending when neither is set or the secure store is locked. Both images are copied out inside the
// inner scope so that the lock on local_state is released first: send_content locks it again.
core::Task<CommandResult<void>> Core::share_my_profile(Uuid conversation) {
  auto account = co_await require_session();
  if (!account) co_return std::unexpected(std::move(account.error()));
  core::content::Profile images;
  {
    auto held = co_await local_state.lock();
    if (!secure_store_->is_locked()) {
      core::Store scratch;
      auto store = account_store(*held, *account, scratch);
      if (!store) co_return std::unexpected(std::move(store.error()));
      images.avatar = (*store)->my_profile.avatar;
      images.banner = (*store)->my_profile.banner;
    }
  }
  if (!images.avatar && !images.banner) co_return CommandResult<void>();
  auto sending = send_content(conversation, std::move(images));
  co_return co_await std::move(sending);
}

// Drops the draft and writes to disk only if erase removed one. It returns nothing on failure
// because send_message calls it after the message has gone out, when an error would wrongly look
// like a failed send.
core::Task<void> Core::clear_draft(Uuid conversation) {
  auto account = co_await require_session();
  if (!account) co_return;
  bool removed = false;
  {
    auto held = co_await local_state.lock();
    if (secure_store_->is_locked()) co_return;
    core::Store scratch;
    auto store = account_store(*held, *account, scratch);
    if (!store) co_return;
    removed = (*store)->drafts.erase(conversation) > 0;
  }
  if (!removed) co_return;
  auto saving = save_local_state(*account);
  auto saved = co_await std::move(saving);
  (void)saved;  // the next save reports a failing disk
}

// The caller passes the account, so no session is looked up here. An empty result can mean a
// locked store, no account store, an unknown conversation or simply no delay; the caller cannot
// tell these apart.
core::Task<std::optional<std::uint32_t>> Core::conversation_expiry(std::string account, Uuid conversation) {
  auto held = co_await local_state.lock();
  if (secure_store_->is_locked()) co_return std::nullopt;
  core::Store scratch;
  auto store = account_store(*held, account, scratch);
  if (!store) co_return std::nullopt;
  auto it = (*store)->conversations.find(conversation);
  if (it == (*store)->conversations.end()) co_return std::nullopt;
  co_return it->second.disappearing;
}

}  // namespace quorvelle::app
