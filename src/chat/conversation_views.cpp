// The conversation list, the conversation page and the message search.
#include "chat/conversation_views.hpp"

#include <algorithm>
#include <numeric>

#include "chat/conversation_cache.hpp"
#include "lib/core.hpp"
#include "lib/helpers.hpp"
#include "quorvelle/base/text.hpp"

namespace quorvelle::app::chat {
namespace {

// A query shorter than this, without any filter field, finds nothing.
constexpr std::size_t kMinQueryChars = 2;

// The signed-in account, or the empty text when nobody is; the gate is passed ("locked", or
// "config" without a usable server address) and left again once the account is copied.
core::Task<CommandResult<std::string>> admitted_account(Core& core) {
  auto admitted = core.unlocked_api();
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));
  auto session = co_await admitted->api.session_tokens();
  std::string account = session ? session->account_id : std::string();
  session.reset();
  admitted->admission.leave();
  co_return account;
}

// The store access rule under the held local-state lock, for the views: nullptr when there is
// nothing to read, i.e. while the secure store is sealed, or when nobody is signed in (the empty
// account's store is empty, and reading it would only create the local state key).
CommandResult<const core::Store*> readable_store(Core& core, std::optional<LocalState>& held,
                                                 const std::string& account) {
  if (account.empty() || core.secure_store().is_locked()) return nullptr;
  core::Store scratch;
  auto store = core.account_store(held, account, scratch);
  if (!store) return std::unexpected(std::move(store.error()));
  // Not sealed, so the rule gave the account's own store, never the scratch one.
  return *store;
}

bool any_field_set(const std::optional<core::SearchFilter>& filter) {
  return filter && (filter->conversation || filter->author || filter->kind || filter->from || filter->until);
}

}  // namespace

core::Task<CommandResult<std::vector<core::ConversationListItem>>> conversations_list(Core& core) {
  auto refreshing = refresh_conversations(core);
  auto listed = co_await std::move(refreshing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto account = co_await admitted_account(core);
  if (!account) co_return std::unexpected(std::move(account.error()));

  std::vector<core::ConversationListItem> items;
  items.reserve(listed->size());
  {
    auto held = co_await core.local_state.lock();
    auto store = readable_store(core, *held, *account);
    if (!store) co_return std::unexpected(std::move(store.error()));
    static const core::Store kEmpty;
    const core::Store& local = *store ? **store : kEmpty;
    for (const auto& info : *listed) items.push_back(core::ConversationListItem::build(info, local, *account));
  }
  core::sort_conversation_list(items);
  co_return items;
}

core::Task<CommandResult<core::ConversationPage>> conversation_messages(Core& core, Uuid id) {
  auto account = co_await admitted_account(core);
  if (!account) co_return std::unexpected(std::move(account.error()));
  auto held = co_await core.local_state.lock();
  auto store = readable_store(core, *held, *account);
  if (!store) co_return std::unexpected(std::move(store.error()));
  if (!*store) co_return core::ConversationPage::from_conversation(nullptr, std::nullopt);
  const core::Store& local = **store;
  const core::Conversation* conversation = nullptr;
  if (auto it = local.conversations.find(id); it != local.conversations.end()) conversation = &it->second;
  std::optional<std::string> draft;
  if (auto it = local.drafts.find(id); it != local.drafts.end()) draft = it->second;
  co_return core::ConversationPage::from_conversation(conversation, std::move(draft));
}

core::Task<CommandResult<std::vector<core::MessageHit>>> search_messages(Core& core, std::string query,
                                                                         std::optional<core::SearchFilter> filter) {
  const std::string_view trimmed = text::trim(query);
  if (!any_field_set(filter) && text::char_count(trimmed) < kMinQueryChars)
    co_return std::vector<core::MessageHit>{};
  auto account = co_await admitted_account(core);
  if (!account) co_return std::unexpected(std::move(account.error()));

  auto held = co_await core.local_state.lock();
  auto store = readable_store(core, *held, *account);
  if (!store) co_return std::unexpected(std::move(store.error()));
  if (!*store) co_return std::vector<core::MessageHit>{};
  const core::SearchFilter no_filter;
  co_return search_store(**store, trimmed, filter ? *filter : no_filter);
}

std::vector<core::MessageHit> search_store(const core::Store& store, std::string_view trimmed_query,
                                           const core::SearchFilter& filter) {
  auto matches = collect_search_matches(store, filter.conversation, trimmed_query, filter);
  // Only the first kMaxSearchHits of the stable order are kept, so a partial sort that breaks
  // equal times by collection order gives the same hits in the same order as sorting them all.
  std::vector<std::size_t> order(matches.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const std::size_t kept = std::min(order.size(), kMaxSearchHits);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                    [&](std::size_t a, std::size_t b) {
                      if (matches[a].sent_at != matches[b].sent_at) return matches[a].sent_at > matches[b].sent_at;
                      return a < b;
                    });
  std::vector<core::MessageHit> hits;
  hits.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    const SearchMatch& match = matches[order[i]];
    hits.push_back(core::MessageHit{*match.conversation, core::MessageView::from_stored(*match.message)});
  }
  return hits;
}

}  // namespace quorvelle::app::chat
