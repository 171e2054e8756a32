/*
 * Holds one device's MLS groups, signing key and key store, and turns incoming bytes into joined
 * groups, opened messages and membership changes. Live groups sit in groups_ and their saved forms
 * in key_store_; methods that advance a group call keep so that the two agree. Inbox items enter
 * through open_inbox_item, which routes them by kind. Own commits are merged at once, so a caller
 * who may have to undo one takes a snapshot, or marks both forms with mark_unconfirmed and later
 * calls settle_commit. Random and Clock are held by pointer and must outlive the state.
 */
#include "quorvelle/core/groups/e2ee_state.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/crypto/random.hpp"
#include "quorvelle/mls/codec.hpp"

namespace quorvelle::core {
namespace {

CryptoError refused(const mls::Error& error) { return CryptoError::refused(error.message); }
CryptoError refused(std::string_view text) { return CryptoError::refused(std::string(text)); }

// This is the lower-case base32 alphabet, so capitals and the digits 0, 1, 8 and 9 are turned
// down.
bool is_account_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'); }

// A clock set before 1970 reads as 0 instead of wrapping: -1 cast directly would become
// 18446744073709551615, a time in the far future.
std::uint64_t unix_now(const Clock& clock) {
  std::int64_t now = clock.now_unix();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

Bytes copy(ByteView bytes) { return Bytes(bytes.begin(), bytes.end()); }

// Members whose credential does not parse are left out, so the result can be shorter than the
// member list and its positions are not leaf indices.
std::vector<MemberIdentity> identities_of(const std::vector<mls::Member>& members) {
  std::vector<MemberIdentity> out;
  for (const auto& m : members) {
    if (auto id = credential_identity(m.credential, m.signature_key)) out.push_back(std::move(*id));
  }
  return out;
}

}  // namespace

// Creating and joining both use this configuration, so a group runs under the same settings
// whichever way it came into the state.
mls::GroupConfig client_group_config() {
  mls::GroupConfig config;
  config.padding_block = 256;
  config.ratchet.out_of_order_tolerance = 5;
  config.ratchet.maximum_forward_distance = 1000;
  // This flag and the next belong together: peers with this configuration do not accept public
  // handshakes, so sending unencrypted ones would leave them unable to follow the group.
  config.encrypt_handshake = true;
  config.accept_public_handshake = false;
  config.ratchet_tree_extension = true;
  config.resumption_psks_kept = 0;
  return config;
}

// Reads an identity of the form account:device. The signature key is copied, so the result does
// not depend on the lifetime of the credential or the view.
std::expected<MemberIdentity, CryptoError> credential_identity(const mls::Credential& credential,
                                                               ByteView signature_key) {
  auto unexpected = std::unexpected(CryptoError::unexpected_identity());
  if (credential.credential_type != mls::CredentialType::basic) return unexpected;
  std::string_view identity = as_text(credential.identity);
  if (!text::is_valid_utf8(identity)) return unexpected;
  // One test fixes the length of the account part and also catches a missing colon, since npos
  // cannot equal that length. Only the first colon counts; the device part may contain more.
  if (identity.find(':') != kAccountIdChars) return unexpected;
  std::string_view account = identity.substr(0, kAccountIdChars);
  if (!std::all_of(account.begin(), account.end(), is_account_char)) return unexpected;
  std::string_view device = identity.substr(kAccountIdChars + 1);
  if (device.empty() || device.size() > kMaxDeviceIdBytes) return unexpected;
  return MemberIdentity{std::string(account), std::string(device), copy(signature_key)};
}

// Sorts a failure into two kinds: malformed bytes and a different cipher suite give
// invalid_message, and whatever else fails gives invalid_signature. Leading bytes 00 01 00 01
// yield (0 << 8) | 1 = 1 and go on to invalid_signature, while 00 01 00 03 yields 3 and ends as
// invalid_message. The size test keeps the indexing in bounds.
std::expected<mls::KeyPackage, CryptoError> validate_key_package(ByteView bytes, const Clock& clock) {
  auto kp = mls::decode_key_package(bytes, unix_now(clock));
  if (kp) return std::move(*kp);
  if (kp.error().kind == mls::ErrorKind::malformed) return std::unexpected(CryptoError::invalid_message());
  // It decoded, so its first fields are the version and the cipher suite (two bytes each).
  if (bytes.size() < 4 || ((bytes[2] << 8) | bytes[3]) != 0x0001) {
    return std::unexpected(CryptoError::invalid_message());
  }
  return std::unexpected(CryptoError::invalid_signature());
}

// The credential is read only after the package has passed validation, so the name and key
// returned come from a package whose checks succeeded.
std::expected<MemberIdentity, CryptoError> key_package_identity(ByteView bytes, const Clock& clock) {
  auto kp = validate_key_package(bytes, clock);
  if (!kp) return std::unexpected(kp.error());
  return credential_identity(kp->leaf_node.credential, kp->leaf_node.signature_key);
}

// ---- the state ---------------------------------------------------------------------------------

E2eeState::E2eeState(Random& random, const Clock& clock) : random_(&random), clock_(&clock) {}
// Moving carries the whole state over, the Random and Clock pointers included, which lets
// restore_snapshot replace everything by one assignment.
E2eeState::E2eeState(E2eeState&&) noexcept = default;
E2eeState& E2eeState::operator=(E2eeState&&) noexcept = default;
E2eeState::~E2eeState() = default;

std::expected<E2eeState, CryptoError> E2eeState::create(std::string account_id, std::string device_id, Random& random,
                                                         const Clock& clock) {
  E2eeState state(random, clock);
  state.signer_ = mls::generate_signer(random);
  // Group::join receives the key store but not signer_, so the signing key has to be in the store
  // as well as in the member.
  mls::store_signer(state.key_store_, state.signer_);
  state.signature_public_key_ = state.signer_.public_key;
  // The credential is built before the two ids are moved into the state; in the other order it
  // would be made from moved-from strings.
  state.credential_ = mls::Credential::basic(to_bytes(account_id + ":" + device_id));
  state.account_id_ = std::move(account_id);
  state.device_id_ = std::move(device_id);
  return state;
}

bool E2eeState::has_group(ByteView group_id) const { return find(group_id) != nullptr; }

// The ids are copies, so a caller may add or drop groups while walking the result.
std::vector<Bytes> E2eeState::group_ids() const {
  std::vector<Bytes> out;
  out.reserve(groups_.size());
  for (const auto& [id, group] : groups_) out.push_back(id);
  return out;
}

// Gives a borrowed pointer, null when the group is unknown. Do not hold it across an erase from
// groups_ or a restore_snapshot. The map is keyed by Bytes, hence the copy of the view for the
// lookup.
mls::Group* E2eeState::find(ByteView group_id) {
  auto it = groups_.find(copy(group_id));
  return it == groups_.end() ? nullptr : &it->second;
}

const mls::Group* E2eeState::find(ByteView group_id) const {
  auto it = groups_.find(copy(group_id));
  return it == groups_.end() ? nullptr : &it->second;
}

// Updates key_store_ in memory only; writing it to disk is up to the caller. It has to follow each
// step that changes a group's secrets, or a later load would bring back an epoch or ratchet
// position already left behind.
void E2eeState::keep(const mls::Group& group) { group.save(key_store_); }

std::expected<Bytes, CryptoError> E2eeState::create_group() {
  auto group = mls::Group::create(client_group_config(), signer_, credential_, *random_);
  if (!group) return std::unexpected(refused(group.error()));
  // The id is copied out and the group saved before the move into the map, since the local group
  // must not be used after it.
  Bytes id = group->group_id();
  keep(*group);
  groups_.insert_or_assign(id, std::move(*group));
  return id;
}

// The group is not touched until every package has validated, so one bad package leaves it as it
// was. The commit is then merged locally at once, before the service has seen it; submit_commit
// covers that with a snapshot.
std::expected<AddedMembers, CryptoError> E2eeState::add_members(ByteView group_id,
                                                                const std::vector<Bytes>& key_packages) {
  // Checked through the runner (two signatures each), the first failure in order reported.
  std::vector<std::expected<mls::KeyPackage, CryptoError>> checked(key_packages.size());
  // Each job writes only to its own slot, so no lock is needed. The vector has its full size from
  // the start because growing it would move slots under running jobs.
  run_jobs(parallel_, key_packages.size(),
                [&](std::size_t i) { checked[i] = validate_key_package(key_packages[i], *clock_); });
  std::vector<mls::KeyPackage> validated;
  validated.reserve(key_packages.size());
  for (auto& kp : checked) {
    if (!kp) return std::unexpected(kp.error());
    validated.push_back(std::move(*kp));
  }
  mls::Group* group = find(group_id);
  if (!group) return std::unexpected(CryptoError::no_such_group());
  auto out = group->add_members(validated, *random_, parallel_);
  if (!out) return std::unexpected(refused(out.error()));
  auto merged = group->merge_pending_commit();
  // Saved whether or not the merge worked, because making the commit has already changed the
  // group.
  keep(*group);
  if (!merged) return std::unexpected(refused(merged.error()));
  if (!out->welcome) return std::unexpected(CryptoError::invalid_message());
  return AddedMembers{mls::encode_message(out->commit), mls::encode_message(*out->welcome)};
}

// Turns identities into the leaf indices a commit needs, matching by account and device but not by
// signature key. Identities absent from the group are passed over: asked for A:1 and B:9 when only
// A:1 is a member, it removes A:1. If nothing matches the call is refused, so no empty commit is
// made.
std::expected<Bytes, CryptoError> E2eeState::remove_members(ByteView group_id,
                                                            const std::vector<MemberIdentity>& members) {
  mls::Group* group = find(group_id);
  if (!group) return std::unexpected(CryptoError::no_such_group());
  std::vector<mls::LeafIndex> leaves;
  for (const auto& member : group->members()) {
    auto id = credential_identity(member.credential, member.signature_key);
    // A member whose credential cannot be read has no identity to compare, so it cannot be chosen
    // here.
    if (!id) continue;
    bool wanted = std::any_of(members.begin(), members.end(), [&](const MemberIdentity& m) {
      return m.account_id == id->account_id && m.device_id == id->device_id;
    });
    if (wanted) leaves.push_back(member.index);
  }
  if (leaves.empty()) return std::unexpected(refused(texts::mls_no_matching_member));
  auto out = group->remove_members(leaves, *random_, parallel_);
  if (!out) return std::unexpected(refused(out.error()));
  auto merged = group->merge_pending_commit();
  keep(*group);
  if (!merged) return std::unexpected(refused(merged.error()));
  return mls::encode_message(out->commit);
}

// Joining needs the private keys of the key package the inviter used, which key_packages left in
// key_store_; a welcome made for another device's package is refused. A welcome for a group
// already held replaces that entry.
std::expected<Bytes, CryptoError> E2eeState::join_from_welcome(ByteView message) {
  auto decoded = mls::decode_message(message);
  if (!decoded) return std::unexpected(CryptoError::invalid_message());
  const auto* welcome = std::get_if<mls::Welcome>(&decoded->body);
  if (!welcome) return std::unexpected(CryptoError::invalid_message());
  auto group = mls::Group::join(key_store_, client_group_config(), *welcome);
  if (!group) return std::unexpected(refused(group.error()));
  Bytes id = group->group_id();
  keep(*group);
  groups_.insert_or_assign(id, std::move(*group));
  return id;
}

// The message names its own group, so the caller passes none. An application message comes back as
// plaintext, a proposal is stored until a commit covers it, and a commit is merged right here.
std::expected<ProcessedMessage, CryptoError> E2eeState::process_message(ByteView message) {
  auto decoded = mls::decode_message(message);
  if (!decoded) return std::unexpected(CryptoError::invalid_message());
  auto message_group = mls::message_group_id(*decoded);
  if (!message_group) return std::unexpected(CryptoError::invalid_message());
  Bytes group_id = std::move(*message_group);
  mls::Group* group = find(group_id);
  if (!group) return std::unexpected(CryptoError::no_such_group());
  auto processed = group->process(*decoded);
  // Even a refused message may have used up ratchet keys.
  keep(*group);
  if (!processed) {
    // Nobody joins a conversation on their own; members add them.
    if (processed.error().kind == mls::ErrorKind::external_join) {
      return std::unexpected(refused(texts::mls_external_join_refused));
    }
    return std::unexpected(refused(processed.error()));
  }

  if (auto* app = std::get_if<mls::ApplicationMessage>(&*processed)) {
    auto sender = credential_identity(app->sender.credential, app->sender.signature_key);
    if (!sender) return std::unexpected(sender.error());
    return ProcessedMessage{ProcessedMessage::Application{std::move(group_id), std::move(*sender), std::move(app->data)}};
  }
  if (auto* proposal = std::get_if<mls::ReceivedProposal>(&*processed)) {
    group->store_pending_proposal(*proposal);
    // The save above came before the proposal was stored, so a second one is needed for the
    // proposal to be in the saved form.
    keep(*group);
    return ProcessedMessage{ProcessedMessage::Proposal{std::move(group_id)}};
  }
  // The other two alternatives have returned by now, so the variant holds a StagedCommit; std::get
  // would throw on anything else.
  auto& staged = std::get<mls::StagedCommit>(*processed);
  // The removed and added names are gathered before the merge, which takes the staged commit away
  // by move. group_id is copied, not moved, as the erase below still needs it.
  ProcessedMessage::Commit commit{group_id, {}, identities_of(staged.removed())};
  for (const auto& kp : staged.added()) {
    if (auto id = credential_identity(kp.leaf_node.credential, kp.leaf_node.signature_key)) {
      commit.added.push_back(std::move(*id));
    }
  }
  auto merged = group->merge_staged_commit(std::move(staged));
  if (!merged) return std::unexpected(refused(merged.error()));
  keep(*group);
  // A commit that removes this device leaves the group inactive. Dropping the entry makes later
  // calls for it report no_such_group, and it comes last because group points into the map.
  if (!group->active()) groups_.erase(group_id);
  return ProcessedMessage{std::move(commit)};
}

std::expected<Bytes, CryptoError> E2eeState::encrypt_for_group(ByteView group_id, ByteView plaintext) {
  mls::Group* group = find(group_id);
  if (!group) return std::unexpected(CryptoError::no_such_group());
  auto message = group->encrypt_application(plaintext, *random_);
  // Encrypting uses up a key of the sender ratchet, so the group is saved before the result is
  // even looked at. Loading an older form would use the same message key again.
  keep(*group);
  if (!message) return std::unexpected(refused(message.error()));
  return mls::encode_message(*message);
}

// The token is exported from the current epoch with the group id as context, so members in the
// same epoch derive the same one and a merged commit changes it. That is why submit_commit hashes
// it only after merging.
std::expected<SecretBytes, CryptoError> E2eeState::delivery_token(ByteView group_id) const {
  const mls::Group* group = find(group_id);
  if (!group) return std::unexpected(CryptoError::no_such_group());
  auto token = group->export_secret(kDeliveryTokenLabel, group_id, kDeliveryTokenBytes);
  if (!token) return std::unexpected(refused(token.error()));
  return std::move(*token);
}

std::expected<std::vector<MemberIdentity>, CryptoError> E2eeState::group_members(ByteView group_id) const {
  const mls::Group* group = find(group_id);
  if (!group) return std::unexpected(CryptoError::no_such_group());
  return identities_of(group->members());
}

std::expected<std::uint64_t, CryptoError> E2eeState::epoch(ByteView group_id) const {
  const mls::Group* group = find(group_id);
  if (!group) return std::unexpected(CryptoError::no_such_group());
  return group->epoch();
}

// The private keys of each package go into key_store_, where a later join looks for them. The
// store should be saved before the packages are published, or a restart would leave their welcomes
// impossible to open.
std::expected<std::vector<Bytes>, CryptoError> E2eeState::key_packages(std::size_t n) {
  std::vector<Bytes> out;
  // The cap limits only the memory reserved up front; n = 500 still yields 500 packages.
  out.reserve(std::min<std::size_t>(n, 100));
  for (std::size_t i = 0; i < n; ++i) {
    auto kp = mls::create_key_package(key_store_, signer_, credential_, unix_now(*clock_), *random_);
    if (!kp) return std::unexpected(refused(kp.error()));
    out.push_back(mls::tls::encode(*kp));
  }
  return out;
}

// An empty result covers items that failed as well as those with nothing to show yet. The state
// may have changed even then, through used ratchet keys or a stored proposal, so the caller cannot
// take it to mean that there is nothing to save.
std::optional<InboxOutcome> E2eeState::open_inbox_item(const InboxItem& item) {
  if (item.kind == "welcome") {
    auto id = join_from_welcome(item.payload);
    if (!id) return std::nullopt;
    return InboxOutcome{InboxOutcome::Joined{item.conversation_id, std::move(*id)}};
  }
  if (item.kind == "system") {
    auto notice = read_system_notice(as_text(item.payload));
    if (!notice) return std::nullopt;
    return InboxOutcome{InboxOutcome::System{std::move(*notice), item.conversation_id}};
  }
  // Any kind other than welcome and system is treated as an MLS message.
  auto processed = process_message(item.payload);
  if (!processed) return std::nullopt;
  if (auto* commit = std::get_if<ProcessedMessage::Commit>(&processed->value)) {
    return InboxOutcome{InboxOutcome::Commit{std::move(commit->added), std::move(commit->removed),
                                             item.conversation_id, std::move(commit->group_id)}};
  }
  auto* app = std::get_if<ProcessedMessage::Application>(&processed->value);
  if (!app) return std::nullopt;  // a proposal waits for its commit
  auto envelope = Envelope::deserialize(as_text(app->plaintext.view()));
  // The text was decrypted but is not a valid envelope. Its ratchet key is already spent, so
  // opening the same item again would not bring it back.
  if (!envelope || !envelope->validate()) return std::nullopt;
  return InboxOutcome{InboxOutcome::Message{std::move(app->sender), std::move(*envelope), item.conversation_id,
                                            item.created_at, std::move(app->group_id)}};
}

// ---- unconfirmed commits ----------------------------------------------------------------------

namespace {

// Marks live in the same key store as the groups, so one save writes both. The shared prefix keeps
// them side by side in key order, which unconfirmed_groups depends on.
constexpr std::string_view kUnconfirmedPrefix = "quorvelle/unconfirmed-commit/";

Bytes unconfirmed_key(ByteView group_id) {
  Bytes key(kUnconfirmedPrefix.size() + group_id.size());
  std::copy(kUnconfirmedPrefix.begin(), kUnconfirmedPrefix.end(), key.begin());
  std::copy(group_id.begin(), group_id.end(), key.begin() + static_cast<std::ptrdiff_t>(kUnconfirmedPrefix.size()));
  return key;
}

// The two forms of a marked group: 4-byte big-endian length and the form from before the commit,
// then the merged form.
struct UnconfirmedForms {
  ByteView before;
  ByteView merged;
};

// With 3 bytes of before and 2 of merged the value has 4 + 3 + 2 = 9 bytes and starts with 00 00
// 00 03. Then n = 3, before covers offsets 4 to 6 and merged takes the rest, 7 and 8. Both views
// point into value and must not outlive it.
std::optional<UnconfirmedForms> split_forms(ByteView value) {
  if (value.size() < 4) return std::nullopt;
  const std::size_t n = (std::size_t{value[0]} << 24) | (std::size_t{value[1]} << 16) | (std::size_t{value[2]} << 8) |
                        std::size_t{value[3]};
  // Subtracting from a size known to be at least 4 cannot wrap, whereas adding 4 to n could where
  // size_t has 32 bits.
  if (n > value.size() - 4) return std::nullopt;
  return UnconfirmedForms{value.subspan(4, n), value.subspan(4 + n)};
}

// A group from one of its saved forms.
std::expected<mls::Group, CryptoError> group_from_record(const mls::Group& like, ByteView record) {
  // Saving the live group into an empty store yields the key its record is filed under; the value
  // is then swapped for the wanted record and loaded. This counts on Group::save writing a single
  // entry, since begin() is taken as that record.
  mls::KeyStore one;
  like.save(one);
  auto slot = one.begin();
  slot->second = SecretBytes(record);
  auto group = mls::Group::load(one, like.group_id());
  if (!group) return std::unexpected(CryptoError::local_state());
  return std::move(*group);
}

}  // namespace

// The record is a form that group_from_record can load again, and it is independent of later
// changes to the group. It relies on the same single entry per save.
std::expected<SecretBytes, CryptoError> E2eeState::group_record(ByteView group_id) const {
  const mls::Group* group = find(group_id);
  if (!group) return std::unexpected(CryptoError::no_such_group());
  mls::KeyStore one;
  group->save(one);
  return std::move(one.begin()->second);
}

// Keeps both forms, whichever of them the live group has now, so the outcome can be chosen later
// without a snapshot. A second mark for the same group replaces the first. Only memory changes
// here; the caller has to save the state.
std::expected<void, CryptoError> E2eeState::mark_unconfirmed(ByteView group_id, ByteView before, ByteView merged) {
  if (!find(group_id)) return std::unexpected(CryptoError::no_such_group());
  SecretBytes value;
  if (!write_len_prefixed(value, before)) return std::unexpected(CryptoError::invalid_message());
  value.append(merged);
  key_store_.insert_or_assign(unconfirmed_key(group_id), std::move(value));
  return {};
}

// The mark does not store the epoch as such; it is found by loading the form from before the
// commit. The live group is needed too, as group_from_record borrows its storage key.
std::optional<std::uint64_t> E2eeState::unconfirmed_epoch(ByteView group_id) const {
  auto it = key_store_.find(unconfirmed_key(group_id));
  const mls::Group* group = find(group_id);
  if (it == key_store_.end() || !group) return std::nullopt;
  auto forms = split_forms(it->second.view());
  if (!forms) return std::nullopt;
  auto before = group_from_record(*group, forms->before);
  if (!before) return std::nullopt;
  return before->epoch();
}

std::vector<Bytes> E2eeState::unconfirmed_groups() const {
  std::vector<Bytes> out;
  const Bytes prefix = to_bytes(kUnconfirmedPrefix);
  // lower_bound jumps to the first possible mark and the loop ends at the first key without the
  // prefix. The rest of the key is the group id: the prefix has 29 bytes, so a key of 45 gives an
  // id of 16.
  for (auto it = key_store_.lower_bound(prefix); it != key_store_.end(); ++it) {
    const Bytes& key = it->first;
    if (key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), key.begin())) break;
    out.emplace_back(key.begin() + static_cast<std::ptrdiff_t>(prefix.size()), key.end());
  }
  return out;
}

