/*
 * Renews the keys on a committer's path to the root and shares the new secrets with the other
 * members. create_update_path makes a chain of path secrets, puts the public keys in the tree and
 * encrypts each secret to the members under the matching copath child. A receiver first runs
 * merge_update_path to check and install the public half, then decrypt_update_path to recover the
 * secrets from its entry point upwards. A joiner gets one path secret and climbs from there with
 * apply_welcome_path_secret. All sides must derive the same chain, or the public key checks fail.
 */
#include "quorvelle/mls/treekem.hpp"

#include <algorithm>
#include <iterator>

#include "byte_order.hpp"
#include "quorvelle/mls/error.hpp"
#include "quorvelle/mls/key_package.hpp"

namespace quorvelle::mls {

namespace tm = tree_math;

// The key pair depends on the path secret alone, which lets a receiver rebuild it and compare the
// public key with the one announced.
suite::HpkeKeyPair node_key_pair(ByteView path_secret) {
  return suite::derive_key_pair(suite::derive_secret(path_secret, "node"));
}

void TreePrivateKeys::set_from_path_secret(NodeIndex x, ByteView path_secret) { keys_[x] = node_key_pair(path_secret); }

const suite::HpkeKeyPair* TreePrivateKeys::find(NodeIndex x) const {
  auto it = keys_.find(x);
  return it == keys_.end() ? nullptr : &it->second;
}

// Drops keys of nodes that are cut off, blank or now hold another public key. It has to run after
// the tree has its new keys, or it would discard the private keys just added.
void TreePrivateKeys::prune(const RatchetTree& tree) {
  std::erase_if(keys_, [&](const auto& entry) {
    if (entry.first >= tree.node_count()) return true;
    const auto& n = tree.node(entry.first);
    return !n || n->encryption_key() != entry.second.public_key;
  });
}

namespace {
// Removes excluded leaves but keeps parent nodes. Sender and receiver must pass the same set,
// because a ciphertext is found by its position in this list.
std::vector<NodeIndex> resolution_excluding(const RatchetTree& tree, NodeIndex x, const std::set<LeafIndex>& excluded) {
  std::vector<NodeIndex> r = tree.resolution(x);
  std::erase_if(r, [&](NodeIndex n) { return tm::is_leaf(n) && excluded.contains(tm::leaf_of(n)); });
  return r;
}
}  // namespace

CreatedPath create_update_path(RatchetTree& tree, TreePrivateKeys& keys, LeafIndex own, LeafNode leaf,
                               ByteView signature_private_key, GroupContext& context,
                               const std::set<LeafIndex>& excluded, Random& rng, const Parallel* parallel) {
  CreatedPath out;
  NodeIndex own_node = tm::node_of(own);
  tree.blank_path(own);
  std::vector<NodeIndex> fdp = tree.filtered_direct_path(own);

  suite::HpkeKeyPair leaf_pair = suite::generate_key_pair(rng);
  SecretBytes secret(rng.bytes(suite::hash_length));
  std::vector<HPKEPublicKey> publics;
  std::vector<SecretBytes> secrets;
  // Each node's pair comes from the current secret, which then moves on one "path" step. With two
  // nodes, secrets s0 and s1 serve the nodes and s2 becomes the commit secret. With an empty path
  // the random start value itself is the commit secret.
  for (NodeIndex p : fdp) {
    suite::HpkeKeyPair pair = node_key_pair(secret);
    publics.push_back(pair.public_key);
    keys.set(p, std::move(pair));
    secrets.push_back(secret);
    out.path_secrets.emplace(p, secret);
    secret = suite::derive_secret(secret, "path");
  }
  out.commit_secret = std::move(secret);

  // The parent hash exists only once the path keys are in the tree, and the leaf must carry it
  // before being signed.
  Bytes parent_hash = tree.merge_path_keys(own, publics);
  leaf.encryption_key = leaf_pair.public_key;
  leaf.leaf_node_source = LeafNodeSource::commit;
  leaf.parent_hash = parent_hash;
  // A leaf with source commit encodes a parent hash in place of a lifetime, so the old lifetime is
  // cleared.
  leaf.lifetime = {};
  sign_leaf_node(leaf, signature_private_key, context.group_id, own);
  tree.set_leaf(own, leaf);
  keys.set(own_node, std::move(leaf_pair));
  keys.prune(tree);

  // Taken after the leaf is in place, so the hash covers the whole new tree. Receivers need the
  // same encoded context to decrypt.
  context.tree_hash = tree.root_hash();
  const suite::LabelledEncryptor encryptor("UpdatePathNode", tls::encode(context));
  out.path.leaf_node = std::move(leaf);
  // Every node's recipients in path order, then all the encryptions at once: right after a group
  // is made by one commit, the resolutions are the other leaves themselves, hundreds of them.
  std::vector<suite::LabelledEncryptor::Recipient> recipients;
  // Records how many ciphertexts belong to each node, to cut the flat result apart again. Counts 1
  // and 3 give the first node sealed[0] and the second sealed[1] to sealed[3]; a count of 0 leaves
  // an empty list.
  std::vector<std::size_t> per_node;
  for (std::size_t k = 0; k < fdp.size(); ++k) {
    std::vector<NodeIndex> res = resolution_excluding(tree, RatchetTree::copath_child(fdp[k], own_node), excluded);
    per_node.push_back(res.size());
    // Members below this copath child get the secret of fdp[k], from which they can derive those
    // above it but not those below.
    for (NodeIndex r : res) recipients.push_back({tree.node(r)->encryption_key(), secrets[k]});
  }
  std::vector<HPKECiphertext> sealed = encryptor.encrypt_all(recipients, rng, parallel);
  auto next = sealed.begin();
  for (std::size_t k = 0; k < fdp.size(); ++k) {
    UpdatePathNode node;
    node.encryption_key = publics[k];
    node.encrypted_path_secret.assign(std::make_move_iterator(next),
                                      std::make_move_iterator(next + static_cast<std::ptrdiff_t>(per_node[k])));
    next += static_cast<std::ptrdiff_t>(per_node[k]);
    out.path.nodes.push_back(std::move(node));
  }
  return out;
}

void merge_update_path(RatchetTree& tree, LeafIndex sender, const UpdatePath& path, ByteView group_id) {
  const LeafNode* old_leaf = tree.leaf(sender);
  check(old_leaf != nullptr, ErrorKind::invalid, "update path from a blank leaf");
  validate_leaf_node(path.leaf_node, LeafNodeSource::commit, group_id, sender, std::nullopt);
  check(path.leaf_node.encryption_key != old_leaf->encryption_key, ErrorKind::invalid,
        "update path keeps the committer's encryption key");
  // The path's few keys are looked up while walking the tree once, rather than the whole tree's
  // keys being collected.
  std::set<ByteView, ByteLess> fresh;
  std::vector<HPKEPublicKey> publics;
  for (const auto& n : path.nodes) {
    fresh.insert(n.encryption_key);
    publics.push_back(n.encryption_key);
  }
  bool path_reuses = false, leaf_reuses = false;
  // The scan has to finish before merge_path_keys, since afterwards the path's own keys would be
  // found in the tree and count as reused.
  for (NodeIndex x = 0; x < tree.node_count(); ++x) {
    if (!tree.node(x)) continue;
    const Bytes& key = tree.node(x)->encryption_key();
    path_reuses = path_reuses || fresh.contains(key);
    leaf_reuses = leaf_reuses || key == path.leaf_node.encryption_key;
  }
  check(!path_reuses, ErrorKind::invalid, "update path reuses a public key of the tree");
  check(!leaf_reuses, ErrorKind::invalid, "update path leaf reuses a public key of the tree");
  // The hash is computed from this member's tree and compared with the one in the sender's leaf,
  // so a differing tree is noticed here.
  Bytes parent_hash = tree.merge_path_keys(sender, publics);
  check(path.leaf_node.parent_hash == parent_hash, ErrorKind::invalid_signature,
        "update path parent hash does not match the tree");
  tree.set_leaf(sender, path.leaf_node);
}

// Expects the path's public keys to be in the tree already, because the closing prune drops pairs
// that do not match it. Returns the secret one step past the last node, which equals the sender's
// commit_secret.
SecretBytes decrypt_update_path(const RatchetTree& tree, TreePrivateKeys& keys, LeafIndex own, LeafIndex sender,
                                const UpdatePath& path, const GroupContext& context,
                                const std::set<LeafIndex>& excluded, std::map<NodeIndex, SecretBytes>* secrets_out) {
  NodeIndex own_node = tm::node_of(own), sender_node = tm::node_of(sender);
  std::vector<NodeIndex> fdp = tree.filtered_direct_path(sender);
  check(fdp.size() == path.nodes.size(), ErrorKind::invalid, "update path length differs from the filtered direct path");
  // Finds the lowest path node whose copath child covers this member. For sender leaf 0 and own
  // leaf 3 of four, with path nodes 1 and 3, the copath children are 2 and 5; node 6 lies under 5,
  // so k = 1.
  std::size_t k = 0;
  while (k < fdp.size() && !tm::in_subtree(own_node, RatchetTree::copath_child(fdp[k], sender_node))) ++k;
  check(k < fdp.size(), ErrorKind::invalid, "update path does not reach this member");
  std::vector<NodeIndex> res = resolution_excluding(tree, RatchetTree::copath_child(fdp[k], sender_node), excluded);
  check(res.size() == path.nodes[k].encrypted_path_secret.size(), ErrorKind::invalid,
        "update path node has the wrong number of ciphertexts");
  // The list size serves as the "not found" mark. Otherwise the first node with a held private key
  // picks the ciphertext.
  std::size_t slot = res.size();
  for (std::size_t i = 0; i < res.size(); ++i) {
    if (keys.find(res[i])) {
      slot = i;
      break;
    }
  }
  check(slot < res.size(), ErrorKind::no_key, "no private key for the update path");
  const HPKECiphertext& ct = path.nodes[k].encrypted_path_secret[slot];
  SecretBytes secret = suite::decrypt_with_label(keys.find(res[slot])->private_key, "UpdatePathNode",
                                                 tls::encode(context), ct.kem_output, ct.ciphertext);
  for (std::size_t j = k; j < fdp.size(); ++j) {
    suite::HpkeKeyPair pair = node_key_pair(secret);
    check(pair.public_key == path.nodes[j].encryption_key, ErrorKind::invalid,
          "path secret does not give the update path's public key");
    keys.set(fdp[j], std::move(pair));
    if (secrets_out) secrets_out->emplace(fdp[j], secret);
    secret = suite::derive_secret(secret, "path");
  }
  keys.prune(tree);
  return secret;
}

void apply_welcome_path_secret(const RatchetTree& tree, TreePrivateKeys& keys, LeafIndex own, LeafIndex committer,
                               ByteView path_secret) {
  NodeIndex x = tm::common_ancestor(tm::node_of(own), tm::node_of(committer));
  SecretBytes secret(path_secret);
  std::uint32_t n = tree.leaf_count();
  std::vector<NodeIndex> chain{x};
  for (NodeIndex p : tm::direct_path(x, n)) chain.push_back(p);
  for (NodeIndex p : chain) {
    // A blank node has no key pair in the chain, so it is passed over without advancing the
    // secret.
    if (tree.is_blank(p)) continue;
    suite::HpkeKeyPair pair = node_key_pair(secret);
    check(pair.public_key == tree.node(p)->encryption_key(), ErrorKind::invalid,
          "welcome path secret does not give the tree's public key");
    keys.set(p, std::move(pair));
    secret = suite::derive_secret(secret, "path");
  }
}

}  // namespace quorvelle::mls
