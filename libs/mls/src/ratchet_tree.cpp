/*
 * Keeps the ratchet tree of a group as a flat array, with leaves at even indexes and parents at
 * odd ones, and checks trees received from others. A blank node is an empty optional, and n leaves
 * take 2n - 1 slots, where n is a power of two. hashes_ runs parallel to nodes_ and caches subtree
 * hashes, so a change to a node must be followed by touched or by a full reset of the cache. Trees
 * come in through from_nodes, which checks their shape, while validate_tree checks parent hashes,
 * keys and leaf signatures.
 */
#include "quorvelle/mls/ratchet_tree.hpp"

#include <algorithm>

#include "quorvelle/mls/cipher_suite.hpp"
#include "quorvelle/mls/error.hpp"

namespace quorvelle::mls {

namespace tm = tree_math;

RatchetTree::RatchetTree(LeafNode first) {
  nodes_.resize(1);
  nodes_[0] = Node{std::move(first)};
  hashes_.assign(1, std::nullopt);
}

RatchetTree RatchetTree::from_nodes(const RatchetTreeNodes& nodes) {
  check(!nodes.empty(), ErrorKind::invalid, "empty ratchet tree");
  // to_nodes drops trailing blanks, so a list that ends in one is not in the form it produces.
  check(nodes.back().has_value(), ErrorKind::invalid, "ratchet tree ends in a blank node");
  check(nodes.size() <= (std::size_t{1} << 31), ErrorKind::invalid, "ratchet tree too large");
  // Finds the smallest full tree that holds the list. Five nodes give 1, 2, then 4 leaves, so the
  // width becomes 7 and indexes 5 and 6 stay blank.
  std::size_t leaves = 1;
  while (2 * leaves - 1 < nodes.size()) leaves *= 2;
  RatchetTree t;
  t.nodes_.assign(2 * leaves - 1, std::nullopt);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i]) continue;
    bool want_leaf = (i % 2) == 0;
    // Later code calls leaf() or parent() on the strength of the index's parity alone, so the
    // types must match here.
    check(nodes[i]->is_leaf() == want_leaf, ErrorKind::invalid, "ratchet tree node of the wrong type");
    t.nodes_[i] = nodes[i];
  }
  t.hashes_.assign(t.nodes_.size(), std::nullopt);
  // Unmerged leaves must be occupied leaves below the node that lists them.
  for (NodeIndex x = 1; x < t.nodes_.size(); x += 2) {
    if (!t.nodes_[x]) continue;
    for (LeafIndex l : t.nodes_[x]->parent().unmerged_leaves) {
      NodeIndex ln = tm::node_of(l);
      check(ln < t.nodes_.size() && tm::in_subtree(ln, x) && t.nodes_[ln].has_value(), ErrorKind::invalid,
            "unmerged leaf outside its node's subtree or blank");
    }
  }
  return t;
}

RatchetTreeNodes RatchetTree::to_nodes() const {
  std::size_t end = nodes_.size();
  while (end > 0 && !nodes_[end - 1]) --end;
  return RatchetTreeNodes(nodes_.begin(), nodes_.begin() + static_cast<std::ptrdiff_t>(end));
}

// Returns null for a blank leaf or an index past the end. The pointer refers into nodes_, so it
// must not be kept across calls that change the tree.
const LeafNode* RatchetTree::leaf(LeafIndex i) const {
  NodeIndex x = tm::node_of(i);
  if (x >= nodes_.size() || !nodes_[x]) return nullptr;
  return &nodes_[x]->leaf();
}

const ParentNode* RatchetTree::parent_node(NodeIndex x) const {
  if (x >= nodes_.size() || !nodes_[x] || nodes_[x]->is_leaf()) return nullptr;
  return &nodes_[x]->parent();
}

std::vector<LeafIndex> RatchetTree::members() const {
  std::vector<LeafIndex> out;
  for (LeafIndex i = 0; i < leaf_count(); ++i) {
    if (nodes_[tm::node_of(i)]) out.push_back(i);
  }
  return out;
}

// Lists the non-blank nodes that together cover the occupied leaves below x. An occupied node
// stands for its subtree, except for its unmerged leaves, which are added separately; a blank
// parent is replaced by the resolutions of its children, left first. With node 1 and leaf node 2
// blank and leaf node 0 occupied, node 1 resolves to {0}. x must lie inside the array.
std::vector<NodeIndex> RatchetTree::resolution(NodeIndex x) const {
  std::vector<NodeIndex> out;
  std::function<void(NodeIndex)> walk = [&](NodeIndex n) {
    if (nodes_[n]) {
      out.push_back(n);
      if (!tm::is_leaf(n)) {
        for (LeafIndex l : nodes_[n]->parent().unmerged_leaves) out.push_back(tm::node_of(l));
      }
      return;
    }
    if (tm::is_leaf(n)) return;
    walk(*tm::left(n));
    walk(*tm::right(n));
  };
  walk(x);
  return out;
}

