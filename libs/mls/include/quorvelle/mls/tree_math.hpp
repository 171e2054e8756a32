#pragma once
// Array representation of the left-balanced binary tree (RFC 9420 section 4.2 and appendix C).
// Leaves sit at even node indices, parents at odd ones; a tree of n leaves (n a power of two)
// has 2n - 1 nodes.
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvelle::mls::tree_math {

using NodeIndex = std::uint32_t;
using LeafIndex = std::uint32_t;

inline constexpr NodeIndex node_of(LeafIndex leaf) { return 2 * leaf; }
inline constexpr LeafIndex leaf_of(NodeIndex node) { return node / 2; }
inline constexpr bool is_leaf(NodeIndex x) { return (x & 1) == 0; }

// The level of a node: 0 for leaves, k for a parent whose index ends in k one-bits.
std::uint32_t level(NodeIndex x);
std::uint32_t node_width(std::uint32_t n_leaves);
NodeIndex root(std::uint32_t n_leaves);
// Children of a parent node; a leaf has none.
std::optional<NodeIndex> left(NodeIndex x);
std::optional<NodeIndex> right(NodeIndex x);
// Parent and sibling within a tree of n_leaves leaves; the root has none.
std::optional<NodeIndex> parent(NodeIndex x, std::uint32_t n_leaves);
std::optional<NodeIndex> sibling(NodeIndex x, std::uint32_t n_leaves);
// The parents of a node up to and including the root (the node itself is not included).
std::vector<NodeIndex> direct_path(NodeIndex x, std::uint32_t n_leaves);
// The siblings of the node and of each node of its direct path except the root.
std::vector<NodeIndex> copath(NodeIndex x, std::uint32_t n_leaves);
// Whether x lies in the subtree of ancestor a.
bool in_subtree(NodeIndex x, NodeIndex a);
// The lowest common ancestor of two nodes.
NodeIndex common_ancestor(NodeIndex x, NodeIndex y);

}  // namespace quorvelle::mls::tree_math
