// `personal_get` and `personal_change`, and their routes on the command bridge.
#include <utility>

#include "lib/bridge.hpp"
#include "lib/core.hpp"
#include "personal/personal.hpp"

namespace quorvelle::app {

namespace {

// The account's data as the reply gives it (the empty record while the store is sealed).
core::Task<CommandResult<core::PersonalReply>> reply_of(Core& core, const std::string& account) {
  auto held = co_await core.local_state.lock();
  // `store` may point into `scratch`, so `scratch` has to live until the data is copied into the
  // reply.
  core::Store scratch;
  auto store = core.account_store(*held, account, scratch);
  if (!store) co_return std::unexpected(std::move(store.error()));
  core::PersonalReply reply;
  reply.personal = (*store)->personal.data;
  co_return reply;
}

}  // namespace

core::Task<CommandResult<core::PersonalReply>> personal_get(Core& core) {
  auto requiring = core.require_session();
  auto account = co_await std::move(requiring);
  if (!account) co_return std::unexpected(std::move(account.error()));
  // The local data is the answer whatever the synchronisation met.
  auto syncing = sync_on_read(core, *account);
  auto synced = co_await std::move(syncing);
  (void)synced;
  auto replying = reply_of(core, *account);
  co_return co_await std::move(replying);
}

// Applies the change locally, synchronises, saves, then replies. A change refused on the local
// record ends the command before anything is modified or sent.
core::Task<CommandResult<core::PersonalReply>> personal_change(Core& core, core::Change change) {
  auto requiring = core.require_session();
  auto account = co_await std::move(requiring);
  if (!account) co_return std::unexpected(std::move(account.error()));
  bool was_dirty = false;
  {
    auto held = co_await core.local_state.lock();
    core::Store scratch;
    auto store = core.account_store(*held, *account, scratch);
    if (!store) co_return std::unexpected(std::move(store.error()));
    core::PersonalState& state = (*store)->personal;
    auto applied = Personal::apply(state.data, change, core.clock().now_unix(), core.random());
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    // Tells sync_after_change how to settle a conflict: with earlier unpushed data the local copy
    // wins, otherwise the service's copy is taken and the change applied to it again.
    was_dirty = state.dirty;
    state.data = std::move(*applied);
  }
  // Runs after the block has given up the lock, since the push takes that same lock itself. The
  // change goes along because a conflict may require applying it again.
  auto syncing = sync_after_change(core, *account, std::move(change), was_dirty);
  auto synced = co_await std::move(syncing);
  // A push that merely failed does not come here as an error: the copy is marked dirty and the
  // command goes on to save it.
  if (!synced) co_return std::unexpected(std::move(synced.error()));
  auto saving = core.save_local_state(*account);
  auto saved = co_await std::move(saving);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  // Read again under a new lock, not kept from the first step: after a conflict the record can
  // also hold changes from other devices.
  auto replying = reply_of(core, *account);
  co_return co_await std::move(replying);
}

void route_personal_commands(Bridge& bridge) {
  bridge.route("personal_get", command_body([](Call& c) { return personal_get(c.core()); }));
  // The argument's name and type appear both in the body and in the reader table; change them
  // together.
  bridge.route("personal_change", command_body([](Call& c) {
                 return personal_change(c.core(), c.record<core::Change>("change"));
               }),
               {{"change", &read_record_arg<core::Change>}});
}

}  // namespace quorvelle::app
