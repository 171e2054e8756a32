#pragma once
// Changing who belongs to a group. The local group moves to the next epoch first, then the
// commit goes to the service; the service's answer decides whether the group stays there or goes
// back. Until the answer is known, the state file holds the group's forms from before and after
// the commit with a mark (`E2eeState::mark_unconfirmed`), so that neither a lost answer nor a
// crash can leave this device in an epoch the service did not register.
//
// The caller holds the MLS-state lock for the whole of each operation below (they send requests
// while holding it) and passes the function that writes the state to its file.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/api/api_client.hpp"
#include "quorvelle/core/groups/e2ee_state.hpp"
#include "quorvelle/core/messaging/requests.hpp"
#include "quorvelle/core/records/devices.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::core {

// Writes the whole MLS state to its file. A state that cannot be written (the app was locked,
// the disk refused) is the failure: a commit is never sent while the file could not take it.
using PersistState = std::function<ClientResult<void>(const E2eeState&)>;

// What the service's answer to a commit says: a 2xx accepted it, whatever its body; another
// status below 500 refused it; no answer, a time-out, a 5xx or an unreadable answer leave it
// unknown.
enum class CommitOutcome { accepted, refused, unknown };
[[nodiscard]] CommitOutcome commit_outcome(const ClientResult<void>& posted);

// A new group with the claimed devices in it, and what its registration with the service
// carries: the group, its delivery token's hash, the welcome, and the devices to welcome in the
// packages' order.
struct NewGroup {
  Bytes group_id;
  Bytes delivery_token_hash;
  Bytes welcome;
  std::vector<Uuid> welcome_devices;
};
[[nodiscard]] ClientResult<NewGroup> create_group_with(E2eeState& state, std::vector<ClaimedKeyPackage> packages);

// POST /v1/conversations/{conversation}/commit with the session's bearer token, refreshed once
// and repeated once on 401. Any 2xx is success.
[[nodiscard]] Task<ClientResult<void>> post_group_commit(ApiClient& api, const GroupCommit& commit,
                                                         const Uuid& conversation);

// One key package per verified device of each account, in the accounts' order; an account
// without any is "Le compte {} n'a pas encore d'appareil prêt pour le chiffrement.", and ends
// the claims. An empty list asks nothing.
[[nodiscard]] Task<ClientResult<std::vector<ClaimedKeyPackage>>> claim_member_key_packages(
    ApiClient& api, std::vector<std::string> account_ids);

// Adds the claimed devices to the group in one commit reported as `change` ("add_members" or
// "add_my_devices"), with the welcome for them. A refusal puts the group back as it was.
[[nodiscard]] Task<ClientResult<void>> commit_add_members(ApiClient& api, E2eeState& state, Bytes group_id,
                                                          Uuid conversation, GroupChange change,
                                                          std::vector<ClaimedKeyPackage> packages,
                                                          PersistState persist);

// Removes every device of the account from the group in one commit; nothing to do without any.
[[nodiscard]] Task<ClientResult<void>> commit_remove_member(ApiClient& api, E2eeState& state, Bytes group_id,
                                                            Uuid conversation, std::string account_id,
                                                            PersistState persist);

// Settles the group's unconfirmed commit, if it has one, by the epoch the service lists for it:
// unchanged means refused (the group takes its form from before), higher means accepted (its
// merged form); the state is written at once. Every operation on a group runs this first, also
// after a restart. The listing failing is the error, and the mark stays.
[[nodiscard]] Task<ClientResult<void>> settle_unconfirmed_commit(ApiClient& api, E2eeState& state, Bytes group_id,
                                                                 PersistState persist);

}  // namespace quorvelle::core
