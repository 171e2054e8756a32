#pragma once
// The signed-in device's MLS client state: its signature key and credential, the engine's key
// store and the groups that the device belongs to (one per conversation). Every end-to-end
// operation of the client goes through it. The state has one owner at a time: callers hold the
// application's MLS-state lock around every operation, and operations change the state in
// memory only; writing it back ("ENCMLS01", mls_state.hpp) is the caller's step.
//
// Every group uses the same settings (client_group_config): handshake and application messages
// travel as PrivateMessage only, padding to 256 bytes, the ratchet tree in the welcome, no past
// epochs and no resumption keys kept, sender ratchets tolerating 5 skipped generations and
// 1,000 ahead.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/clock.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/api/client_error.hpp"
#include "quorvelle/core/e2ee/crypto_error.hpp"
#include "quorvelle/core/e2ee/member_identity.hpp"
#include "quorvelle/core/messaging/conversations.hpp"
#include "quorvelle/core/messaging/envelope.hpp"
#include "quorvelle/mls/group.hpp"
#include "quorvelle/base/parallel.hpp"

namespace quorvelle::core {

// The exporter label of a group's delivery token; the context is the group identifier.
inline constexpr std::string_view kDeliveryTokenLabel = "quorvelle/delivery-token/v1";
inline constexpr std::size_t kDeliveryTokenBytes = 32;
// The account part of a credential identity, then ":", then 1 to 64 bytes of device.
inline constexpr std::size_t kAccountIdChars = 32;
inline constexpr std::size_t kMaxDeviceIdBytes = 64;

// The settings of every group that this client creates or joins.
[[nodiscard]] mls::GroupConfig client_group_config();

// The member identity of a basic credential whose identity is account ":" device (the account
// 32 characters of a-z and 2-7 exactly, the device 1 to 64 bytes, ":" allowed in it), with the
// given signature key; anything else is UnexpectedIdentity.
[[nodiscard]] std::expected<MemberIdentity, CryptoError> credential_identity(const mls::Credential& credential,
                                                                            ByteView signature_key);

// A serialized key package (the bare KeyPackage, exact length) that this client can add: MLS
// 1.0, cipher suite 1, a valid leaf and signature, within its lifetime at `now`. Undecodable
// bytes and other cipher suites are InvalidMessage; every other refusal is InvalidSignature.
[[nodiscard]] std::expected<mls::KeyPackage, CryptoError> validate_key_package(ByteView bytes,
                                                                              const Clock& clock = system_clock());
// The identity of a key package's leaf, after the checks above.
[[nodiscard]] std::expected<MemberIdentity, CryptoError> key_package_identity(ByteView bytes,
                                                                             const Clock& clock = system_clock());

// What process_message found in a message.
struct ProcessedMessage {
  struct Application {
    Bytes group_id;
    MemberIdentity sender;
    SecretBytes plaintext;
  };
  // A proposal, kept for a later commit.
  struct Proposal {
    Bytes group_id;
  };
  // A merged commit. Members whose credential is not a valid identity are left out of the lists.
  struct Commit {
    Bytes group_id;
    std::vector<MemberIdentity> added;
    std::vector<MemberIdentity> removed;
  };
  std::variant<Application, Proposal, Commit> value;
};

// What an inbox item gave. Every outcome that comes from an MLS message also names the group
// that opened it, so that the caller can refuse an item the service filed under a conversation
// other than the group's.
struct InboxOutcome {
  struct Message {
    MemberIdentity sender;
    Envelope envelope;
    Uuid conversation_id;
    std::int64_t created_at = 0;  // the inbox item's time
    Bytes group_id;
  };
  struct Joined {
    Uuid conversation_id;
    Bytes group_id;
  };
  struct Commit {
    std::vector<MemberIdentity> added;
    std::vector<MemberIdentity> removed;
    Uuid conversation_id;
    Bytes group_id;
  };
  struct System {
    SystemNotice notice;
    Uuid conversation_id;
  };
  std::variant<Message, Joined, Commit, System> value;
};

// The whole state sealed under a one-time key, taken before a group change so that a change the
// service refuses can be undone. The key is wiped when the snapshot is restored or dropped.
struct MlsSnapshot {
  Bytes bytes;
  SecretBytes key;
};

// The commit and the welcome of an add.
struct AddedMembers {
  Bytes commit;
  Bytes welcome;
};

class E2eeState;

// The "ENCMLS01" container of a whole state: "ENCMLS01", a 24-byte nonce, then the
// XChaCha20-Poly1305 sealing (associated data "ENCMLS01") of account, device and signature key
// (each a 4-byte big-endian length and the bytes), the group count and the group identifiers,
// the entry count and every key-store entry (key, value) in ascending order of the keys. An item
// or count that does not fit the 4-byte length refuses the write (LocalState).
[[nodiscard]] std::expected<Bytes, CryptoError> save_mls_state(const E2eeState& state, ByteView key,
                                                               Random& random = system_random());
// Every failure, whatever its cause, is LocalState. A key that occurs twice keeps its later value;
// bytes after the last entry are ignored; every listed group must load.
[[nodiscard]] std::expected<E2eeState, CryptoError> load_mls_state(ByteView bytes, ByteView key,
                                                                   Random& random = system_random(),
                                                                   const Clock& clock = system_clock());
// Appends a 4-byte big-endian length and the bytes; false (nothing appended) for 2^32 bytes or
// more.
[[nodiscard]] bool write_len_prefixed(SecretBytes& buffer, ByteView bytes);

class E2eeState {
 public:
  // A fresh state for this device: a new Ed25519 signature key stored in the key store, the
  // credential account ":" device, no groups. The generator and the clock stay with the state
  // (they must outlive it).
  [[nodiscard]] static std::expected<E2eeState, CryptoError> create(std::string account_id, std::string device_id,
                                                                   Random& random = system_random(),
                                                                   const Clock& clock = system_clock());

