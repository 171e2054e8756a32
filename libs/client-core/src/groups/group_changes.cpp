/*
 * Changes the membership of a conversation's MLS group and keeps the local state and the service
 * in agreement about it. commit_add_members and commit_remove_member supply a lambda that makes
 * the commit, and submit_commit runs the shared steps around it. If the answer to a sent commit is
 * unclear, the epoch the service lists decides; if that cannot be had either, the mark stays and
 * settle_unconfirmed_commit resolves it before the next change. The E2eeState is passed by
 * reference and altered across awaits, so the caller must keep it alive and locked throughout.
 */
#include "quorvelle/core/groups/group_changes.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/api/helpers.hpp"
#include "quorvelle/core/keys/key_requests.hpp"
#include "quorvelle/core/messaging/conversations.hpp"

namespace quorvelle::core {
namespace {

std::string commit_path(const Uuid& conversation) { return "/v1/conversations/" + conversation.to_string() + "/commit"; }

// The epoch the service lists for the conversation of this MLS group.
Task<ClientResult<std::int64_t>> service_epoch(ApiClient& api, const Bytes& group_id) {
  // The whole conversation list is fetched and searched by MLS group id. A group missing from it
  // gives an error and not an epoch of 0, which the callers' comparison would read as a refused
  // commit.
  auto listed = required_reply(
      co_await api.authorized_request<std::vector<ConversationInfo>>(HttpMethod::get, "/v1/conversations"));
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  for (const auto& c : *listed) {
    if (c.mls_group_id == group_id) co_return c.epoch;
  }
  co_return std::unexpected(ClientError::invalid_input(std::string(texts::conversation_not_found)));
}

// The hash the service keeps of the group's delivery token in its current epoch.
std::expected<Bytes, CryptoError> token_hash(const E2eeState& state, const Bytes& group_id) {
  auto token = state.delivery_token(group_id);
  if (!token) return std::unexpected(token.error());
  // A span of fixed extent needs exactly this many bytes; building it over a shorter token would
  // be undefined behaviour.
  if (token->size() != kDeliveryTokenBytes) return std::unexpected(CryptoError::invalid_message());
  return delivery_token_hash(std::span<const std::uint8_t, kDeliveryTokenBytes>(token->data(), kDeliveryTokenBytes));
}

// A removal leaves welcome empty, since nobody joins by it.
struct MadeCommit {
  Bytes commit;
  std::optional<Bytes> welcome;
};
using MakeCommit = std::function<std::expected<MadeCommit, CryptoError>(E2eeState&)>;

// The steps every group change shares, once the change is known to need a commit: settle what
// an earlier answer left open, keep the way back, make and merge the commit, write both forms
// with the mark, send, and settle by the answer.
Task<ClientResult<void>> submit_commit(ApiClient& api, E2eeState& state, Bytes group_id, Uuid conversation,
                                       GroupChange change, std::vector<Uuid> welcome_devices, MakeCommit make,
                                       PersistState persist) {
  // Each task is made as a named value before it is awaited: g++ 12 mishandles temporaries
  // that live across a co_await inside one expression.
  auto settling = settle_unconfirmed_commit(api, state, group_id, persist);
  // This has to come first. While a mark is open the local group may be in the wrong epoch, and
  // the mark written below would replace the open one.
  if (auto settled = co_await std::move(settling); !settled) co_return std::unexpected(std::move(settled.error()));
  // Read before the commit is made, because merging moves the group on: made in epoch 7, the
  // commit is sent with epoch 7 although the local group is then in 8.
  auto epoch = state.epoch(group_id);
  if (!epoch) co_return std::unexpected(ClientError::from_crypto(epoch.error()));
  auto before = state.group_record(group_id);
  if (!before) co_return std::unexpected(ClientError::from_crypto(before.error()));
  auto snapshot = state.snapshot();
  if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
  // The snapshot is moved away, so this works once; each path below runs it at most once. The
  // before and merged records are separate copies and survive the restore.
  auto back = [&] { state.restore_snapshot(std::move(*snapshot)); };

  auto made = make(state);
  if (!made) {
    back();
    co_return std::unexpected(ClientError::from_crypto(made.error()));
  }
  // Taken after the merge, so it is the hash for the new epoch, the one the members will be in
  // once the commit is accepted.
  auto hash = token_hash(state, group_id);
  if (!hash) {
    back();
    co_return std::unexpected(ClientError::from_crypto(hash.error()));
  }
  auto merged = state.group_record(group_id);
  if (!merged) {
    back();
    co_return std::unexpected(ClientError::from_crypto(merged.error()));
  }
  // From here the saved state can hold both forms, so even after a restart the commit can be
  // settled either way.
  if (auto marked = state.mark_unconfirmed(group_id, before->view(), merged->view()); !marked) {
    back();
    co_return std::unexpected(ClientError::from_crypto(marked.error()));
  }
  // Nothing goes out that the state file does not know of.
  if (auto written = persist(state); !written) {
    back();
    co_return std::unexpected(std::move(written.error()));
  }

  GroupCommit body;
  body.change = std::move(change);
  body.epoch = static_cast<std::int64_t>(*epoch);
  body.commit = std::move(made->commit);
  body.welcome = std::move(made->welcome);
  body.welcome_devices = std::move(welcome_devices);
  body.delivery_token_hash = std::move(*hash);
  auto posted = co_await post_group_commit(api, body, conversation);

  auto outcome = commit_outcome(posted);
  if (outcome == CommitOutcome::unknown) {
    // Still under the MLS-state lock, the listed epoch tells what became of it.
    auto listed = co_await service_epoch(api, group_id);
    if (!listed) {
      // Back to the form from before, the mark kept with both forms: the next operation on this
      // group settles it first.
      back();
      if (auto remarked = state.mark_unconfirmed(group_id, before->view(), merged->view()); !remarked)
        co_return std::unexpected(ClientError::from_crypto(remarked.error()));
      if (auto written = persist(state); !written) co_return std::unexpected(std::move(written.error()));
      co_return std::unexpected(std::move(posted.error()));
    }
    // A commit made in epoch 7 takes the group to 8. If the service lists 8 the commit counts as
    // accepted; if it still lists 7 it was not taken.
    outcome = *listed > body.epoch ? CommitOutcome::accepted : CommitOutcome::refused;
  }
  if (outcome == CommitOutcome::accepted) {
    // This is also reached when the post failed but the listed epoch showed the commit was taken;
    // the caller then gets success.
    if (auto settled = state.settle_commit(group_id, true); !settled)
      co_return std::unexpected(ClientError::from_crypto(settled.error()));
    if (auto written = persist(state); !written) co_return std::unexpected(std::move(written.error()));
    co_return ClientResult<void>();
  }
  // The snapshot is older than the mark, so restoring it removes the mark as well, and the save
  // then replaces the marked state on disk.
  back();
  if (auto written = persist(state); !written) co_return std::unexpected(std::move(written.error()));
  // posted holds an error on this path, because commit_outcome reports a successful post as
  // accepted.
  co_return std::unexpected(std::move(posted.error()));
}

}  // namespace

// Answers whether the service can have applied the commit. A 503, a broken connection or an
// unreadable reply leaves that open, while a status such as 409 or an error of kind unauthorized
// or invalid_input counts as refused. Calling an open case refused would roll back a commit the
// other members may already follow.
CommitOutcome commit_outcome(const ClientResult<void>& posted) {
  if (posted) return CommitOutcome::accepted;
  const ClientError& e = posted.error();
  switch (e.kind()) {
    case ClientError::Kind::server: return e.status() >= 500 ? CommitOutcome::unknown : CommitOutcome::refused;
    case ClientError::Kind::network:
    case ClientError::Kind::protocol: return CommitOutcome::unknown;
    case ClientError::Kind::unauthorized:
    case ClientError::Kind::invalid_input: return CommitOutcome::refused;
  }
  return CommitOutcome::unknown;
}

// Only success or failure is passed on. The commit and the id are taken by reference, so the
// caller must keep both alive until the task is done, as submit_commit does by awaiting it at
// once.
Task<ClientResult<void>> post_group_commit(ApiClient& api, const GroupCommit& commit, const Uuid& conversation) {
  const std::string path = commit_path(conversation);
  auto posted = co_await api.authorized_request<IgnoredBody>(HttpMethod::post, path, commit);
  if (!posted) co_return std::unexpected(std::move(posted.error()));
  co_return ClientResult<void>();
}

// Accounts are claimed one after another and the first failure ends the call. An account without
// packages cannot be added, so it fails the whole call with a text naming it. One account may
// contribute several packages, each with its own device id.
Task<ClientResult<std::vector<ClaimedKeyPackage>>> claim_member_key_packages(ApiClient& api,
                                                                             std::vector<std::string> account_ids) {
  std::vector<ClaimedKeyPackage> out;
  for (const auto& account : account_ids) {
    auto claimed = co_await claim_key_packages(api, account);
    if (!claimed) co_return std::unexpected(std::move(claimed.error()));
    if (claimed->key_packages.empty()) {
      co_return std::unexpected(ClientError::invalid_input(std::string(texts::account_not_ready_before) + account +
                                                           std::string(texts::account_not_ready_after)));
    }
    for (auto& kp : claimed->key_packages) out.push_back(std::move(kp));
  }
  co_return out;
}

Task<ClientResult<void>> commit_add_members(ApiClient& api, E2eeState& state, Bytes group_id, Uuid conversation,
                                            GroupChange change, std::vector<ClaimedKeyPackage> packages,
                                            PersistState persist) {
  std::vector<Bytes> key_packages;
  std::vector<Uuid> devices;
  // The two lists are filled in step, so welcome_devices has the order of the packages in the
  // commit.
  for (auto& kp : packages) {
    key_packages.push_back(std::move(kp.key_package));
    devices.push_back(kp.device_id);
  }
  // The lambda refers to locals of this coroutine, whose frame lasts until submit_commit has been
  // awaited. group_id is passed on as a copy because the lambda still reads it.
  MakeCommit make = [&](E2eeState& s) -> std::expected<MadeCommit, CryptoError> {
    auto added = s.add_members(group_id, key_packages);
    if (!added) return std::unexpected(added.error());
    return MadeCommit{std::move(added->commit), std::move(added->welcome)};
  };
  auto submitting = submit_commit(api, state, group_id, conversation, std::move(change), std::move(devices),
                                  std::move(make), std::move(persist));
  co_return co_await std::move(submitting);
}

Task<ClientResult<void>> commit_remove_member(ApiClient& api, E2eeState& state, Bytes group_id, Uuid conversation,
                                              std::string account_id, PersistState persist) {
  // Settled here as well as in submit_commit, since the member list read next depends on which
  // form of the group is right. The second settling then finds no mark and makes no request.
  auto settling = settle_unconfirmed_commit(api, state, group_id, persist);
  if (auto settled = co_await std::move(settling); !settled) co_return std::unexpected(std::move(settled.error()));
  auto members = state.group_members(group_id);
  if (!members) co_return std::unexpected(ClientError::from_crypto(members.error()));
  std::vector<MemberIdentity> leaving;
  std::copy_if(members->begin(), members->end(), std::back_inserter(leaving),
               [&](const MemberIdentity& m) { return m.account_id == account_id; });
  // An account that is not in the group counts as already removed, so a repeated call succeeds
  // without sending a commit.
  if (leaving.empty()) co_return ClientResult<void>();
  MakeCommit make = [&](E2eeState& s) -> std::expected<MadeCommit, CryptoError> {
    auto commit = s.remove_members(group_id, leaving);
    if (!commit) return std::unexpected(commit.error());
    return MadeCommit{std::move(*commit), std::nullopt};
  };
  auto submitting = submit_commit(api, state, group_id, conversation, group_change::RemoveMember{account_id}, {},
                                  std::move(make), std::move(persist));
  co_return co_await std::move(submitting);
}

// Without a mark this returns at once and makes no request. If the epoch cannot be fetched the
// mark stays for a later try; otherwise the chosen form is saved together with the removal of the
// mark.
Task<ClientResult<void>> settle_unconfirmed_commit(ApiClient& api, E2eeState& state, Bytes group_id,
                                                   PersistState persist) {
  auto made_in = state.unconfirmed_epoch(group_id);
  if (!made_in) co_return ClientResult<void>();
  auto listed = co_await service_epoch(api, group_id);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  if (auto settled = state.settle_commit(group_id, *listed > static_cast<std::int64_t>(*made_in)); !settled)
    co_return std::unexpected(ClientError::from_crypto(settled.error()));
  co_return persist(state);
}

// Works on the local state alone and sends nothing. The commit from add_members is not passed on:
// this device is the only member so far and has merged it, and the others enter through the
// welcome.
ClientResult<NewGroup> create_group_with(E2eeState& state, std::vector<ClaimedKeyPackage> packages) {
  auto group = state.create_group();
  if (!group) return std::unexpected(ClientError::from_crypto(group.error()));
  NewGroup out;
  std::vector<Bytes> key_packages;
  key_packages.reserve(packages.size());
  out.welcome_devices.reserve(packages.size());
  for (auto& kp : packages) {
    key_packages.push_back(std::move(kp.key_package));
    out.welcome_devices.push_back(kp.device_id);
  }
  auto added = state.add_members(*group, key_packages);
  if (!added) return std::unexpected(ClientError::from_crypto(added.error()));
  // Read after add_members, so the token belongs to the epoch in which the invited devices join.
  auto token = state.delivery_token(*group);
  if (!token) return std::unexpected(ClientError::from_crypto(token.error()));
  out.delivery_token_hash =
      delivery_token_hash(std::span<const std::uint8_t, kDeliveryTokenBytes>(token->data(), kDeliveryTokenBytes));
  out.welcome = std::move(added->welcome);
  out.group_id = std::move(*group);
  return out;
}

}  // namespace quorvelle::core
