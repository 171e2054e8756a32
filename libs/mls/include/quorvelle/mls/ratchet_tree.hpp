#pragma once
// The ratchet tree (RFC 9420 section 7): a full binary tree in array form whose leaves hold the
// members' LeafNodes and whose parents hold the shared HPKE keys. Tree hashes (7.8), parent
// hashes (7.9), resolutions, the filtered direct path and the structural changes of proposals
// (7.7) live here; TreeKEM's secrets live with the group state.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "quorvelle/mls/messages.hpp"
#include "quorvelle/mls/tree_math.hpp"

namespace quorvelle::mls {

using tree_math::LeafIndex;
using tree_math::NodeIndex;

class RatchetTree {
 public:
  RatchetTree() = default;
  // A tree of one member.
  explicit RatchetTree(LeafNode first);

  // From the ratchet_tree extension's form: padded with blanks to a full tree. Refuses nodes
  // of the wrong type for their position, an empty tree and a last node that is blank.
  static RatchetTree from_nodes(const RatchetTreeNodes& nodes);
  // The extension's form: the array with its trailing blank nodes removed.
  RatchetTreeNodes to_nodes() const;

  std::uint32_t leaf_count() const { return static_cast<std::uint32_t>((nodes_.size() + 1) / 2); }
  std::uint32_t node_count() const { return static_cast<std::uint32_t>(nodes_.size()); }
  const std::optional<Node>& node(NodeIndex x) const { return nodes_.at(x); }
  const LeafNode* leaf(LeafIndex i) const;
  const ParentNode* parent_node(NodeIndex x) const;
  bool is_blank(NodeIndex x) const { return !nodes_.at(x).has_value(); }
  // Leaf indices of the occupied leaves, in order.
  std::vector<LeafIndex> members() const;

  std::vector<NodeIndex> resolution(NodeIndex x) const;
  std::vector<NodeIndex> filtered_direct_path(LeafIndex leaf) const;
  // The child of `parent` that is not an ancestor of (or equal to) `node`.
  static NodeIndex copath_child(NodeIndex parent, NodeIndex node);

  Bytes root_hash() const;
  Bytes tree_hash(NodeIndex x) const;
  // The parent hash of P with copath child S (section 7.9), with S's original tree hash.
  Bytes parent_hash(NodeIndex p, NodeIndex s) const;
  // Every non-blank parent node is parent-hash valid (section 7.9.2, top down).
  [[nodiscard]] bool parent_hashes_valid() const;

  // Structural changes (section 7.7 and 12.1): the new leaf's index for an add.
  LeafIndex add_leaf(LeafNode leaf);
  void update_leaf(LeafIndex i, LeafNode leaf);
  void remove_leaf(LeafIndex i);
  void set_leaf(LeafIndex i, LeafNode leaf);
  // Blanks the direct path of a leaf.
  void blank_path(LeafIndex i);
  // Writes the public keys of an update path onto the leaf's filtered direct path (clearing
  // their unmerged leaves) and sets their parent hashes; returns the parent hash that the
  // leaf itself must carry. `keys` has one entry per node of the filtered direct path.
  Bytes merge_path_keys(LeafIndex i, const std::vector<HPKEPublicKey>& keys);
  // The leaf index of the first leaf satisfying the predicate.
  std::optional<LeafIndex> find_leaf(const std::function<bool(const LeafNode&)>& pred) const;

  friend bool operator==(const RatchetTree& a, const RatchetTree& b) { return a.nodes_ == b.nodes_; }

 private:
  // The tree hash of x, or with `excluded` the hash it had without those leaves (see the source).
  Bytes compute_hash(NodeIndex x, const std::set<LeafIndex>* excluded) const;
  void touched(NodeIndex x);
  void truncate();
  void extend();

  std::vector<std::optional<Node>> nodes_;
  mutable std::vector<std::optional<Bytes>> hashes_;
};

}  // namespace quorvelle::mls

namespace quorvelle::mls {
// The checks of a whole tree that a joiner makes (section 12.4.3.1): parent hashes, every leaf
// valid at its position (signature over the group id and leaf index for update and commit
// leaves), encryption keys unique over all nodes and signature keys unique over the leaves.
// Throws ProtocolError.
void validate_tree(const RatchetTree& tree, ByteView group_id);
}  // namespace quorvelle::mls