  E2eeState(E2eeState&&) noexcept;
  E2eeState& operator=(E2eeState&&) noexcept;
  E2eeState(const E2eeState&) = delete;
  E2eeState& operator=(const E2eeState&) = delete;
  ~E2eeState();

  // Where the HPKE encryptions of this state's commits and welcomes run (the application's
  // runtime pool); none, the default, runs them on the calling thread. The commits are the same
  // bytes either way. The runner must outlive the state; it stays across restore_snapshot.
  void set_parallel(const Parallel* parallel) noexcept { parallel_ = parallel; }
  const Parallel* parallel() const noexcept { return parallel_; }

  const std::string& account_id() const noexcept { return account_id_; }
  const std::string& device_id() const noexcept { return device_id_; }
  const Bytes& signature_public_key() const noexcept { return signature_public_key_; }
  const mls::Credential& credential() const noexcept { return credential_; }
  // The engine's records: group states, key-package private keys, the signature key pair.
  const mls::KeyStore& key_store() const noexcept { return key_store_; }
  bool has_group(ByteView group_id) const;
  std::vector<Bytes> group_ids() const;

  // A new group with this device alone in it; its identifier.
  [[nodiscard]] std::expected<Bytes, CryptoError> create_group();
  // Validates every key package first (the first failure adds nobody), then commits the adds
  // and merges the commit at once: the group is in the new epoch before the service has seen it.
  [[nodiscard]] std::expected<AddedMembers, CryptoError> add_members(ByteView group_id,
                                                                     const std::vector<Bytes>& key_packages);
  // Removes, in one commit, every member with the account and device of one of `members`.
  [[nodiscard]] std::expected<Bytes, CryptoError> remove_members(ByteView group_id,
                                                                 const std::vector<MemberIdentity>& members);
  // Joins the group of a welcome (MLSMessage) addressed to one of this device's key packages.
  [[nodiscard]] std::expected<Bytes, CryptoError> join_from_welcome(ByteView message);
  // Opens a group message (MLSMessage) of the current epoch. A commit that removes this device
  // drops the group from the table (its records stay in the key store).
  [[nodiscard]] std::expected<ProcessedMessage, CryptoError> process_message(ByteView message);
  // Seals an application message. Every call uses up a generation of the sender ratchet, sent
  // or not.
  [[nodiscard]] std::expected<Bytes, CryptoError> encrypt_for_group(ByteView group_id, ByteView plaintext);
  // The group's proof of membership for deliveries in the current epoch.
  [[nodiscard]] std::expected<SecretBytes, CryptoError> delivery_token(ByteView group_id) const;
  [[nodiscard]] std::expected<std::vector<MemberIdentity>, CryptoError> group_members(ByteView group_id) const;
  [[nodiscard]] std::expected<std::uint64_t, CryptoError> epoch(ByteView group_id) const;
  // n new key packages (bare KeyPackage encodings); their private parts stay in the key store,
  // also those of the packages made before a failure.
  [[nodiscard]] std::expected<std::vector<Bytes>, CryptoError> key_packages(std::size_t n);

  // One inbox item: a welcome joins, a system notice is read, anything else is processed as a
  // group message and, for application data, read and checked as an envelope. None when the
  // item cannot be used; nothing else is reported.
  [[nodiscard]] std::optional<InboxOutcome> open_inbox_item(const InboxItem& item);

  // ---- a commit whose acceptance the service has not confirmed ----
  // The group's saved form as it is now (secret: it holds the epoch's keys).
  [[nodiscard]] std::expected<SecretBytes, CryptoError> group_record(ByteView group_id) const;
  // Marks the group's commit as unconfirmed: its group_record from before the commit and the
  // merged one are kept side by side in the key store, so that the state file keeps both and the
  // mark until `settle_commit` picks one. The group itself stays in the form it has now.
  [[nodiscard]] std::expected<void, CryptoError> mark_unconfirmed(ByteView group_id, ByteView before,
                                                                  ByteView merged);
  // The epoch the unconfirmed commit of the group was made in; none without a mark.
  std::optional<std::uint64_t> unconfirmed_epoch(ByteView group_id) const;
  // The groups with a mark.
  std::vector<Bytes> unconfirmed_groups() const;
  // The group takes its merged form (the service accepted the commit) or its form from before it
  // (refused), whichever it holds now; the mark goes.
  [[nodiscard]] std::expected<void, CryptoError> settle_commit(ByteView group_id, bool accepted);

  [[nodiscard]] std::expected<MlsSnapshot, ClientError> snapshot() const;
  // The snapshot's state replaces this one; when it does not open, this state stays and nothing
  // is reported.
  void restore_snapshot(MlsSnapshot&& snapshot);

 private:
  friend std::expected<Bytes, CryptoError> save_mls_state(const E2eeState& state, ByteView key, Random& random);
  friend std::expected<E2eeState, CryptoError> load_mls_state(ByteView bytes, ByteView key, Random& random,
                                                              const Clock& clock);

  E2eeState(Random& random, const Clock& clock);
  mls::Group* find(ByteView group_id);
  const mls::Group* find(ByteView group_id) const;
  void keep(const mls::Group& group);

  // The engine keeps nothing itself: every change of a group is written into the key store at
  // once, so that the key store alone is the whole state.
  mls::KeyStore key_store_;
  Random* random_;
  const Clock* clock_;
  const Parallel* parallel_ = nullptr;
  std::map<Bytes, mls::Group> groups_;
  mls::Signer signer_;
  mls::Credential credential_;
  Bytes signature_public_key_;
  std::string account_id_;
  std::string device_id_;
};

}  // namespace quorvelle::core
