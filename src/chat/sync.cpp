// Inbox synchronisation: the device drains its inbox batch by batch. Each batch is opened,
// applied and written to both sealed files before it is acknowledged, all under the MLS-state
// lock, so that a failure or a stop at any point leaves the batch at the service to come back
// whole, and never an MLS state that moved past messages the store does not hold.
#include <algorithm>

#include "chat/file_cache.hpp"
#include "chat/inbox_apply.hpp"
#include "chat/chat_commands.hpp"
#include "chat/conversation_cache.hpp"
#include "chat/own_devices.hpp"
#include "lib/app_handle.hpp"
#include "lib/core.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/groups/group_changes.hpp"
#include "quorvelle/core/messaging/inbox.hpp"
#include "quorvelle/json/json.hpp"
#include "secure/local_files.hpp"

namespace quorvelle::app::chat {
namespace {

using Cache = std::map<Uuid, core::ConversationInfo>;

core::Task<Cache> cache_copy(Core& core) {
  auto cache = co_await core.conversation_cache.lock();
  co_return *cache;
}

// The group an outcome was opened with, and the conversation the service filed it under.
struct Filing {
  const Bytes* group = nullptr;
  Uuid conversation;
};
Filing filing_of(const core::InboxOutcome& outcome) {
  return std::visit(
      [](const auto& o) -> Filing {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, core::InboxOutcome::System>) return {nullptr, o.conversation_id};
        else return {&o.group_id, o.conversation_id};
      },
      outcome.value);
}

// An outcome stands only when the conversation it was filed under is listed and, for what came
// from an MLS group, that conversation's group is the one that opened it.
bool filed_rightly(const core::InboxOutcome& outcome, const Cache& cache) {
  const Filing f = filing_of(outcome);
  auto it = cache.find(f.conversation);
  if (it == cache.end()) return false;
  return f.group == nullptr || *f.group == it->second.mls_group_id;
}

bool rings_a_request(const core::InboxOutcome& outcome, const Cache& cache) {
  const auto* message = std::get_if<core::InboxOutcome::Message>(&outcome.value);
  if (!message) return false;
  const auto* call = std::get_if<core::content::Call>(&message->envelope.content);
  if (!call || !std::holds_alternative<core::call_action::Ring>(call->action)) return false;
  auto it = cache.find(message->conversation_id);
  return it != cache.end() && it->second.my_state == core::MembershipState::request;
}

void add_results(InboxResults& all, InboxResults&& batch) {
  auto append = [](auto& to, auto& from) { to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end())); };
  append(all.touched, batch.touched);
  append(all.typing, batch.typing);
  append(all.calls, batch.calls);
  append(all.left, batch.left);
  append(all.arrived, batch.arrived);
}

}  // namespace