// Returns the child of parent on the side away from node, which must lie below parent. For parent
// 3 and node 0 the children are 1 and 5, so the result is 5.
NodeIndex RatchetTree::copath_child(NodeIndex parent, NodeIndex node) {
  NodeIndex l = *tm::left(parent), r = *tm::right(parent);
  return tm::in_subtree(node, l) ? r : l;
}

std::vector<NodeIndex> RatchetTree::filtered_direct_path(LeafIndex leaf) const {
  NodeIndex x = tm::node_of(leaf);
  std::vector<NodeIndex> out;
  for (NodeIndex p : tm::direct_path(x, leaf_count())) {
    // A parent is skipped when nobody is on its other side. In a four-leaf tree with leaf 1 blank,
    // leaf 0's path of nodes 1 and 3 loses node 1, because its other child, node 2, resolves to
    // nothing.
    if (!resolution(copath_child(p, x)).empty()) out.push_back(p);
  }
  return out;
}

// ---- hashes ------------------------------------------------------------------------------------

// The tree hash of x (section 7.8). With `excluded`, the hash the subtree had before those leaves
// were added: they count as blank and leave the unmerged lists. A subtree holding none of them
// hashes as it is, and that hash is kept until the subtree changes.
Bytes RatchetTree::compute_hash(NodeIndex x, const std::set<LeafIndex>* excluded) const {
  // Decided afresh for each subtree, so a hash with exclusions still uses the cache where it can.
  // Excluding leaf 3 from the hash of root 3 recomputes node 5 but takes node 1 as it stands.
  if (excluded && std::none_of(excluded->begin(), excluded->end(),
                               [&](LeafIndex l) { return tm::in_subtree(tm::node_of(l), x); })) {
    excluded = nullptr;
  }
  if (!excluded && hashes_[x]) return *hashes_[x];
  tls::Writer w;
  if (tm::is_leaf(x)) {
    w.u8(static_cast<std::uint8_t>(NodeType::leaf));
    // The leaf index is hashed even when the leaf is blank, so blank leaves at different positions
    // hash differently.
    w.u32(tm::leaf_of(x));
    if (nodes_[x] && !(excluded && excluded->contains(tm::leaf_of(x)))) {
      w.u8(1);
      tls::write(w, nodes_[x]->leaf());
    } else {
      w.u8(0);
    }
  } else {
    w.u8(static_cast<std::uint8_t>(NodeType::parent));
    if (!nodes_[x]) {
      w.u8(0);
    } else if (excluded) {
      // Works on a copy, because the stored node must keep its unmerged list.
      ParentNode p = nodes_[x]->parent();
      std::erase_if(p.unmerged_leaves, [&](LeafIndex l) { return excluded->contains(l); });
      w.u8(1);
      tls::write(w, p);
    } else {
      w.u8(1);
      tls::write(w, nodes_[x]->parent());
    }
    w.opaque(compute_hash(*tm::left(x), excluded));
    w.opaque(compute_hash(*tm::right(x), excluded));
  }
  Bytes hash = suite::hash(w.bytes());
  // A hash made with exclusions describes an earlier state of the subtree and must not enter the
  // cache.
  if (!excluded) hashes_[x] = hash;
  return hash;
}

Bytes RatchetTree::tree_hash(NodeIndex x) const { return compute_hash(x, nullptr); }

Bytes RatchetTree::root_hash() const {
  check(!nodes_.empty(), ErrorKind::state, "empty tree");
  return tree_hash(tm::root(leaf_count()));
}

// p must be a non-blank parent and s its child on the side away from the committer. Leaves
// unmerged at p joined after its key was set, so they are left out to reproduce the sibling hash
// of that moment.
Bytes RatchetTree::parent_hash(NodeIndex p, NodeIndex s) const {
  const ParentNode& pn = nodes_.at(p)->parent();
  std::set<LeafIndex> excluded(pn.unmerged_leaves.begin(), pn.unmerged_leaves.end());
  tls::Writer w;
  w.opaque(pn.encryption_key);
  w.opaque(pn.parent_hash);
  w.opaque(compute_hash(s, excluded.empty() ? nullptr : &excluded));
  return suite::hash(w.bytes());
}

