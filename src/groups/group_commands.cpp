// Creating a group conversation and changing its membership and roles.
#include <algorithm>

#include "chat/conversation_cache.hpp"
#include "groups/group_commands.hpp"
#include "lib/core.hpp"
#include "lib/helpers.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/api/helpers.hpp"
#include "quorvelle/core/groups/group_changes.hpp"
#include "quorvelle/core/keys/key_requests.hpp"
#include "quorvelle/core/messaging/checks.hpp"
#include "quorvelle/core/messaging/requests.hpp"
#include "quorvelle/core/records/community_requests.hpp"

namespace quorvelle::app::groups {
namespace {

using core::ClientError;

// Client core errors reach the page only through this conversion; errors from Core's own methods
// are already CommandError and are moved on as they are.
CommandError from(const ClientError& e) { return CommandError::from_client_error(e); }

// A group counts its creator: 2 to 1,000 members.
constexpr std::size_t kMaxOtherMembers = 999;

// The action is appended without escaping, so it has to be a plain path segment; the callers pass
// the literals "role" and "leave".
std::string conversation_path(const Uuid& id, std::string_view action) {
  return "/v1/conversations/" + id.to_string() + "/" + std::string(action);
}

// Under the MLS-state lock, held from the claims to the service's answer: the claims, the group
// with everyone in it, its state written, then the registration. Errors as the client core's.
core::Task<core::ClientResult<Uuid>> create_and_register(Core& core, core::ApiClient& api,
                                                         const std::vector<std::string>& resolved) {
  // The guard may hold no state, so `*held` is tested before `**held` is taken. `state` refers to
  // what the guard protects and is valid only while `held` lives, here until the coroutine
  // returns.
  auto held = co_await core.mls_state.lock();
  if (!*held) co_return std::unexpected(ClientError::invalid_input(std::string(texts::encryption_not_ready)));
  core::E2eeState& state = **held;
  auto session = co_await api.session_tokens();
  if (!session) co_return std::unexpected(ClientError::unauthorized());
  const std::string me = session->account_id;
  const Uuid my_device = session->device_id;
  // What session_tokens gave is released once the two identifiers are copied, instead of being
  // kept over the requests that follow.
  session.reset();

  // Passing `me` leaves this account out of the list, where add_members passes an empty name to
  // keep it. The sort is needed because std::unique drops equal neighbours only.
  auto others = normalize_member_names(resolved, me);
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  // Counted after this account and the duplicates are gone: naming only oneself leaves 0 and is
  // refused, and so are 1,000 distinct others, who would make 1,001 with the creator.
  if (others.empty() || others.size() > kMaxOtherMembers)
    co_return std::unexpected(ClientError::invalid_input(std::string(texts::group_size_invalid)));

  auto claiming = core::claim_member_key_packages(api, others);
  auto packages = co_await std::move(claiming);
  if (!packages) co_return std::unexpected(std::move(packages.error()));
  // `others` lacks this account, so its packages are claimed on their own. The one for this device
  // is skipped: the device is in the group as its creator, and only the account's further devices
  // have to be invited.
  auto claiming_mine = core::claim_key_packages(api, me);
  auto mine = co_await std::move(claiming_mine);
  if (!mine) co_return std::unexpected(std::move(mine.error()));
  for (auto& kp : mine->key_packages)
    if (kp.device_id != my_device) packages->push_back(std::move(kp));

  auto made = core::create_group_with(state, std::move(*packages));
  if (!made) co_return std::unexpected(std::move(made.error()));
  core::CreateGroupRequest body;
  // `others` and the parts of `made` are moved into the request, so neither may be read after this
  // block. The request holds no group name; create_group sends that later, encrypted.
  body.member_account_ids = std::move(others);
  body.mls_group_id = std::move(made->group_id);
  body.delivery_token_hash = std::move(made->delivery_token_hash);
  body.welcome = std::move(made->welcome);
  body.welcome_devices = std::move(made->welcome_devices);
  // The group is on disk before the service can hand out its welcome: a stop or a failure after
  // the registration cannot leave this device without a group the service holds.
  if (auto written = core.state_writer()(state); !written) co_return std::unexpected(std::move(written.error()));
  auto registering = api.authorized_request<core::ConversationCreated>(core::HttpMethod::post, "/v1/groups", body);
  auto created = core::required_reply(co_await std::move(registering));
  if (!created) co_return std::unexpected(std::move(created.error()));
  co_return created->conversation_id;
}

}  // namespace

// The name is checked before any request, so a bad one claims no key packages. Nothing after
// create_and_register undoes it: an error from the refresh or from sending the name is returned
// with the group already registered.
core::Task<CommandResult<Uuid>> create_group(Core& core, std::string name, std::vector<std::string> members) {
  const std::string trimmed(text::trim(name));
  // Trimmed first, then counted in characters and not bytes: a name of white space alone counts 0
  // and is refused, and accented letters do not use up the limit faster.
  const std::size_t chars = text::char_count(trimmed);
  if (chars == 0 || chars > core::limits::group_name_chars)
    co_return std::unexpected(CommandError::invalid_input(texts::group_name_invalid));
  auto resolving = core.resolve_member_ids(std::move(members));
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));

  // `admitted` has to outlive the task below, which keeps a reference to its api across every
  // wait.
  auto admitted = core.unlocked_api();
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));
  auto creating = create_and_register(core, admitted->api, *resolved);
  auto created = co_await std::move(creating);
  if (!created) co_return std::unexpected(from(created.error()));

  if (auto refreshed = co_await refresh_conversations(core); !refreshed)
    co_return std::unexpected(std::move(refreshed.error()));
  // Description and image start unset; only the trimmed name is sent.
  auto informing = send_group_info(core, *created, core::GroupMeta{trimmed, std::nullopt, std::nullopt});
  if (auto informed = co_await std::move(informing); !informed) co_return std::unexpected(std::move(informed.error()));
  auto sharing = core.share_my_profile(*created);
  auto shared = co_await std::move(sharing);
  (void)shared;  // the group stands without the images
  co_return *created;
}

