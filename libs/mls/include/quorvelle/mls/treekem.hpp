#pragma once
// TreeKEM (RFC 9420 sections 7.4 to 7.6): path secrets along the filtered direct path, the
// UpdatePath a committer sends, and how a member merges and decrypts one.
#include <map>
#include <set>
#include <vector>

#include "quorvelle/base/random.hpp"
#include "quorvelle/mls/cipher_suite.hpp"
#include "quorvelle/base/parallel.hpp"
#include "quorvelle/mls/ratchet_tree.hpp"

namespace quorvelle::mls {

// The private keys that one member holds for nodes of the tree: its leaf and the parents it
// learned path secrets for.
class TreePrivateKeys {
 public:
  void set(NodeIndex x, suite::HpkeKeyPair pair) { keys_[x] = std::move(pair); }
  // Derives and stores the key pair of a node from its path secret.
  void set_from_path_secret(NodeIndex x, ByteView path_secret);
  const suite::HpkeKeyPair* find(NodeIndex x) const;
  // Forgets every key whose node is blank or now holds another public key.
  void prune(const RatchetTree& tree);
  void clear() { keys_.clear(); }
  const std::map<NodeIndex, suite::HpkeKeyPair>& all() const { return keys_; }
  std::map<NodeIndex, suite::HpkeKeyPair>& all() { return keys_; }

 private:
  std::map<NodeIndex, suite::HpkeKeyPair> keys_;
};

suite::HpkeKeyPair node_key_pair(ByteView path_secret);

struct CreatedPath {
  UpdatePath path;
  SecretBytes commit_secret;
  // The path secret of each node of the committer's filtered direct path.
  std::map<NodeIndex, SecretBytes> path_secrets;
};

// Replaces the committer's leaf and filtered direct path with fresh keys in `tree`, and
// returns the UpdatePath. `leaf` is the committer's leaf node to start from (its credential,
// capabilities and extensions are kept). `context` is the provisional group context without its
// tree hash, which is filled in from the changed tree before the path secrets are encrypted; new
// members (`excluded`) receive no ciphertexts. The encryptions run through `parallel` when one
// is given, with the same result.
CreatedPath create_update_path(RatchetTree& tree, TreePrivateKeys& keys, LeafIndex own, LeafNode leaf,
                               ByteView signature_private_key, GroupContext& context,
                               const std::set<LeafIndex>& excluded, Random& rng,
                               const Parallel* parallel = nullptr);

// Merges a received UpdatePath into `tree` after the checks of section 12.4.2 (leaf node for a
// commit, new encryption key, fresh public keys, parent hash).
void merge_update_path(RatchetTree& tree, LeafIndex sender, const UpdatePath& path, ByteView group_id);

// Decrypts our path secret from a merged UpdatePath, stores the derived keys and returns the
// commit secret; `context` is the provisional group context (tree hash of the merged tree).
SecretBytes decrypt_update_path(const RatchetTree& tree, TreePrivateKeys& keys, LeafIndex own, LeafIndex sender,
                                const UpdatePath& path, const GroupContext& context,
                                const std::set<LeafIndex>& excluded, std::map<NodeIndex, SecretBytes>* secrets_out = nullptr);

// Stores the keys from a welcome's path secret: the common ancestor of our leaf and the
// committer's, then every non-blank node above it.
void apply_welcome_path_secret(const RatchetTree& tree, TreePrivateKeys& keys, LeafIndex own, LeafIndex committer,
                               ByteView path_secret);

}  // namespace quorvelle::mls