// Each non-blank parent must be vouched for by exactly one node below it, one that stores the
// parent's hash. Either child may be the side the commit came from, so both are tried.
bool RatchetTree::parent_hashes_valid() const {
  for (NodeIndex p = 1; p < nodes_.size(); p += 2) {
    if (!nodes_[p]) continue;
    const ParentNode& pn = nodes_[p]->parent();
    int chained = 0;
    for (NodeIndex c : {*tm::left(p), *tm::right(p)}) {
      NodeIndex s = c == *tm::left(p) ? *tm::right(p) : *tm::left(p);
      Bytes ph = parent_hash(p, s);
      std::vector<NodeIndex> res = resolution(c);
      std::set<NodeIndex> unmerged_below;
      for (LeafIndex l : pn.unmerged_leaves) {
        if (tm::in_subtree(tm::node_of(l), c)) unmerged_below.insert(tm::node_of(l));
      }
      for (NodeIndex d : res) {
        const Node& dn = *nodes_[d];
        const Bytes* d_ph = nullptr;
        if (dn.is_leaf()) {
          // Only a leaf that came from a commit carries a parent hash; other leaves cannot vouch
          // for a parent.
          if (dn.leaf().leaf_node_source == LeafNodeSource::commit) d_ph = &dn.leaf().parent_hash;
        } else {
          d_ph = &dn.parent().parent_hash;
        }
        if (!d_ph || *d_ph != ph) continue;
        std::set<NodeIndex> rest(res.begin(), res.end());
        rest.erase(d);
        // Apart from d, the resolution may hold only leaves added since p was set. For p = 3 and c
        // = 1, with leaf 1 unmerged at both nodes, the resolution is {1, 2}; removing node 1
        // leaves {2}, which matches.
        if (rest == unmerged_below) ++chained;
      }
    }
    if (chained != 1) return false;
  }
  return true;
}

// ---- changes -----------------------------------------------------------------------------------

void RatchetTree::touched(NodeIndex x) {
  // A hash covers the whole subtree, so x and its ancestors go stale while the rest stay valid.
  // Call this after any resize, since the path depends on the current leaf count.
  hashes_[x].reset();
  std::uint32_t n = leaf_count();
  for (NodeIndex p : tm::direct_path(x, n)) hashes_[p].reset();
}

void RatchetTree::extend() {
  // Widths go 0, 1, 3, 7 and so on. The old tree becomes the left half under a new blank root, so
  // existing indexes do not move.
  std::size_t width = nodes_.empty() ? 1 : nodes_.size() * 2 + 1;
  nodes_.resize(width);
  hashes_.assign(width, std::nullopt);
}

void RatchetTree::truncate() {
  while (nodes_.size() > 1) {
    std::size_t half = (nodes_.size() - 1) / 2;  // nodes of the left subtree
    bool right_blank = true;
    // The scan starts past the root, which is dropped unread along with the right half.
    // remove_leaf therefore blanks the path, root included, before truncating. At width 7, half is
    // 3 and nodes 4 to 6 are examined.
    for (std::size_t i = half + 1; i < nodes_.size(); ++i) {
      if (nodes_[i]) {
        right_blank = false;
        break;
      }
    }
    if (!right_blank) break;
    nodes_.resize(half);
    hashes_.assign(half, std::nullopt);
  }
}

LeafIndex RatchetTree::add_leaf(LeafNode leaf) {
  LeafIndex i = 0;
  if (nodes_.empty()) {
    extend();
  } else {
    while (i < leaf_count() && nodes_[tm::node_of(i)]) ++i;
    // When no leaf is blank, i already names the first leaf of the new right half: with two
    // occupied leaves, i is 2, the width grows from 3 to 7, and the leaf lands at node 4.
    if (i == leaf_count()) extend();
  }
  NodeIndex x = tm::node_of(i);
  nodes_[x] = Node{std::move(leaf)};
  for (NodeIndex p : tm::direct_path(x, leaf_count())) {
    // The new member does not hold the private keys of existing parents, so each non-blank
    // ancestor must list it as unmerged.
    if (nodes_[p]) nodes_[p]->parent().unmerged_leaves.push_back(i);
  }
  touched(x);
  return i;
}

// Replaces the leaf alone and keeps the parents above it, unlike update_leaf, which also blanks
// the path.
void RatchetTree::set_leaf(LeafIndex i, LeafNode leaf) {
  NodeIndex x = tm::node_of(i);
  check(x < nodes_.size(), ErrorKind::invalid, "leaf index outside the tree");
  nodes_[x] = Node{std::move(leaf)};
  touched(x);
}

void RatchetTree::blank_path(LeafIndex i) {
  NodeIndex x = tm::node_of(i);
  for (NodeIndex p : tm::direct_path(x, leaf_count())) nodes_[p].reset();
  touched(x);
}

