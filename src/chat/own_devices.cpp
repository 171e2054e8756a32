#include "chat/own_devices.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "lib/core.hpp"
#include "quorvelle/core/groups/group_changes.hpp"
#include "quorvelle/core/keys/key_requests.hpp"

namespace quorvelle::app {
namespace {

// The device identifiers of `account` among the group's members; empty when the group is not
// held here.
std::vector<std::string> own_devices_in_group(const core::E2eeState& state, const Bytes& group_id,
                                              const std::string& account) {
  std::vector<std::string> out;
  auto members = state.group_members(group_id);
  if (!members) return out;
  for (const auto& m : *members)
    if (m.account_id == account) out.push_back(m.device_id);
  return out;
}

bool all_in(const std::vector<std::string>& wanted, const std::vector<std::string>& present) {
  return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& d) {
    return std::find(present.begin(), present.end(), d) != present.end();
  });
}

std::vector<std::string> device_ids(const core::VerifiedDirectory& directory) {
  std::vector<std::string> out;
  for (const auto& d : directory.devices) out.push_back(d.device_id);
  return out;
}

// Repairs one conversation under the held MLS-state lock; every failure ends it silently.
core::Task<void> repair(Core& core, core::ApiClient& api, core::E2eeState& state, const core::ConversationInfo& c,
                        const std::string& account) {
  if (!co_await api.session_tokens()) co_return;
  if (!state.has_group(c.mls_group_id)) co_return;
  const auto present = own_devices_in_group(state, c.mls_group_id, account);
  auto directory = co_await core::fetch_account_directory(api, account);
  if (!directory) co_return;
  std::vector<std::string> missing;
  for (const auto& d : device_ids(*directory))
    if (std::find(present.begin(), present.end(), d) == present.end()) missing.push_back(d);
  if (missing.empty()) co_return;
  auto claimed = co_await core::claim_key_packages(api, account);
  if (!claimed) co_return;
  std::vector<core::ClaimedKeyPackage> kept;
  for (auto& kp : claimed->key_packages) {
    if (std::find(missing.begin(), missing.end(), kp.device_id.to_string()) != missing.end())
      kept.push_back(std::move(kp));
  }
  if (kept.empty()) co_return;
  // Named before it is awaited: g++ 12 mishandles temporaries across a co_await.
  auto committing = core::commit_add_members(api, state, c.mls_group_id, c.id, core::group_change::AddMyDevices{},
                                             std::move(kept), core.state_writer());
  auto committed = co_await std::move(committing);
  (void)committed;  // a refusal was undone inside; nothing reaches the interface
}

}  // namespace

core::Task<void> add_missing_own_devices(Core& core, std::string account_id) {
  const std::int64_t now = std::max<std::int64_t>(core.clock().now_unix(), 0);
  // Moved ahead before any work, whatever comes of it; a later synchronisation finds the new time.
  std::int64_t due = core.next_device_check.load();
  do {
    if (due > now) co_return;
  } while (!core.next_device_check.compare_exchange_weak(due, now + kOwnDeviceCheckSeconds));

  auto admitted = core.unlocked_api();
  if (!admitted) co_return;
  core::ApiClient& api = admitted->api;
  if (!co_await api.session_tokens()) co_return;
  auto directory = co_await core::fetch_account_directory(api, account_id);
  if (!directory) co_return;
  const auto own = device_ids(*directory);

  std::map<Uuid, core::ConversationInfo> conversations;
  {
    auto cache = co_await core.conversation_cache.lock();
    conversations = *cache;
  }
  for (const auto& [id, c] : conversations) {
    auto state = co_await core.mls_state.lock();
    if (!*state) co_return;
    if (all_in(own, own_devices_in_group(**state, c.mls_group_id, account_id))) continue;
    co_await repair(core, api, **state, c, account_id);
  }
  auto saving = core.save_local_state(account_id);
  auto saved = co_await std::move(saving);
  (void)saved;  // reported by the next save that a command makes
}

}  // namespace quorvelle::app
