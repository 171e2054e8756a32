/*
 * Checks the tree index arithmetic against the public vectors for each listed tree size, then
 * against small hand-worked paths, ancestors and subtrees. Leaves sit at even node indices and
 * parents at odd ones, so leaf i is node 2i.
 */
#include <gtest/gtest.h>

#include "quorvelle/mls/tree_math.hpp"
#include "quorvelle/testsupport/vectors.hpp"

using namespace quorvelle::mls;

namespace {
// The vectors write null where a node has no such relative, such as a leaf's children or the
// root's parent.
std::optional<std::uint32_t> opt(const nlohmann::json& j) {
  if (j.is_null()) return std::nullopt;
  return j.get<std::uint32_t>();
}
}  // namespace

TEST(MlsTreeMath, MatchesVectors) {
  QV_VECTORS_OR_SKIP(path, "mls/tree-math.json");
  for (const auto& c : quorvelle::testsupport::load_json(path)) {
    auto n = c["n_leaves"].get<std::uint32_t>();
    SCOPED_TRACE(n);
    EXPECT_EQ(tree_math::node_width(n), c["n_nodes"].get<std::uint32_t>());
    EXPECT_EQ(tree_math::root(n), c["root"].get<std::uint32_t>());
    for (std::uint32_t i = 0; i < tree_math::node_width(n); ++i) {
      EXPECT_EQ(tree_math::left(i), opt(c["left"][i])) << i;
      EXPECT_EQ(tree_math::right(i), opt(c["right"][i])) << i;
      EXPECT_EQ(tree_math::parent(i, n), opt(c["parent"][i])) << i;
      EXPECT_EQ(tree_math::sibling(i, n), opt(c["sibling"][i])) << i;
    }
  }
}

TEST(MlsTreeMath, PathsAndAncestors) {
  // Eight leaves: leaf 2 (node 4) climbs 5, 3, 7; its copath is 6, 1, 11.
  EXPECT_EQ(tree_math::direct_path(4, 8), (std::vector<std::uint32_t>{5, 3, 7}));
  EXPECT_EQ(tree_math::copath(4, 8), (std::vector<std::uint32_t>{6, 1, 11}));
  EXPECT_TRUE(tree_math::direct_path(0, 1).empty());
  EXPECT_TRUE(tree_math::copath(0, 1).empty());
  // Arguments are node indices: 0 and 6 are leaves 0 and 3, whose paths 1, 3, 7 and 5, 3, 7 first
  // meet at 3.
  EXPECT_EQ(tree_math::common_ancestor(0, 6), 3u);
  EXPECT_EQ(tree_math::common_ancestor(4, 12), 7u);
  EXPECT_EQ(tree_math::common_ancestor(4, 5), 5u);
  EXPECT_EQ(tree_math::common_ancestor(2, 2), 2u);
  // The subtree under node 3 spans nodes 0 to 6, so 4 is inside and 8 is not.
  EXPECT_TRUE(tree_math::in_subtree(4, 3));
  EXPECT_FALSE(tree_math::in_subtree(8, 3));
}
