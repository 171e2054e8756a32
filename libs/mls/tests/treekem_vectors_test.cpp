/*
 * Runs update paths from both ends: recorded paths from the public vectors are merged and
 * decrypted by the other members, and fresh paths are created, merged and decrypted the same way.
 * In between, paths that reuse a key must be refused. The starting tree is never changed, because
 * each attempt works on its own copy. A path is merged before it is decrypted, since the group
 * context used for decryption carries the merged tree's hash.
 */
#include <gtest/gtest.h>

#include "quorvelle/mls/error.hpp"
#include "quorvelle/mls/key_package.hpp"
#include "quorvelle/mls/treekem.hpp"
#include "quorvelle/testsupport/vectors.hpp"

using namespace quorvelle;
using namespace quorvelle::mls;

namespace {
using testsupport::hex;

// Rebuilds one member's private keys: its leaf key as given, and the key pair of each listed
// parent node derived from that node's path secret.
TreePrivateKeys keys_of(const nlohmann::json& lp) {
  TreePrivateKeys k;
  SecretBytes priv(hex(lp["encryption_priv"]));
  // The public half is computed from the private key, so comparing it with the tree later really
  // tests that the two belong together.
  k.set(tree_math::node_of(lp["index"].get<LeafIndex>()), {priv, suite::hpke_public_key(priv)});
  for (const auto& ps : lp["path_secrets"]) k.set_from_path_secret(ps["node"].get<NodeIndex>(), hex(ps["path_secret"]));
  return k;
}
}  // namespace

TEST(MlsTreeKem, UpdatePathsFromVectors) {
  QV_VECTORS_OR_SKIP(path, "mls/treekem.json");
  int checked = 0;
  for (const auto& c : testsupport::load_json(path)) {
    if (c["cipher_suite"] != 1) continue;
    SCOPED_TRACE("case " + std::to_string(checked++));
    auto tree = RatchetTree::from_nodes(tls::decode<RatchetTreeNodes>(hex(c["ratchet_tree"])));
    GroupContext base;
    base.group_id = hex(c["group_id"]);
    base.epoch = c["epoch"].get<std::uint64_t>();
    base.confirmed_transcript_hash = hex(c["confirmed_transcript_hash"]);

    // Keeps the JSON and not the keys, so that each use below starts from a newly built key set.
    std::map<LeafIndex, nlohmann::json> privates;
    for (const auto& lp : c["leaves_private"]) {
      auto keys = keys_of(lp);
      for (const auto& [x, pair] : keys.all()) {
        // A member must not hold a key for a blank node, and the next check needs the node to
        // exist.
        ASSERT_TRUE(tree.node(x).has_value()) << x;
        EXPECT_EQ(tree.node(x)->encryption_key(), pair.public_key) << x;
      }
      privates[lp["index"].get<LeafIndex>()] = lp;
    }

    for (const auto& up : c["update_paths"]) {
      auto sender = up["sender"].get<LeafIndex>();
      SCOPED_TRACE("sender " + std::to_string(sender));
      auto update_path = tls::decode<UpdatePath>(hex(up["update_path"]));
      RatchetTree merged = tree;
      ASSERT_NO_THROW(merge_update_path(merged, sender, update_path, base.group_id));
      GroupContext ctx = base;
      // Must be set before decrypting: the context is bound into the path secrets' encryption, so
      // a hash from before the merge would make decryption fail.
      ctx.tree_hash = merged.root_hash();
      EXPECT_EQ(hex_encode(ctx.tree_hash), up["tree_hash_after"].get<std::string>());
      for (const auto& [j, lp] : privates) {
        // The path holds no ciphertext for its own sender.
        if (j == sender) continue;
        auto keys = keys_of(lp);
        std::map<NodeIndex, SecretBytes> secrets;
        SecretBytes commit = decrypt_update_path(merged, keys, j, sender, update_path, ctx, {}, &secrets);
        EXPECT_EQ(hex_encode(commit), up["commit_secret"].get<std::string>());
        // This is the lowest node both members sit under, and the receiver's path secret starts
        // there. For leaves 0 and 3, nodes 0 and 6 meet at node 3.
        NodeIndex ancestor = tree_math::common_ancestor(tree_math::node_of(j), tree_math::node_of(sender));
        ASSERT_TRUE(secrets.contains(ancestor));
        // The expected secrets are listed by receiving leaf, not by node.
        EXPECT_EQ(hex_encode(secrets.at(ancestor)), up["path_secrets"][j].get<std::string>()) << j;
      }

      // A key that the tree already holds is refused on a path node and on the committer's leaf.
      std::optional<LeafIndex> other;
      for (LeafIndex j = 0; j < tree.leaf_count() && !other; ++j) {
        if (j != sender && tree.leaf(j)) other = j;
      }
      if (other && !update_path.nodes.empty()) {
        UpdatePath on_node = update_path;
        on_node.nodes.back().encryption_key = tree.leaf(*other)->encryption_key;
        UpdatePath on_leaf = update_path;
        on_leaf.leaf_node.encryption_key = tree.leaf(*other)->encryption_key;
        // The changed leaf is signed again, so that the refusal is not down to a stale signature.
        sign_leaf_node(on_leaf.leaf_node, hex(privates.at(sender)["signature_priv"]), base.group_id, sender);
        for (const UpdatePath* bad : {&on_node, &on_leaf}) {
          RatchetTree t = tree;
          try {
            merge_update_path(t, sender, *bad, base.group_id);
            ADD_FAILURE() << "a reused key was accepted";
          } catch (const ProtocolError& e) {
            EXPECT_EQ(e.kind, ErrorKind::invalid) << e.what();
          }
        }
      }

      // A fresh path from the same sender reaches every other member with one commit secret.
      RatchetTree fresh = tree;
      auto sender_keys = keys_of(privates.at(sender));
      GroupContext fresh_ctx = base;
      // Creation also updates its arguments: fresh_ctx starts without a tree hash and comes back
      // with the one the receivers' merged tree must match.
      CreatedPath created = create_update_path(fresh, sender_keys, sender, *tree.leaf(sender),
                                               hex(privates.at(sender)["signature_priv"]), fresh_ctx, {}, system_random());
      RatchetTree received = tree;
      ASSERT_NO_THROW(merge_update_path(received, sender, created.path, base.group_id));
      EXPECT_EQ(received.root_hash(), fresh_ctx.tree_hash);
      EXPECT_TRUE(received.parent_hashes_valid());
      for (const auto& [j, lp] : privates) {
        if (j == sender) continue;
        auto keys = keys_of(lp);
        // Each receiver opens the path with its old keys and must reach the creator's commit
        // secret.
        EXPECT_EQ(decrypt_update_path(received, keys, j, sender, created.path, fresh_ctx, {}), created.commit_secret);
      }
    }
  }
  EXPECT_GT(checked, 0);
}