core::Task<CommandResult<std::vector<Uuid>>> sync_messages(AppHandle& app, Core& core) {
  auto signed_in = co_await core.admit_signed_in();
  if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
  core::ApiClient& api = signed_in->unlocked.api;
  const std::string& account = signed_in->account;

  InboxResults results;
  bool any_outcome = false;
  {
    auto state = co_await core.mls_state.lock();
    if (!*state) co_return std::vector<Uuid>{};
    core::E2eeState& mls = **state;
    // A commit whose answer was lost is settled before anything of its group is opened.
    for (const Bytes& group : mls.unconfirmed_groups()) {
      auto settling = core::settle_unconfirmed_commit(api, mls, group, core.state_writer());
      if (auto settled = co_await std::move(settling); !settled)
        co_return std::unexpected(CommandError::from_client_error(settled.error()));
    }
    for (;;) {
      auto batch = co_await core::fetch_inbox_batch(api);
      if (!batch) co_return std::unexpected(CommandError::from_client_error(batch.error()));
      if (batch->ack_ids.empty()) break;

      auto snapshot = mls.snapshot();
      if (!snapshot) co_return std::unexpected(CommandError::from_client_error(snapshot.error()));
      auto undo = [&](CommandError error) -> CommandResult<std::vector<Uuid>> {
        mls.restore_snapshot(std::move(*snapshot));
        return std::unexpected(std::move(error));
      };

      // A conversation the cache does not know yet is looked up before anything is opened.
      Cache cache = co_await cache_copy(core);
      const bool unknown = std::any_of(batch->items.begin(), batch->items.end(),
                                       [&](const core::InboxItem& i) { return !cache.contains(i.conversation_id); });
      if (unknown || cache.empty()) {
        auto refreshed = co_await refresh_conversations(core);
        if (!refreshed) co_return undo(std::move(refreshed.error()));
        cache = co_await cache_copy(core);
      }
      std::vector<core::InboxOutcome> outcomes;
      for (const auto& item : batch->items) {
        auto opened = mls.open_inbox_item(item);
        if (opened && filed_rightly(*opened, cache)) outcomes.push_back(std::move(*opened));
      }
      // Joins, commits and notices may change roles and members: the cache follows them. So does
      // a ring in a conversation the cache still holds as a request, which another device of the
      // account may have accepted since.
      const bool changes = std::any_of(outcomes.begin(), outcomes.end(), [&](const core::InboxOutcome& o) {
        return !std::holds_alternative<core::InboxOutcome::Message>(o.value) || rings_a_request(o, cache);
      });
      if (changes && !(unknown || cache.empty())) {
        if (auto refreshed = co_await refresh_conversations(core)) cache = co_await cache_copy(core);
      }
      any_outcome = any_outcome || !outcomes.empty();

      // Applied and written before the acknowledgement: the one nesting of locks, MLS then local.
      {
        auto held = co_await core.local_state.lock();
        if (core.secure_store().is_locked()) co_return undo(CommandError::with_code("locked", texts::app_locked));
        core::Store scratch;
        auto store = core.account_store(*held, account, scratch);
        if (!store) co_return undo(std::move(store.error()));
        add_results(results, apply_inbox_results(outcomes, account, cache, **store, core.clock()));
        auto key = load_or_create_state_key(core.secure_store(), core.random());
        if (!key) co_return undo(CommandError::invalid_input(entry_failure_text(key.error())));
        auto saved = (*store)->save(core.data_dir(), account, *key, core.clock(), core.random());
        if (!saved) co_return undo(CommandError::invalid_input(saved.error()));
      }
      auto persisted = core.persist_mls_state(mls);
      if (!persisted) co_return undo(std::move(persisted.error()));
      if (*persisted != Persisted::written) co_return undo(CommandError::with_code("locked", texts::app_locked));

      auto acking = core::acknowledge_inbox(api, batch->ack_ids);
      if (auto acked = co_await std::move(acking); !acked)
        co_return std::unexpected(CommandError::from_client_error(acked.error()));
    }
  }

  auto saving = core.save_local_state(account);
  if (auto saved = co_await std::move(saving); !saved) co_return std::unexpected(std::move(saved.error()));

  // Departed members leave the groups this device administers.
  const Cache cache = co_await cache_copy(core);
  for (const auto& left : results.left) {
    auto it = cache.find(left.conversation_id);
    if (it == cache.end()) continue;
    if (it->second.my_role != core::GroupRole::owner && it->second.my_role != core::GroupRole::admin) continue;
    auto group = co_await conversation_group_id(core, left.conversation_id);
    if (!group) continue;
    auto state = co_await core.mls_state.lock();
    if (!*state) continue;
    auto removing = core::commit_remove_member(api, **state, *group, left.conversation_id, left.account_id,
                                               core.state_writer());
    auto removed = co_await std::move(removing);
    (void)removed;  // the next synchronisation of another admin may do it
  }
  auto checking = add_missing_own_devices(core, account);
  co_await std::move(checking);

  if (any_outcome) {
    std::optional<std::unordered_set<Uuid>> in_use;
    {
      auto held = co_await core.local_state.lock();
      if (!core.secure_store().is_locked()) {
        core::Store scratch;
        if (auto store = core.account_store(*held, account, scratch)) in_use = file_ids_in_use(**store);
      }
    }
    if (in_use) prune_file_cache(core.data_dir(), *in_use);
  }

  if (!results.arrived.empty()) app.emit("arrived", json::to_text(results.arrived));
  for (const auto& call : results.calls) app.emit("call", json::to_text(call));
  for (const auto& typing : results.typing) app.emit("typing", json::to_text(typing));
  std::vector<Uuid> touched = std::move(results.touched);
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  co_return touched;
}

}  // namespace quorvelle::app::chat