// The change has two stages: the commit under the MLS-state lock, then, with that lock released,
// the refresh and a new sending of the group's information. An error from the second stage does
// not mean that the members were not added.
core::Task<CommandResult<void>> add_members(Core& core, Uuid id, std::vector<std::string> members) {
  auto resolving = core.resolve_member_ids(std::move(members));
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  // resolve_member_ids skips entries that are blank or hold only "@", so a list such as ["@", " "]
  // is not empty when it comes in but is empty here.
  if (resolved->empty()) co_return std::unexpected(CommandError::invalid_input(texts::group_no_member_named));
  // Held until the reply, so that locking the app waits for the whole change.
  auto admitted = core.unlocked_api();
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));
  {
    // This block bounds the MLS-state lock: `held` ends with it, before the refresh and the
    // sending, while `admitted` was declared outside and lasts to the end of the function.
    core::ApiClient& api = admitted->api;
    auto group = co_await conversation_group_id(core, id);
    if (!group) co_return std::unexpected(std::move(group.error()));
    auto held = co_await core.mls_state.lock();
    if (!*held) co_return std::unexpected(CommandError::invalid_input(texts::encryption_not_ready));
    // Compared with the service's identifiers as typed in lower case; this account is kept.
    auto accounts = normalize_member_names(*resolved, "");
    auto claiming = core::claim_member_key_packages(api, accounts);
    auto packages = co_await std::move(claiming);
    if (!packages) co_return std::unexpected(from(packages.error()));
    // `accounts` is moved into the change here, so the claim that reads it has to come first. The
    // state writer is handed to the commit, whereas create_and_register calls it itself.
    auto committing = core::commit_add_members(api, **held, *group, id,
                                               core::GroupChange{core::group_change::AddMembers{std::move(accounts)}},
                                               std::move(*packages), core.state_writer());
    if (auto committed = co_await std::move(committing); !committed) co_return std::unexpected(from(committed.error()));
  }
  if (auto refreshed = co_await refresh_conversations(core); !refreshed)
    co_return std::unexpected(std::move(refreshed.error()));
  // Members who have just joined cannot decrypt what was sent before they came, so the information
  // is sent to the group again for them.
  auto reading = core.group_meta(id);
  auto meta = co_await std::move(reading);
  if (!meta) co_return std::unexpected(std::move(meta.error()));
  // An empty name means that there is nothing known to send. This also covers the sealed store,
  // whose flag group_meta drops: sending its default information would replace the real name for
  // everyone.
  if (meta->name.empty()) co_return CommandResult<void>();
  auto informing = send_group_info(core, id, std::move(*meta));
  co_return co_await std::move(informing);
}

