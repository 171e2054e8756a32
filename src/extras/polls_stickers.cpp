// Polls, votes and stickers: each command builds one content and hands it to the send path, whose
// content check holds the limits ("message invalide").
#include <algorithm>

#include "extras/extras_commands.hpp"
#include "lib/core.hpp"
#include "quorvelle/base/text.hpp"

namespace quorvelle::app::extras {

namespace {

// The conversation's disappearing delay for a signed-in account; none while sealed or unknown.
core::Task<CommandResult<std::optional<std::uint32_t>>> signed_in_expiry(Core& core, Uuid id) {
  auto requiring = core.require_session();
  auto account = co_await std::move(requiring);
  if (!account) co_return std::unexpected(std::move(account.error()));
  // The result has two layers: an error means there is no session, while a success may still hold
  // no delay. Callers test the outer layer and copy the inner one into the content, empty or not.
  auto looking = core.conversation_expiry(std::move(*account), id);
  co_return co_await std::move(looking);
}

}  // namespace

core::Task<CommandResult<void>> create_poll(Core& core, Uuid id, std::string question,
                                            std::vector<std::string> options, bool multiple) {
  auto expiring = signed_in_expiry(core, id);
  auto expiry = co_await std::move(expiring);
  if (!expiry) co_return std::unexpected(std::move(expiry.error()));
  core::content::Poll poll;
  poll.id = core.new_message_id();
  poll.question = std::string(text::trim(question));
  // Options " Yes ", "", "No", "No" become "Yes", "No", "No". Nothing here checks how many are
  // left or whether the question is empty; that is up to the send path.
  for (const auto& option : options) {
    auto trimmed = text::trim(option);
    if (!trimmed.empty()) poll.options.emplace_back(trimmed);
  }
  poll.multiple = multiple;
  poll.expires_in = *expiry;
  auto sending = core.send_content(id, std::move(poll));
  co_return co_await std::move(sending);
}

// Skips the expiry lookup that the other two commands start with, since the vote is built from
// just the target and the choices, with no new message id and no delay.
core::Task<CommandResult<void>> vote(Core& core, Uuid id, Uuid target, Bytes choices) {
  auto sending = core.send_content(id, core::content::Vote{target, std::move(choices)});
  co_return co_await std::move(sending);
}

core::Task<CommandResult<void>> send_sticker(Core& core, Uuid id, std::string sticker, std::string fallback,
                                             std::optional<Uuid> reply_to) {
  auto expiring = signed_in_expiry(core, id);
  auto expiry = co_await std::move(expiring);
  if (!expiry) co_return std::unexpected(std::move(expiry.error()));
  // Filled by position, so the order must match the type's fields. The sticker and its fallback
  // are both strings, and swapping them would still compile.
  core::content::Sticker content{core.new_message_id(), std::move(sticker), std::move(fallback), reply_to, *expiry};
  auto sending = core.send_content(id, std::move(content));
  co_return co_await std::move(sending);
}

}  // namespace quorvelle::app::extras
