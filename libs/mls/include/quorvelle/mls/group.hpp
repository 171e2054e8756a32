#pragma once
// An MLS group as its members see it (RFC 9420 sections 11 to 14): create, join from a welcome,
// add and remove members by commit, process other members' messages, seal application
// messages, export secrets, and persist the whole state in a key store that is a map of byte
// strings to wiping buffers. The ratchet tree, key schedule and secret tree stay inside.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/mls/error.hpp"
#include "quorvelle/mls/messages.hpp"
#include "quorvelle/base/parallel.hpp"
#include "quorvelle/mls/secret_tree.hpp"
#include "quorvelle/mls/tree_math.hpp"

namespace quorvelle::mls {

using tree_math::LeafIndex;

// The key store: every record the library keeps (signature keys, key-package private keys,
// group states, external pre-shared keys) under keys of its own. Callers may enumerate and
// refill it as opaque bytes. Every record holds secrets, so each lives in a wiping buffer: an
// entry that is replaced or erased is wiped with it.
using KeyStore = std::map<Bytes, SecretBytes>;

struct GroupConfig {
  std::size_t padding_block = 256;
  RatchetLimits ratchet{};
  bool encrypt_handshake = true;         // our commits and proposals travel as PrivateMessage
  bool accept_public_handshake = false;  // whether handshake messages may arrive as PublicMessage
  bool ratchet_tree_extension = true;    // the welcome's group info carries the tree
  std::uint32_t resumption_psks_kept = 0;
};

struct Signer {
  SecretBytes private_key;  // Ed25519 seed
  Bytes public_key;
};

Signer generate_signer(Random& rng);
void store_signer(KeyStore& store, const Signer& signer);
[[nodiscard]] std::optional<Signer> load_signer(const KeyStore& store, ByteView public_key);
void store_external_psk(KeyStore& store, ByteView psk_id, ByteView psk);

// A new key package (MLS 1.0, cipher suite 1, default capabilities and lifetime, no
// extensions); its private keys go into the store until a welcome uses them.
[[nodiscard]] std::expected<KeyPackage, Error> create_key_package(KeyStore& store, const Signer& signer, const Credential& credential,
                                                    std::uint64_t now, Random& rng);
// Stores the private parts of a key package made elsewhere (tests, vectors).
void store_key_package_private(KeyStore& store, const KeyPackage& kp, ByteView init_private, ByteView encryption_private);

[[nodiscard]] std::expected<MLSMessage, Error> decode_message(ByteView bytes);
Bytes encode_message(const MLSMessage& message);
// The group a protocol message (PublicMessage or PrivateMessage) belongs to; none for welcomes,
// group infos and key packages.
std::optional<Bytes> message_group_id(const MLSMessage& message);
// Decodes a bare KeyPackage (exact length) and validates it for MLS 1.0 and cipher suite 1.
[[nodiscard]] std::expected<KeyPackage, Error> decode_key_package(ByteView bytes, std::optional<std::uint64_t> now);

struct Member {
  LeafIndex index = 0;
  Credential credential;
  Bytes signature_key;
};

struct ApplicationMessage {
  Member sender;
  SecretBytes data;
  Bytes authenticated_data;
};

struct ReceivedProposal {
  Sender sender;
  Proposal proposal;
  Bytes reference;
};

class GroupState;

// A commit that has been checked and whose new epoch can be merged.
class StagedCommit {
 public:
  StagedCommit();
  StagedCommit(StagedCommit&&) noexcept;
  StagedCommit& operator=(StagedCommit&&) noexcept;
  ~StagedCommit();
  // The key packages of the members the commit adds and the members it removes (as they were).
  const std::vector<KeyPackage>& added() const { return added_; }
  const std::vector<Member>& removed() const { return removed_; }
  // Whether this commit adds an external joiner or carries an ExternalInit.
  bool external() const { return external_; }
  bool removes_self() const { return removes_self_; }

