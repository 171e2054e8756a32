/*
 * Does the index arithmetic of a binary tree stored in an array, with leaves at even indices and
 * parents at odd ones. A node's level, the number of its trailing one bits, drives the moves up
 * and down. The shape is that of a tree padded to a power-of-two leaf count, so right() can name a
 * node beyond node_width().
 */
#include "quorvelle/mls/tree_math.hpp"

namespace quorvelle::mls::tree_math {

std::uint32_t level(NodeIndex x) {
  if ((x & 1) == 0) return 0;
  std::uint32_t k = 0;
  while (((x >> k) & 1) == 1) ++k;
  return k;
}

std::uint32_t node_width(std::uint32_t n) { return n == 0 ? 0 : 2 * (n - 1) + 1; }

// Five leaves give width 9, k = 3 and root 7. The 64-bit shift keeps the comparison valid when w
// needs all 32 bits.
NodeIndex root(std::uint32_t n_leaves) {
  std::uint32_t w = node_width(n_leaves);
  std::uint32_t k = 0;
  while ((std::uint64_t{1} << (k + 1)) <= w) ++k;  // k = floor(log2(w))
  return (NodeIndex{1} << k) - 1;
}

std::optional<NodeIndex> left(NodeIndex x) {
  std::uint32_t k = level(x);
  if (k == 0) return std::nullopt;
  return x ^ (NodeIndex{1} << (k - 1));
}

std::optional<NodeIndex> right(NodeIndex x) {
  std::uint32_t k = level(x);
  if (k == 0) return std::nullopt;
  return x ^ (NodeIndex{3} << (k - 1));
}

namespace {
// The parent in an unbounded (infinitely wide) tree.
NodeIndex parent_step(NodeIndex x) {
  // Node 5 has level 1 and b = 1, so (5 | 2) ^ 4 gives its parent 3.
  std::uint32_t k = level(x);
  NodeIndex b = (x >> (k + 1)) & 1;
  return (x | (NodeIndex{1} << k)) ^ (b << (k + 1));
}
}  // namespace

std::optional<NodeIndex> parent(NodeIndex x, std::uint32_t n_leaves) {
  if (n_leaves == 0 || x == root(n_leaves) || x >= node_width(n_leaves)) return std::nullopt;
  // For trees whose leaf count is a power of two, one step is enough; the array form pads
  // the tree to such a size, so the parent is always inside it.
  return parent_step(x);
}

std::optional<NodeIndex> sibling(NodeIndex x, std::uint32_t n_leaves) {
  auto p = parent(x, n_leaves);
  if (!p) return std::nullopt;
  if (x < *p) return right(*p);
  return left(*p);
}

// Excludes x and includes the root. x must lie within the root's subtree, since reaching the root
// is the only way out of the loop.
std::vector<NodeIndex> direct_path(NodeIndex x, std::uint32_t n_leaves) {
  std::vector<NodeIndex> d;
  NodeIndex r = root(n_leaves);
  if (x == r) return d;
  while (x != r) {
    x = parent_step(x);
    d.push_back(x);
  }
  return d;
}

std::vector<NodeIndex> copath(NodeIndex x, std::uint32_t n_leaves) {
  std::vector<NodeIndex> d = direct_path(x, n_leaves);
  if (d.empty()) return {};
  // For node 0 of four leaves the path 1, 3 becomes 0, 1, whose siblings are 2 and 5.
  d.insert(d.begin(), x);
  d.pop_back();
  std::vector<NodeIndex> c;
  c.reserve(d.size());
  for (NodeIndex y : d) c.push_back(*sibling(y, n_leaves));
  return c;
}

bool in_subtree(NodeIndex x, NodeIndex a) {
  // Nodes 4, 5 and 6 all shift to 1 for a = 5, so a node counts as part of its own subtree.
  std::uint32_t k = level(a);
  return (x >> (k + 1)) == (a >> (k + 1));
}

NodeIndex common_ancestor(NodeIndex x, NodeIndex y) {
  std::uint32_t lx = level(x) + 1, ly = level(y) + 1;
  if (lx <= ly && (x >> ly) == (y >> ly)) return y;
  if (ly <= lx && (x >> lx) == (y >> lx)) return x;
  NodeIndex xn = x, yn = y;
  std::uint32_t k = 0;
  while (xn != yn) {
    xn >>= 1;
    yn >>= 1;
    ++k;
  }
  // Nodes 0 and 4 become equal after k = 3 shifts, giving 0 + 4 - 1 = 3. Equal inputs have
  // returned above, so k is at least 1.
  return (xn << k) + (NodeIndex{1} << (k - 1)) - 1;
}

}  // namespace quorvelle::mls::tree_math
