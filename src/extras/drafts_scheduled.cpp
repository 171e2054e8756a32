// Drafts and scheduled messages: both live in the account's sealed store only. The sender task
// hands each due entry to the common send path and holds the local-state lock only to read or
// remove entries, never across a send.
#include <algorithm>
#include <utility>

#include "extras/local_commands.hpp"
#include "lib/app_handle.hpp"
#include "lib/core.hpp"
#include "lib/helpers.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::app::extras {

namespace {

using ScheduledList = std::vector<core::Scheduled>;

// Removes the entries with these ids from the account's store: whether one was there, or none
// when the store could not be reached (sealed, or its file unreadable).
core::Task<std::optional<bool>> remove_scheduled(Core& core, std::string account, std::vector<Uuid> ids) {
  auto held = co_await core.local_state.lock();
  core::Store scratch;
  auto store = core.account_store(*held, account, scratch);
  if (!store || *store == &scratch) co_return std::nullopt;
  auto& list = (*store)->scheduled;
  const auto before = list.size();
  std::erase_if(list, [&](const core::Scheduled& s) { return std::find(ids.begin(), ids.end(), s.id) != ids.end(); });
  co_return list.size() != before;
}

// The entries due at `now`, without those already settled in an earlier round; none while sealed.
core::Task<ScheduledList> due_entries(Core& core, const std::string& account, std::int64_t now,
                                      const std::vector<Uuid>& settled) {
  auto held = co_await core.local_state.lock();
  core::Store scratch;
  auto store = core.account_store(*held, account, scratch);
  if (!store) co_return ScheduledList{};
  auto due = collect_due_scheduled((*store)->scheduled, now);
  std::erase_if(due, [&](const core::Scheduled& s) { return std::find(settled.begin(), settled.end(), s.id) != settled.end(); });
  co_return due;
}

// A refusal that no later round would change: the conversation is gone or no longer ours.
bool refused_for_good(const CommandError& error) { return error.code == "not_found" || error.code == "forbidden"; }

}  // namespace

core::Task<CommandResult<void>> draft_set(Core& core, Uuid id, std::string text) {
  auto requiring = core.require_session();
  auto account = co_await std::move(requiring);
  if (!account) co_return std::unexpected(std::move(account.error()));
  {
    auto held = co_await core.local_state.lock();
    core::Store scratch;
    auto store = core.account_store(*held, *account, scratch);
    if (!store) co_return std::unexpected(std::move(store.error()));
    if (text::is_blank(text)) (*store)->drafts.erase(id);
    else (*store)->drafts[id] = text::truncate_chars(text, kMaxDraftChars);
  }
  auto saving = core.save_local_state(*account);
  co_return co_await std::move(saving);
}

core::Task<CommandResult<ScheduledList>> scheduled_entries(Core& core) {
  auto requiring = core.require_session();
  auto account = co_await std::move(requiring);
  if (!account) co_return std::unexpected(std::move(account.error()));
  auto held = co_await core.local_state.lock();
  core::Store scratch;
  auto store = core.account_store(*held, *account, scratch);
  if (!store) co_return std::unexpected(std::move(store.error()));
  co_return (*store)->scheduled;
}

core::Task<CommandResult<ScheduledList>> schedule_message(Core& core, Uuid id, std::string body, std::int64_t send_at) {
  std::string kept(text::trim(body));
  if (kept.empty() || text::char_count(kept) > kMaxScheduledChars)
    co_return std::unexpected(CommandError::invalid_input(texts::message_invalid));
  const std::int64_t now = core.clock().now_unix();
  if (send_at < now + kMinScheduleAhead || send_at > now + kMaxScheduleAhead)
    co_return std::unexpected(CommandError::invalid_input(texts::schedule_date_invalid));
  auto requiring = core.require_session();
  auto account = co_await std::move(requiring);
  if (!account) co_return std::unexpected(std::move(account.error()));
  {
    auto held = co_await core.local_state.lock();
    core::Store scratch;
    auto store = core.account_store(*held, *account, scratch);
    if (!store) co_return std::unexpected(std::move(store.error()));
    if (!add_scheduled((*store)->scheduled, id, std::move(kept), send_at, [&core] { return core.new_message_id(); }))
      co_return std::unexpected(CommandError::invalid_input(texts::scheduled_limit));
  }
  auto saving = core.save_local_state(*account);
  auto saved = co_await std::move(saving);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  auto clearing = core.clear_draft(id);
  co_await std::move(clearing);
  auto listing = scheduled_entries(core);
  co_return co_await std::move(listing);
}

core::Task<CommandResult<ScheduledList>> scheduled_cancel(Core& core, Uuid id) {
  auto requiring = core.require_session();
  auto account = co_await std::move(requiring);
  if (!account) co_return std::unexpected(std::move(account.error()));
  {
    auto held = co_await core.local_state.lock();
    core::Store scratch;
    auto store = core.account_store(*held, *account, scratch);
    if (!store) co_return std::unexpected(std::move(store.error()));
    std::erase_if((*store)->scheduled, [&](const core::Scheduled& s) { return s.id == id; });
  }
  auto saving = core.save_local_state(*account);
  auto saved = co_await std::move(saving);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  auto listing = scheduled_entries(core);
  co_return co_await std::move(listing);
}

core::Task<void> scheduled_messages_task(AppHandle& app, Core& core) {
  // Entries sent or refused whose removal has not reached the store yet (it was sealed at that
  // moment): they are removed at the next round instead of going out a second time.
  std::vector<Uuid> settled;
  for (;;) {
    auto sleeping = core.timers().sleep_for(kSchedulerPeriod);
    co_await std::move(sleeping);
    auto waiting = core.wait_unlocked();
    co_await std::move(waiting);
    auto requiring = core.require_session();
    auto account = co_await std::move(requiring);
    if (!account) continue;

    if (!settled.empty()) {
      auto removing = remove_scheduled(core, *account, settled);
      auto removed = co_await std::move(removing);
      if (removed) {
        if (*removed) {
          auto saving = core.save_local_state(*account);
          (void)co_await std::move(saving);
        }
        settled.clear();
      }
    }

    auto reading = due_entries(core, *account, core.clock().now_unix(), settled);
    const ScheduledList due = co_await std::move(reading);
    for (const auto& entry : due) {
      auto looking = core.conversation_expiry(*account, entry.conversation);
      core::content::Text text;
      text.id = core.new_message_id();
      text.body = entry.body;
      text.expires_in = co_await std::move(looking);
      auto sending = core.send_content(entry.conversation, std::move(text));
      auto sent = co_await std::move(sending);
      if (!sent && !refused_for_good(sent.error())) continue;
      auto removing = remove_scheduled(core, *account, std::vector<Uuid>{entry.id});
      auto removed = co_await std::move(removing);
      if (!removed) {
        settled.push_back(entry.id);
      } else if (*removed) {
        auto saving = core.save_local_state(*account);
        (void)co_await std::move(saving);  // the next write reports a failing disk
      }
      app.emit("scheduled", json::to_text(entry.conversation));
    }
  }
}

}  // namespace quorvelle::app::extras
