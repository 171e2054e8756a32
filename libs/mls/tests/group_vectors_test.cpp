// Welcome and passive-client vectors: joining groups made by other implementations and
// following their commits epoch by epoch.
#include <gtest/gtest.h>

#include "quorvelle/mls/cipher_suite.hpp"
#include "quorvelle/mls/group.hpp"
#include "quorvelle/mls/key_package.hpp"
#include "quorvelle/mls/key_schedule.hpp"
#include "quorvelle/testsupport/vectors.hpp"

using namespace quorvelle;
using namespace quorvelle::mls;

namespace {
using testsupport::hex;

// Decodes a whole MLSMessage and takes out the expected body. If the message holds another kind,
// std::get throws std::bad_variant_access and the test fails there.
template <class T>
T body_of(const Bytes& bytes) {
  return std::get<T>(tls::decode<MLSMessage>(bytes).body);
}

// Joins as the vector's passive client and applies every epoch; returns how many epochs matched.
void run_passive_client(const nlohmann::json& c) {
  // Everything the client knows beforehand has to be in the store before the join: the key
  // package's two private keys, the signer and the external PSKs. The join looks up the private
  // keys by key package, and commits may name any of the PSKs later.
  KeyStore store;
  auto kp = body_of<KeyPackage>(hex(c["key_package"]));
  store_key_package_private(store, kp, hex(c["init_priv"]), hex(c["encryption_priv"]));
  // The vector gives only the private signature key, so the public half is taken from the leaf
  // node of the key package.
  store_signer(store, Signer{SecretBytes(hex(c["signature_priv"])), kp.leaf_node.signature_key});
  for (const auto& psk : c["external_psks"]) store_external_psk(store, hex(psk["psk_id"]), hex(psk["psk"]));

  GroupConfig config;
  config.accept_public_handshake = true;
  // A later commit may refer to the resumption PSK of an earlier epoch, so many past ones are
  // kept.
  config.resumption_psks_kept = 1000;
  std::optional<RatchetTreeNodes> tree;
  // A null entry means that the tree isn't delivered separately. The join then gets a null pointer
  // and has to find the tree in the welcome's group info.
  if (!c["ratchet_tree"].is_null()) tree = tls::decode<RatchetTreeNodes>(hex(c["ratchet_tree"]));
  auto group = Group::join(store, config, body_of<Welcome>(hex(c["welcome"])), tree ? &*tree : nullptr);
  ASSERT_TRUE(group.has_value()) << group.error().message;
  EXPECT_EQ(hex_encode(group->epoch_authenticator()), c["initial_epoch_authenticator"].get<std::string>());

  int epoch = 0;
  for (const auto& e : c["epochs"]) {
    SCOPED_TRACE("epoch " + std::to_string(epoch++));
    for (const auto& p : e["proposals"]) {
      auto processed = group->process(tls::decode<MLSMessage>(hex(p)), &store);
      ASSERT_TRUE(processed.has_value()) << processed.error().message;
      ASSERT_TRUE(std::holds_alternative<ReceivedProposal>(*processed));
      // A commit may name proposals by reference instead of carrying them, so they must all be
      // stored before the commit is processed. Storing them doesn't change the epoch.
      group->store_pending_proposal(std::get<ReceivedProposal>(*processed));
    }
    auto processed = group->process(tls::decode<MLSMessage>(hex(e["commit"])), &store);
    ASSERT_TRUE(processed.has_value()) << processed.error().message;
    ASSERT_TRUE(std::holds_alternative<StagedCommit>(*processed));
    ASSERT_TRUE(group->merge_staged_commit(std::get<StagedCommit>(std::move(*processed))).has_value());
    // Stops at the first mismatch, since a client with the wrong epoch secrets can't follow any
    // later commit and would only add misleading failures.
    ASSERT_EQ(hex_encode(group->epoch_authenticator()), e["epoch_authenticator"].get<std::string>());
  }
}

void run_passive_file(const char* name) {
  auto found = testsupport::find_vector(name);
  if (!found) GTEST_SKIP() << "test vectors not found: " << name;
  int i = 0;
  for (const auto& c : testsupport::load_json(*found)) {
    if (c["cipher_suite"] != 1) continue;
    SCOPED_TRACE("case " + std::to_string(i++));
    run_passive_client(c);
    // A failed assertion in run_passive_client returns from that function only. This check keeps
    // the loop from going on to the next case.
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Fails if the file exists but has no suite 1 case, which would otherwise pass unnoticed.
  EXPECT_GT(i, 0);
}
}  // namespace

TEST(MlsWelcome, VectorsDecryptAndVerify) {
  QV_VECTORS_OR_SKIP(path, "mls/welcome.json");
  int checked = 0;
  for (const auto& c : testsupport::load_json(path)) {
    if (c["cipher_suite"] != 1) continue;
    ++checked;
    auto kp = body_of<KeyPackage>(hex(c["key_package"]));
    auto w = body_of<Welcome>(hex(c["welcome"]));
    Bytes ref = key_package_ref(kp);
    // A welcome holds one encrypted entry per new member, labelled with the reference of the key
    // package used. The entry with our reference is the one that init_priv opens.
    auto mine = std::find_if(w.secrets.begin(), w.secrets.end(), [&](const auto& s) { return s.new_member == ref; });
    ASSERT_NE(mine, w.secrets.end());
    // The encrypted group info is the context of this decryption, so the secrets open only
    // alongside the group info they were sent with.
    auto gs = tls::decode<GroupSecrets>(suite::decrypt_with_label(hex(c["init_priv"]), "Welcome", w.encrypted_group_info,
                                                                  mine->encrypted_group_secrets.kem_output,
                                                                  mine->encrypted_group_secrets.ciphertext));
    // zero_secret takes the place of the PSK secret, as these welcomes use no PSKs. The same value
    // must go into epoch_secrets_from_joiner below, or the confirmation tag won't match.
    WelcomeKey wk = welcome_key(welcome_secret(gs.joiner_secret, zero_secret()));
    auto gi = tls::decode<GroupInfo>(suite::aead_open(wk.key, wk.nonce, {}, w.encrypted_group_info));
    EXPECT_TRUE(suite::verify_with_label(hex(c["signer_pub"]), "GroupInfoTBS", group_info_tbs(gi), gi.signature));
    EpochSecrets s = epoch_secrets_from_joiner(gs.joiner_secret, zero_secret(), gi.group_context);
    // The tag is computed from the derived confirmation key, so a match confirms the joiner
    // secret, the group context and the key schedule in one comparison.
    EXPECT_EQ(confirmation_tag(s.confirmation_key, gi.group_context.confirmed_transcript_hash), gi.confirmation_tag);
  }
  EXPECT_GT(checked, 0);
}

TEST(MlsPassiveClient, Welcome) { run_passive_file("mls/passive-client-welcome.json"); }
TEST(MlsPassiveClient, HandlingCommit) { run_passive_file("mls/passive-client-handling-commit.json"); }
TEST(MlsPassiveClient, Random) { run_passive_file("mls/passive-client-random.json"); }