// Replaces the live group by the merged form or the one from before, whichever of them it has now.
// Without a mark there is nothing to do and that counts as success, so a second call changes
// nothing. A mark whose group is gone is just dropped.
std::expected<void, CryptoError> E2eeState::settle_commit(ByteView group_id, bool accepted) {
  auto it = key_store_.find(unconfirmed_key(group_id));
  if (it == key_store_.end()) return {};
  mls::Group* group = find(group_id);
  if (!group) {
    key_store_.erase(it);
    return {};
  }
  auto forms = split_forms(it->second.view());
  if (!forms) return std::unexpected(CryptoError::local_state());
  auto chosen = group_from_record(*group, accepted ? forms->merged : forms->before);
  if (!chosen) return std::unexpected(chosen.error());
  *group = std::move(*chosen);
  keep(*group);
  // The mark goes last: forms points into its bytes until the group is loaded, and a failure above
  // leaves it for another try. The key is looked up afresh because keep has written to the store
  // since it was found.
  key_store_.erase(unconfirmed_key(group_id));
  return {};
}

// The copy is saved under a fresh 32-byte key made for it alone. Bytes and key travel together, as
// restore_snapshot needs both.
std::expected<MlsSnapshot, ClientError> E2eeState::snapshot() const {
  SecretBytes key = crypto::random_secret(32, *random_);
  auto bytes = save_mls_state(*this, key, *random_);
  if (!bytes) return std::unexpected(ClientError::from_crypto(bytes.error()));
  return MlsSnapshot{std::move(*bytes), std::move(key)};
}

void E2eeState::restore_snapshot(MlsSnapshot&& snapshot) {
  MlsSnapshot taken = std::move(snapshot);
  auto restored = load_mls_state(taken.bytes, taken.key, *random_, *clock_);
  // Wiped before the result is examined, so the key is gone whether or not loading worked.
  taken.key.wipe();
  if (!restored) return;
  // The runner belongs to the running object and not to the snapshot, so it is carried over before
  // the assignment replaces everything.
  restored->parallel_ = parallel_;
  *this = std::move(*restored);
}

}  // namespace quorvelle::core