 private:
  friend class Group;
  std::unique_ptr<GroupState> next_;
  std::vector<KeyPackage> added_;
  std::vector<Member> removed_;
  bool external_ = false;
  bool removes_self_ = false;
};

using Processed = std::variant<ApplicationMessage, ReceivedProposal, StagedCommit>;

struct CommitOutput {
  MLSMessage commit;
  std::optional<MLSMessage> welcome;
  std::optional<MLSMessage> group_info;
};

class Group {
 public:
  Group(Group&&) noexcept;
  Group& operator=(Group&&) noexcept;
  // A copy is a group of its own: it holds its own copy of the pending commit, if any.
  Group(const Group&);
  Group& operator=(const Group&);
  ~Group();

  // A new group with this member alone at leaf 0; a random 32-byte group id unless one is given.
  [[nodiscard]] static std::expected<Group, Error> create(const GroupConfig& config, const Signer& signer, const Credential& credential,
                                            Random& rng, std::optional<Bytes> group_id = std::nullopt);
  // Joins from a welcome addressed to one of the store's key packages; the tree comes from the
  // group info's ratchet_tree extension unless one is given. The used key package is removed
  // from the store.
  [[nodiscard]] static std::expected<Group, Error> join(KeyStore& store, const GroupConfig& config, const Welcome& welcome,
                                          const RatchetTreeNodes* tree = nullptr);
  [[nodiscard]] static std::expected<Group, Error> load(const KeyStore& store, ByteView group_id);
  // Writes the group's state into the store under its group id (the pending commit excluded).
  void save(KeyStore& store) const;
  static Bytes store_key(ByteView group_id);

  // Commits adding these key packages (with every pending proposal and a fresh update path).
  // The new epoch starts after merge_pending_commit. The HPKE encryptions of the update path and
  // of the welcome run through `parallel` when one is given; the output is the same without.
  [[nodiscard]] std::expected<CommitOutput, Error> add_members(const std::vector<KeyPackage>& key_packages, Random& rng,
                                                               const Parallel* parallel = nullptr);
  [[nodiscard]] std::expected<CommitOutput, Error> remove_members(const std::vector<LeafIndex>& leaves, Random& rng,
                                                                  const Parallel* parallel = nullptr);
  [[nodiscard]] std::expected<CommitOutput, Error> commit_pending(Random& rng, const Parallel* parallel = nullptr);
  [[nodiscard]] std::expected<void, Error> merge_pending_commit();
  void discard_pending_commit();
  bool has_pending_commit() const;

  [[nodiscard]] std::expected<MLSMessage, Error> encrypt_application(ByteView plaintext, Random& rng, ByteView authenticated_data = {});
  // Unprotects and checks a message of the current epoch; commits come back staged. External
  // pre-shared keys that a commit uses are looked up in `psk_store`.
  [[nodiscard]] std::expected<Processed, Error> process(const MLSMessage& message, const KeyStore* psk_store = nullptr);
  void store_pending_proposal(const ReceivedProposal& proposal);
  [[nodiscard]] std::expected<void, Error> merge_staged_commit(StagedCommit&& commit);

  bool active() const;
  Bytes group_id() const;
  std::uint64_t epoch() const;
  LeafIndex own_leaf() const;
  Bytes epoch_authenticator() const;
  Bytes tree_hash() const;
  [[nodiscard]] std::expected<SecretBytes, Error> export_secret(std::string_view label, ByteView context, std::size_t length) const;
  std::vector<Member> members() const;
  std::optional<Member> member(LeafIndex leaf) const;
  const GroupConfig& config() const;

 private:
  explicit Group(std::unique_ptr<GroupState> s);
  static StagedCommit stage(const GroupState& s, const AuthenticatedContent& ac, const KeyStore* psk_store);
  std::unique_ptr<GroupState> s_;
};

}  // namespace quorvelle::mls
