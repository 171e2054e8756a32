// Key schedule, PSK secret, transcript hashes and secret tree against the public vectors.
#include <gtest/gtest.h>

#include "quorvelle/mls/cipher_suite.hpp"
#include "quorvelle/mls/framing.hpp"
#include "quorvelle/mls/key_schedule.hpp"
#include "quorvelle/mls/secret_tree.hpp"
#include "quorvelle/testsupport/vectors.hpp"

using namespace quorvelle;
using namespace quorvelle::mls;

namespace {
using testsupport::hex;
using testsupport::hexs;
}  // namespace

TEST(MlsKeySchedule, EpochsFromVectors) {
  QV_VECTORS_OR_SKIP(path, "mls/key-schedule.json");
  int checked = 0;
  for (const auto& c : testsupport::load_json(path)) {
    if (c["cipher_suite"] != 1) continue;
    ++checked;
    // Carries the init secret from one epoch to the next: the vector supplies the first, and each
    // round replaces it with the one it derived.
    SecretBytes init(hex(c["initial_init_secret"]));
    std::uint64_t epoch = 0;
    for (const auto& e : c["epochs"]) {
      SCOPED_TRACE("epoch " + std::to_string(epoch));
      GroupContext ctx;
      ctx.group_id = hex(c["group_id"]);
      // Epochs count up from 0 in file order. The increment comes after the trace above, so the
      // trace and the context show the same number.
      ctx.epoch = epoch++;
      ctx.tree_hash = hex(e["tree_hash"]);
      ctx.confirmed_transcript_hash = hex(e["confirmed_transcript_hash"]);
      // The encoded context is an input to the derivation, so checking it first separates an
      // encoding error from an error in the key schedule.
      EXPECT_EQ(hexs(tls::encode(ctx)), e["group_context"]);
      EpochSecrets s = epoch_secrets(init, hex(e["commit_secret"]), hex(e["psk_secret"]), ctx);
      EXPECT_EQ(hexs(s.joiner_secret), e["joiner_secret"]);
      EXPECT_EQ(hexs(s.welcome_secret), e["welcome_secret"]);
      // Derives the welcome secret again from the joiner and PSK secrets alone, as a new member
      // must, and expects the value the committer's route gave.
      EXPECT_EQ(hexs(welcome_secret(s.joiner_secret, hex(e["psk_secret"]))), e["welcome_secret"]);
      EXPECT_EQ(hexs(s.init_secret), e["init_secret"]);
      EXPECT_EQ(hexs(s.sender_data_secret), e["sender_data_secret"]);
      EXPECT_EQ(hexs(s.encryption_secret), e["encryption_secret"]);
      EXPECT_EQ(hexs(s.exporter_secret), e["exporter_secret"]);
      EXPECT_EQ(hexs(s.epoch_authenticator), e["epoch_authenticator"]);
      EXPECT_EQ(hexs(s.external_secret), e["external_secret"]);
      EXPECT_EQ(hexs(s.confirmation_key), e["confirmation_key"]);
      EXPECT_EQ(hexs(s.membership_key), e["membership_key"]);
      EXPECT_EQ(hexs(s.resumption_psk), e["resumption_psk"]);
      // External keys aren't stored in the schedule: the public key is derived from
      // external_secret, so the same secret has to give the same key.
      EXPECT_EQ(hexs(external_public_key(s.external_secret)), e["external_pub"]);
      const auto& x = e["exporter"];
      EXPECT_EQ(hexs(mls_exporter(s.exporter_secret, x["label"].get<std::string>(), hex(x["context"]),
                                  x["length"].get<std::size_t>())),
                x["secret"]);
      // Uses our own result, not the vector's, so the epochs form a real chain: an error here also
      // shows up in every later epoch.
      init = s.init_secret;
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(MlsKeySchedule, PskSecretFromVectors) {
  QV_VECTORS_OR_SKIP(path, "mls/psk_secret.json");
  int checked = 0;
  for (const auto& c : testsupport::load_json(path)) {
    if (c["cipher_suite"] != 1) continue;
    // The file's order must be kept, because each PSK is mixed in along with its index and the
    // number of PSKs. The same PSKs in another order give another secret.
    std::vector<PskInput> psks;
    for (const auto& p : c["psks"]) {
      PreSharedKeyID id;
      // Set here because the vectors list only an id, a nonce and the secret for each PSK. The
      // type is part of the encoded id and so affects the result.
      id.psktype = PSKType::external;
      id.psk_id = hex(p["psk_id"]);
      id.psk_nonce = hex(p["psk_nonce"]);
      psks.push_back({id, SecretBytes(hex(p["psk"]))});
    }
    // The count is printed on failure as the position among suite 1 cases, starting at 0. It is
    // raised only afterwards for that reason.
    EXPECT_EQ(hexs(psk_secret(psks)), c["psk_secret"]) << checked;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(MlsKeySchedule, TranscriptHashesFromVectors) {
  QV_VECTORS_OR_SKIP(path, "mls/transcript-hashes.json");
  int checked = 0;
  for (const auto& c : testsupport::load_json(path)) {
    if (c["cipher_suite"] != 1) continue;
    ++checked;
    auto ac = tls::decode<AuthenticatedContent>(hex(c["authenticated_content"]));
    // Only commits enter the transcript and carry a confirmation tag, so the steps below make no
    // sense for other content.
    ASSERT_EQ(ac.content.content_type(), ContentType::commit);
    Bytes confirmed = confirmed_transcript_hash(hex(c["interim_transcript_hash_before"]), ac);
    EXPECT_EQ(hexs(confirmed), c["confirmed_transcript_hash_after"]);
    // The tag is a MAC over the new confirmed hash, so recomputing it must give the tag the commit
    // itself carries.
    EXPECT_EQ(hexs(confirmation_tag(hex(c["confirmation_key"]), confirmed)), hexs(ac.auth.confirmation_tag));
    // The interim hash adds the confirmation tag to the confirmed hash and is the starting value
    // for the next commit. The order is therefore confirmed hash, tag, interim hash.
    EXPECT_EQ(hexs(interim_transcript_hash(confirmed, ac.auth.confirmation_tag)), c["interim_transcript_hash_after"]);
  }
  EXPECT_GT(checked, 0);
}

TEST(MlsSecretTree, KeysFromVectors) {
  QV_VECTORS_OR_SKIP(path, "mls/secret-tree.json");
  int checked = 0;
  for (const auto& c : testsupport::load_json(path)) {
    if (c["cipher_suite"] != 1) continue;
    ++checked;
    const auto& sd = c["sender_data"];
    // The key depends on the ciphertext as well as the secret, because a sample of the ciphertext
    // goes into the derivation.
    SenderDataKey sdk = sender_data_key(hex(sd["sender_data_secret"]), hex(sd["ciphertext"]));
    EXPECT_EQ(hexs(sdk.key), sd["key"]);
    EXPECT_EQ(hexs(sdk.nonce), sd["nonce"]);
    // The number of leaf lists sets the size of the tree, and with it the path from the root
    // secret to each leaf. A wrong count would change the keys.
    auto n = static_cast<std::uint32_t>(c["leaves"].size());
    SecretTree tree(hex(c["encryption_secret"]), n);
    for (std::uint32_t leaf = 0; leaf < n; ++leaf) {
      for (const auto& g : c["leaves"][leaf]) {
        auto gen = g["generation"].get<std::uint32_t>();
        // Each leaf has two separate ratchets, one for handshake messages and one for application
        // messages. The same generation number gives unrelated keys in the two, so both are
        // checked for every listed generation.
        KeyAndNonce h = tree.ratchet(leaf, RatchetType::handshake).peek(gen);
        KeyAndNonce a = tree.ratchet(leaf, RatchetType::application).peek(gen);
        EXPECT_EQ(hexs(h.key), g["handshake_key"]);
        EXPECT_EQ(hexs(h.nonce), g["handshake_nonce"]);
        EXPECT_EQ(hexs(a.key), g["application_key"]);
        EXPECT_EQ(hexs(a.nonce), g["application_nonce"]);
      }
    }
  }
  EXPECT_GT(checked, 0);
}