void RatchetTree::update_leaf(LeafIndex i, LeafNode leaf) {
  // this-> is needed because the parameter leaf hides the method of that name.
  check(this->leaf(i) != nullptr, ErrorKind::invalid, "update of a blank leaf");
  set_leaf(i, std::move(leaf));
  blank_path(i);
}

void RatchetTree::remove_leaf(LeafIndex i) {
  check(leaf(i) != nullptr, ErrorKind::invalid, "removal of a blank leaf");
  NodeIndex x = tm::node_of(i);
  nodes_[x].reset();
  blank_path(i);
  truncate();
}

// Installs the new public keys on the path of leaf i, lowest first, and returns the parent hash
// that the committer's new leaf has to carry. The leaf itself is not replaced here. Blanking the
// path first does not affect the filtering, which looks only at nodes off the path.
Bytes RatchetTree::merge_path_keys(LeafIndex i, const std::vector<HPKEPublicKey>& keys) {
  NodeIndex x = tm::node_of(i);
  blank_path(i);
  std::vector<NodeIndex> fdp = filtered_direct_path(i);
  check(fdp.size() == keys.size(), ErrorKind::invalid, "update path length differs from the filtered direct path");
  for (std::size_t k = 0; k < fdp.size(); ++k) {
    nodes_[fdp[k]] = Node{ParentNode{keys[k], {}, {}}};
    touched(fdp[k]);
  }
  // Parent hashes go from the root down: each node carries the hash of the next one above it.
  Bytes above;
  // The k-- > 0 test ends the loop at zero without wrapping the unsigned counter. With four
  // occupied leaves and i = 0, node 3 keeps an empty parent hash, node 1 gets the hash of node 3
  // with sibling 5, and the hash of node 1 with sibling 2 is returned.
  for (std::size_t k = fdp.size(); k-- > 0;) {
    nodes_[fdp[k]]->parent().parent_hash = above;
    touched(fdp[k]);
    // below need not be a direct child, as filtered nodes may lie between; it only tells
    // copath_child which side the path is on.
    NodeIndex below = k == 0 ? x : fdp[k - 1];
    above = parent_hash(fdp[k], copath_child(fdp[k], below));
  }
  return above;
}

std::optional<LeafIndex> RatchetTree::find_leaf(const std::function<bool(const LeafNode&)>& pred) const {
  for (LeafIndex i = 0; i < leaf_count(); ++i) {
    const LeafNode* l = leaf(i);
    if (l && pred(*l)) return i;
  }
  return std::nullopt;
}

}  // namespace quorvelle::mls

#include "quorvelle/mls/key_package.hpp"

namespace quorvelle::mls {

void validate_tree(const RatchetTree& tree, ByteView group_id) {
  check(tree.parent_hashes_valid(), ErrorKind::invalid_signature, "ratchet tree parent hashes do not verify");
  // An unmerged leaf is listed by every non-blank node between it and the node that lists it.
  for (NodeIndex p = 1; p < tree.node_count(); p += 2) {
    const ParentNode* pn = tree.parent_node(p);
    if (!pn) continue;
    for (LeafIndex l : pn->unmerged_leaves) {
      for (NodeIndex q : tree_math::direct_path(tree_math::node_of(l), tree.leaf_count())) {
        // The path is walked upward, so stopping at p limits the check to nodes between the leaf
        // and p.
        if (q == p) break;
        const ParentNode* qn = tree.parent_node(q);
        check(!qn || std::find(qn->unmerged_leaves.begin(), qn->unmerged_leaves.end(), l) != qn->unmerged_leaves.end(),
              ErrorKind::invalid, "unmerged leaf missing from a node below the one that lists it");
      }
    }
  }
  // Encryption keys must be unique across leaves and parents together, signature keys across
  // leaves.
  std::set<Bytes> encryption_keys, signature_keys;
  for (NodeIndex x = 0; x < tree.node_count(); ++x) {
    const auto& n = tree.node(x);
    if (!n) continue;
    check(encryption_keys.insert(n->encryption_key()).second, ErrorKind::invalid,
          "encryption key used twice in the tree");
    if (!n->is_leaf()) continue;
    const LeafNode& leaf = n->leaf();
    check(signature_keys.insert(leaf.signature_key).second, ErrorKind::invalid,
          "signature key used twice in the tree");
    // Passing the leaf's own source means any source is accepted here, and without a time the
    // lifetime is not tested. The index comes from the leaf's position in the tree.
    validate_leaf_node(leaf, leaf.leaf_node_source, group_id, tree_math::leaf_of(x), std::nullopt);
  }
}

}  // namespace quorvelle::mls