// Both the admission and the MLS-state lock end with the first block, before the local save and
// the refresh. Unlike after add_members, no group information is sent.
core::Task<CommandResult<void>> remove_member(Core& core, Uuid id, std::string account_id) {
  {
    auto admitted = core.unlocked_api();
    if (!admitted) co_return std::unexpected(std::move(admitted.error()));
    auto group = co_await conversation_group_id(core, id);
    if (!group) co_return std::unexpected(std::move(group.error()));
    auto held = co_await core.mls_state.lock();
    if (!*held) co_return std::unexpected(CommandError::invalid_input(texts::encryption_not_ready));
    auto removing = core::commit_remove_member(admitted->api, **held, *group, id, account_id, core.state_writer());
    if (auto removed = co_await std::move(removing); !removed) co_return std::unexpected(from(removed.error()));
  }
  // The removal is committed by now: an error from here on tells of the session, the local save or
  // the refresh, not of the removal.
  auto account = co_await core.require_session();
  if (!account) co_return std::unexpected(std::move(account.error()));
  auto saving = core.save_local_state(*account);
  if (auto saved = co_await std::move(saving); !saved) co_return std::unexpected(std::move(saved.error()));
  if (auto refreshed = co_await refresh_conversations(core); !refreshed)
    co_return std::unexpected(std::move(refreshed.error()));
  co_return CommandResult<void>();
}

// A role is changed by a request to the service alone: there is no MLS commit, so the MLS-state
// lock is not taken. The refresh then brings the local list in line with the service.
core::Task<CommandResult<void>> set_role(Core& core, Uuid id, std::string account_id, core::GroupRole role) {
  {
    auto admitted = core.unlocked_api();
    if (!admitted) co_return std::unexpected(std::move(admitted.error()));
    // `body` and `path` are named variables of this block, so they live until the awaited reply
    // has come, even if the request only refers to them.
    const core::SetRoleRequest body{std::move(account_id), role};
    const std::string path = conversation_path(id, "role");
    auto changing = admitted->api.authorized_request<core::IgnoredBody>(core::HttpMethod::put, path, body);
    auto changed = co_await std::move(changing);
    if (!changed) co_return std::unexpected(from(changed.error()));
  }
  if (auto refreshed = co_await refresh_conversations(core); !refreshed)
    co_return std::unexpected(std::move(refreshed.error()));
  co_return CommandResult<void>();
}

// The service is told first. If it refuses, the function returns before anything local is touched,
// so the history, the draft and the scheduled messages are still there for another try.
core::Task<CommandResult<void>> leave(Core& core, Uuid id) {
  {
    auto admitted = core.unlocked_api();
    if (!admitted) co_return std::unexpected(std::move(admitted.error()));
    const std::string path = conversation_path(id, "leave");
    auto leaving = admitted->api.authorized_request<core::IgnoredBody>(core::HttpMethod::post, path);
    auto left = co_await std::move(leaving);
    if (!left) co_return std::unexpected(from(left.error()));
  }
  auto account = co_await core.require_session();
  if (!account) co_return std::unexpected(std::move(account.error()));
  {
    // The local-state lock covers only the changes in memory and is released at the end of this
    // block, before save_local_state is called. `scratch` has to live as long as `store`, which
    // may point to it instead of the account's own store.
    auto held = co_await core.local_state.lock();
    core::Store scratch;
    auto store = core.account_store(*held, *account, scratch);
    if (!store) co_return std::unexpected(std::move(store.error()));
    // The history goes, and with it what was still to be sent there: the draft and the
    // scheduled messages (the device stays in the MLS group until a member commits its removal,
    // so they would still reach the others).
    (*store)->conversations.erase(id);
    (*store)->drafts.erase(id);
    // Conversations and drafts are keyed by the conversation, but scheduled messages only name
    // theirs and several can name the same one, so the whole collection is filtered.
    std::erase_if((*store)->scheduled, [&](const core::Scheduled& s) { return s.conversation == id; });
  }
  // The erasures above were made in memory; without this save they would not be kept on disk.
  auto saving = core.save_local_state(*account);
  if (auto saved = co_await std::move(saving); !saved) co_return std::unexpected(std::move(saved.error()));
  if (auto refreshed = co_await refresh_conversations(core); !refreshed)
    co_return std::unexpected(std::move(refreshed.error()));
  co_return CommandResult<void>();
}

}  // namespace quorvelle::app::groups
