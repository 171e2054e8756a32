// Ratchet tree against the public vectors: resolutions, tree hashes, parent hashes and leaf
// signatures of received trees; the structural effect of add, update and remove proposals.
#include <gtest/gtest.h>

#include "quorvelle/mls/error.hpp"
#include "quorvelle/mls/ratchet_tree.hpp"
#include "quorvelle/testsupport/vectors.hpp"

using namespace quorvelle;
using namespace quorvelle::mls;

namespace {
using testsupport::hex;
}  // namespace

TEST(MlsTreeVectors, Validation) {
  QV_VECTORS_OR_SKIP(path, "mls/tree-validation.json");
  int checked = 0;
  for (const auto& c : testsupport::load_json(path)) {
    if (c["cipher_suite"] != 1) continue;
    SCOPED_TRACE("case " + std::to_string(checked));
    auto tree = RatchetTree::from_nodes(tls::decode<RatchetTreeNodes>(hex(c["tree"])));
    // An assertion, because the loop below indexes the vector's arrays by node and must not run
    // past them.
    ASSERT_EQ(c["resolutions"].size(), tree.node_count());
    for (NodeIndex x = 0; x < tree.node_count(); ++x) {
      // The order matters as well as the content, since path secrets are encrypted to a
      // resolution's nodes in sequence.
      EXPECT_EQ(tree.resolution(x), c["resolutions"][x].get<std::vector<NodeIndex>>()) << x;
      EXPECT_EQ(hex_encode(tree.tree_hash(x)), c["tree_hashes"][x].get<std::string>()) << x;
    }
    EXPECT_TRUE(tree.parent_hashes_valid());
    // The group id is needed because leaves that came from an update or a commit sign over it.
    EXPECT_NO_THROW(validate_tree(tree, hex(c["group_id"])));
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(MlsTreeVectors, TamperedTreesAreRefused) {
  QV_VECTORS_OR_SKIP(path, "mls/tree-validation.json");
  auto c = testsupport::load_json(path)[2];
  auto nodes = tls::decode<RatchetTreeNodes>(hex(c["tree"]));
  Bytes group_id = hex(c["group_id"]);
  // A parent key changed: its parent-hash chain breaks.
  for (std::size_t x = 1; x < nodes.size(); x += 2) {
    // Odd indices are parent nodes. Blank ones have no key to change, so the loop takes the first
    // filled one and stops there.
    if (!nodes[x]) continue;
    auto bad = nodes;
    bad[x]->parent().encryption_key[0] ^= 1;
    EXPECT_FALSE(RatchetTree::from_nodes(bad).parent_hashes_valid()) << x;
    break;
  }
  // A leaf signature over the wrong group.
  EXPECT_THROW(validate_tree(RatchetTree::from_nodes(nodes), Bytes{1, 2, 3}), ProtocolError);
  // A parent node at a leaf position.
  auto misplaced = nodes;
  // Index 0 is a leaf position and index 1 a parent position, so the node's type contradicts its
  // place.
  misplaced[0] = nodes[1];
  EXPECT_THROW(RatchetTree::from_nodes(misplaced), ProtocolError);
  // A trailing blank is not the extension's form.
  auto trailing = nodes;
  trailing.push_back(std::nullopt);
  EXPECT_THROW(RatchetTree::from_nodes(trailing), ProtocolError);
}

TEST(MlsTreeVectors, Operations) {
  QV_VECTORS_OR_SKIP(path, "mls/tree-operations.json");
  int i = 0;
  for (const auto& c : testsupport::load_json(path)) {
    SCOPED_TRACE("case " + std::to_string(i++));
    auto tree = RatchetTree::from_nodes(tls::decode<RatchetTreeNodes>(hex(c["tree_before"])));
    EXPECT_EQ(hex_encode(tree.root_hash()), c["tree_hash_before"].get<std::string>());
    auto proposal = tls::decode<Proposal>(hex(c["proposal"]));
    auto sender = c["proposal_sender"].get<LeafIndex>();
    if (auto* add = std::get_if<Add>(&proposal.value)) {
      // An add names no position: the tree picks the leaf itself, so the sender plays no part
      // here.
      tree.add_leaf(add->key_package.leaf_node);
    } else if (auto* update = std::get_if<Update>(&proposal.value)) {
      // An update carries no leaf index. It replaces the proposer's own leaf, which is why the
      // vector's sender is needed.
      tree.update_leaf(sender, update->leaf_node);
    } else if (auto* remove = std::get_if<Remove>(&proposal.value)) {
      // The proposal names the leaf to remove, which need not be the sender's.
      tree.remove_leaf(remove->removed);
    } else {
      FAIL() << "unexpected proposal type";
    }
    // Comparing the encoded tree also checks which parents were blanked, the unmerged leaves and
    // whether the tree shrank, and shows a difference more directly than the root hash.
    EXPECT_EQ(hex_encode(tls::encode(tree.to_nodes())), c["tree_after"].get<std::string>());
    EXPECT_EQ(hex_encode(tree.root_hash()), c["tree_hash_after"].get<std::string>());
  }
}
