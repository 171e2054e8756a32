// Forwarding: a stored message sent again, as a new forwarded message, into another conversation
// (or the same one). A file goes out as a new attachment message naming the same sealed blob, so
// it is neither downloaded nor uploaded again; its key travels sealed for the new conversation.
#include "extras/extras_commands.hpp"
#include "lib/core.hpp"
#include "quorvelle/base/texts.hpp"

namespace quorvelle::app::extras {

namespace {

// A copy of the first message of `from` with that id that is not deleted; none while sealed or
// when the store holds no such message.
core::Task<CommandResult<std::optional<core::StoredMessage>>> stored_copy(Core& core, const std::string& account,
                                                                           Uuid from, Uuid message) {
  auto held = co_await core.local_state.lock();
  if (core.secure_store().is_locked()) co_return std::optional<core::StoredMessage>();
  core::Store scratch;
  auto store = core.account_store(*held, account, scratch);
  if (!store) co_return std::unexpected(std::move(store.error()));
  auto it = (*store)->conversations.find(from);
  if (it == (*store)->conversations.end()) co_return std::optional<core::StoredMessage>();
  for (const auto& m : it->second.messages)
    if (m.id == message && !m.deleted) co_return std::optional<core::StoredMessage>(m);
  co_return std::optional<core::StoredMessage>();
}

}  // namespace

core::Task<CommandResult<void>> forward_message(Core& core, Uuid from, Uuid message, Uuid to) {
  auto requiring = core.require_session();
  auto account = co_await std::move(requiring);
  if (!account) co_return std::unexpected(std::move(account.error()));

  auto copying = stored_copy(core, *account, from, message);
  auto copy = co_await std::move(copying);
  if (!copy) co_return std::unexpected(std::move(copy.error()));
  if (!*copy) co_return std::unexpected(CommandError::invalid_input(texts::message_not_found));
  core::StoredMessage& source = **copy;

  auto looking = core.conversation_expiry(*account, to);
  const std::optional<std::uint32_t> expiry = co_await std::move(looking);

  core::Content content;
  if (source.attachment) {
    core::content::Attachment a;
    a.id = core.new_message_id();
    a.attachment = std::move(*source.attachment);
    if (!source.body.empty()) a.caption = std::move(source.body);
    a.forwarded = true;
    a.expires_in = expiry;
    content = std::move(a);
  } else if (source.sticker || source.poll) {
    co_return std::unexpected(CommandError::invalid_input(texts::message_not_forwardable));
  } else {
    core::content::Text t;
    t.id = core.new_message_id();
    t.body = std::move(source.body);
    t.forwarded = true;
    t.expires_in = expiry;
    content = std::move(t);
  }
  auto sending = core.send_content(to, std::move(content));
  co_return co_await std::move(sending);
}

}  // namespace quorvelle::app::extras
