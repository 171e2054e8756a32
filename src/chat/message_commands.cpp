// The seven message commands: each builds one content and hands it to the send path.
#include "chat/chat_commands.hpp"
#include "lib/core.hpp"
#include "quorvelle/base/text.hpp"

namespace quorvelle::app::chat {
namespace {

// Every task is made as a named value before it is awaited: g++ 12 mishandles temporaries that
// live across a co_await inside one expression.
core::Task<CommandResult<void>> send(Core& core, Uuid id, core::Content content) {
  auto sending = core.send_content(id, std::move(content));
  co_return co_await std::move(sending);
}

// The signed-in account, or the empty text; the admission is left at once.
core::Task<CommandResult<std::string>> account_or_none(Core& core) {
  auto admitted = core.unlocked_api();
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));
  // Two outcomes stay apart here: a refused admission is an error, while an admission without a
  // session gives the empty text, which each caller tests for itself.
  auto session = co_await admitted->api.session_tokens();
  co_return session ? session->account_id : std::string();
}

}  // namespace

// Sends a text and then clears the conversation's draft. The message carries the delay stored for
// the conversation at this moment, so a later change of the delay does not alter it.
core::Task<CommandResult<void>> send_message(Core& core, Uuid id, std::string body, std::optional<Uuid> reply_to,
                                             std::optional<bool> forwarded) {
  auto account = co_await account_or_none(core);
  if (!account) co_return std::unexpected(std::move(account.error()));
  core::content::Text text;
  // Nobody signed in: no store to read (the send path then refuses).
  if (!account->empty()) {
    auto looking = core.conversation_expiry(*account, id);
    text.expires_in = co_await std::move(looking);
  }
  text.id = core.new_message_id();
  // Outer white space is dropped, so "  hi " is sent as "hi". A body that is blank becomes empty
  // and is not refused here; the envelope is validated later, in send_content.
  text.body = std::string(text::trim(body));
  text.reply_to = reply_to;
  text.forwarded = forwarded.value_or(false);
  auto sending = send(core, id, std::move(text));
  auto sent = co_await std::move(sending);
  // A failed send returns before the draft is touched, so the user's text is still there for
  // another try.
  if (!sent) co_return sent;
  auto clearing = core.clear_draft(id);
  co_await std::move(clearing);
  co_return CommandResult<void>();
}

// The new body is trimmed as in send_message, so an edited text follows the same rule as a fresh
// one. The conversation's draft stays as it is.
core::Task<CommandResult<void>> edit_message(Core& core, Uuid id, Uuid target, std::string body) {
  core::Content content = core::content::Edit{target, std::string(text::trim(body))};
  auto sending = send(core, id, std::move(content));
  co_return co_await std::move(sending);
}

core::Task<CommandResult<void>> delete_message(Core& core, Uuid id, Uuid target) {
  core::Content content = core::content::Delete{target};
  auto sending = send(core, id, std::move(content));
  co_return co_await std::move(sending);
}

// Adding and withdrawing a reaction share one content; `remove` tells them apart, and the emoji is
// passed on unchanged in both cases.
core::Task<CommandResult<void>> react(Core& core, Uuid id, Uuid target, std::string emoji, bool remove) {
  core::Content content = core::content::Reaction{target, std::move(emoji), remove};
  auto sending = send(core, id, std::move(content));
  co_return co_await std::move(sending);
}

core::Task<CommandResult<void>> pin_message(Core& core, Uuid id, Uuid target, bool pinned) {
  core::Content content = core::content::Pin{target, pinned};
  auto sending = send(core, id, std::move(content));
  co_return co_await std::move(sending);
}

// An empty value is passed on as it is. The send path reads the stored delay before it records
// this content, so the change itself is still delivered with the old delay.
core::Task<CommandResult<void>> set_disappearing(Core& core, Uuid id, std::optional<std::uint32_t> seconds) {
  core::Content content = core::content::Disappearing{seconds};
  auto sending = send(core, id, std::move(content));
  co_return co_await std::move(sending);
}

// Moves the local read mark and, if asked, tells the others. The two use different messages: with
// a and b from others followed by c of one's own, the mark is set to c while the receipt names b.
core::Task<CommandResult<void>> mark_read(Core& core, Uuid id, bool receipt) {
  auto account = co_await account_or_none(core);
  if (!account) co_return std::unexpected(std::move(account.error()));
  // Nobody signed in: nothing to mark, nothing written, nothing sent.
  if (account->empty()) co_return CommandResult<void>();
  std::optional<Uuid> up_to;
  {
    auto held = co_await core.local_state.lock();
    core::Store scratch;
    auto store = core.account_store(*held, *account, scratch);
    if (!store) co_return std::unexpected(std::move(store.error()));
    // An unknown conversation gets an empty entry here. It then has no mark to move and no receipt
    // to send, but the save below still runs.
    core::Conversation& conversation = (*store)->conversations[id];
    // Searched from the newest message back, so the first one that is not the user's own is the
    // latest that a receipt can name.
    for (auto it = conversation.messages.rbegin(); it != conversation.messages.rend(); ++it) {
      if (!it->mine) {
        up_to = it->id;
        break;
      }
    }
    if (!conversation.messages.empty()) conversation.my_read_up_to = conversation.messages.back().id;
  }
  auto saving = core.save_local_state(*account);
  // The mark is saved before the receipt is sent: if the save fails, nobody is told of a read that
  // was not kept here.
  if (auto saved = co_await std::move(saving); !saved) co_return saved;
  // Without a message from somebody else there is nothing to acknowledge, even when a receipt was
  // asked for.
  if (receipt && up_to) {
    auto sending = send(core, id, core::content::Read{*up_to});
    co_return co_await std::move(sending);
  }
  co_return CommandResult<void>();
}

}  // namespace quorvelle::app::chat
