// Message protection: the public vectors, and the sender ratchet's limits (replay, forward
// distance, out-of-order tolerance).
#include <gtest/gtest.h>

#include "quorvelle/mls/cipher_suite.hpp"
#include "quorvelle/mls/error.hpp"
#include "quorvelle/mls/framing.hpp"
#include "quorvelle/testsupport/vectors.hpp"

using namespace quorvelle;
using namespace quorvelle::mls;

namespace {
using testsupport::hex;

// Default limits, shared by open_message and Channel::open. The reordering test below relies on
// their five-key window.
const RatchetLimits limits{};

// Verifies the given MLSMessage (public or private) and returns its content.
FramedContent open_message(const Bytes& bytes, SecretTree& tree, const nlohmann::json& c, const GroupContext& ctx) {
  // Throws if the bytes don't parse. The message must hold a public or a private message, since
  // std::get throws on any other body.
  auto msg = tls::decode<MLSMessage>(bytes);
  AuthenticatedContent ac;
  if (auto* pub = std::get_if<PublicMessage>(&msg.body)) {
    ac = unprotect_public(*pub, hex(c["membership_key"]), ctx);
  } else {
    // The tree is taken by reference because opening consumes the ratchet key of the message's
    // generation, so a second open of the same message with this tree would fail.
    ac = unprotect_private(std::get<PrivateMessage>(msg.body), tree, hex(c["sender_data_secret"]), limits);
  }
  EXPECT_TRUE(verify_content(ac, hex(c["signature_pub"]), ctx));
  // Leaf 1 is the sender in the vectors, and frame uses the same leaf, so one check serves both.
  EXPECT_EQ(ac.content.sender, (Sender{SenderType::member, 1}));
  return ac.content;
}

// Builds signed content from leaf 1, ready for protect_public or protect_private. The wire format
// must match the protection applied later, because the signature covers it.
AuthenticatedContent frame(const nlohmann::json& c, WireFormat wf, std::variant<Bytes, Proposal, Commit> body,
                           const GroupContext& ctx) {
  AuthenticatedContent ac;
  ac.wire_format = wf;
  ac.content.group_id = ctx.group_id;
  ac.content.epoch = ctx.epoch;
  ac.content.sender = Sender{SenderType::member, 1};
  ac.content.body = std::move(body);
  // Signing comes after the group, epoch, sender, body and wire format are set, since all of them
  // go into the signed bytes.
  sign_content(ac, hex(c["signature_priv"]), ctx);
  // A commit must carry a confirmation tag. Filler bytes do here: the tag is outside the
  // signature, and nothing in this test compares it with a key schedule.
  if (ac.content.content_type() == ContentType::commit) ac.auth.confirmation_tag = Bytes(32, 7);
  return ac;
}
}  // namespace

TEST(MlsProtection, MessagesFromVectors) {
  QV_VECTORS_OR_SKIP(path, "mls/message-protection.json");
  int checked = 0;
  for (const auto& c : testsupport::load_json(path)) {
    if (c["cipher_suite"] != 1) continue;
    ++checked;
    GroupContext ctx;
    ctx.group_id = hex(c["group_id"]);
    ctx.epoch = c["epoch"].get<std::uint64_t>();
    ctx.tree_hash = hex(c["tree_hash"]);
    ctx.confirmed_transcript_hash = hex(c["confirmed_transcript_hash"]);
    Bytes sds = hex(c["sender_data_secret"]);

    std::vector<std::pair<std::string, std::variant<Bytes, Proposal, Commit>>> bodies = {
        {"proposal", tls::decode<Proposal>(hex(c["proposal"]))},
        {"commit", tls::decode<Commit>(hex(c["commit"]))},
        {"application", hex(c["application"])},
    };
    for (auto& [name, body] : bodies) {
      SCOPED_TRACE(name);
      // Each body gets a new tree, so keys used up by one message cannot affect the next. Two
      // leaves are enough for a sender at leaf 1.
      SecretTree tree(hex(c["encryption_secret"]), 2);
      if (name != "application") {
        EXPECT_EQ(open_message(hex(c[name + "_pub"]), tree, c, ctx).body, body);
        auto ac = frame(c, WireFormat::public_message, body, ctx);
        PublicMessage pm = protect_public(ac, hex(c["membership_key"]), ctx);
        EXPECT_EQ(open_message(tls::encode(MLSMessage{ProtocolVersion::mls10, pm}), tree, c, ctx).body, body);
      } else {
        // Application data must never travel as a public message, so protecting it that way has to
        // throw.
        auto ac = frame(c, WireFormat::public_message, body, ctx);
        EXPECT_THROW(protect_public(ac, hex(c["membership_key"]), ctx), ProtocolError);
      }
      EXPECT_EQ(open_message(hex(c[name + "_priv"]), tree, c, ctx).body, body);
      auto ac = frame(c, WireFormat::private_message, body, ctx);
      // Sender and receiver each derive their own tree from the same secret, as two members would.
      // The tree above has already spent a key on the vector's message, and sealing spends one in
      // the sender's tree.
      SecretTree sender_tree(hex(c["encryption_secret"]), 2);
      PrivateMessage pm = protect_private(ac, sender_tree, sds, 256, system_random());
      SecretTree receiver_tree(hex(c["encryption_secret"]), 2);
      EXPECT_EQ(open_message(tls::encode(MLSMessage{ProtocolVersion::mls10, pm}), receiver_tree, c, ctx).body, body);
    }
  }
  // Fails the test if the file held no case for suite 1, where the loop would otherwise pass
  // without checking anything.
  EXPECT_GT(checked, 0);
}

namespace {
// One sender and one receiver whose trees start from the same fixed secrets, so any two channels
// begin in the same state and one can open what another sealed. Each seal moves the sender's
// ratchet on by one generation.
struct Channel {
  Bytes secret = Bytes(32, 9);
  Bytes sds = Bytes(32, 3);
  SecretTree sender{secret, 2};
  SecretTree receiver{secret, 2};
  GroupContext ctx{ProtocolVersion::mls10, CipherSuite::mls_128_dhkemx25519_aes128gcm_sha256_ed25519, {1}, 4, {}, {}, {}};

  PrivateMessage seal(std::uint8_t marker) {
    AuthenticatedContent ac;
    ac.wire_format = WireFormat::private_message;
    ac.content.group_id = ctx.group_id;
    ac.content.epoch = ctx.epoch;
    ac.content.sender = Sender{SenderType::member, 0};
    // The marker fills the whole body, so the opened bytes show which message was read.
    ac.content.body = Bytes(1024, marker);
    // A placeholder of Ed25519 signature length. It suffices because open unprotects the message
    // without calling verify_content.
    ac.auth.signature = Bytes(64, 0);
    return protect_private(ac, sender, sds, 256, system_random());
  }
  Bytes open(const PrivateMessage& m) {
    return std::get<Bytes>(unprotect_private(m, receiver, sds, limits).content.body);
  }
};
}  // namespace

TEST(MlsProtection, RatchetRefusesReplayAndFarFutureAndToleratesReordering) {
  Channel ch;
  std::vector<PrivateMessage> sent;
  // Message i is sealed at generation i, so the indices below can be read as generations.
  for (std::uint8_t i = 0; i < 8; ++i) sent.push_back(ch.seal(i));
  // Padded: 1024 bytes of data plus framing round up to a multiple of 256 before the tag.
  EXPECT_EQ((sent[0].ciphertext.size() - 16) % 256, 0u);

  EXPECT_EQ(ch.open(sent[6]), Bytes(1024, 6));  // generations 0..5 skipped, all within tolerance
  EXPECT_EQ(ch.open(sent[2]), Bytes(1024, 2));  // out of order
  // Generation 5 is still held: opening 6 kept the keys of 1 to 5, and opening 2 removed just its
  // own.
  EXPECT_EQ(ch.open(sent[5]), Bytes(1024, 5));
  try {
    ch.open(sent[2]);  // replay: its key was consumed
    ADD_FAILURE() << "replay accepted";
  } catch (const ProtocolError& e) {
    EXPECT_EQ(e.kind, ErrorKind::no_key);
  }
  EXPECT_THROW(ch.open(sent[0]), ProtocolError);  // 0 fell out of the five-key window
  EXPECT_EQ(ch.open(sent[1]), Bytes(1024, 1));
  // The next unused generation still opens after the refusals, so failed attempts did not disturb
  // the ratchet.
  EXPECT_EQ(ch.open(sent[7]), Bytes(1024, 7));
}

TEST(MlsProtection, RatchetRefusesBeyondForwardDistance) {
  SenderRatchet r(SecretBytes(Bytes(32, 1)));
  // Five skipped keys are kept, and a jump of at most 1000 generations is allowed.
  RatchetLimits lim{5, 1000};
  EXPECT_FALSE(r.take(1001, lim).has_value());
  EXPECT_EQ(r.next_generation(), 0u);  // nothing derived for a refused generation
  // Exactly at the limit: from next generation 0, a jump to 1000 is accepted while 1001 was
  // refused.
  ASSERT_TRUE(r.take(1000, lim).has_value());
  EXPECT_EQ(r.next_generation(), 1001u);
  EXPECT_TRUE(r.take(999, lim).has_value());
  // Taking 1000 leaves the keys of 995 to 999, so 999 opens and 994 is the first one too old.
  EXPECT_FALSE(r.take(994, lim).has_value());
}

TEST(MlsProtection, TamperedPrivateMessagesAreRefused) {
  Channel ch;
  PrivateMessage m = ch.seal(1);
  for (auto field : {&PrivateMessage::ciphertext, &PrivateMessage::encrypted_sender_data, &PrivateMessage::authenticated_data}) {
    PrivateMessage bad = m;
    // An empty field has no byte to flip, so one is added instead. This happens for
    // authenticated_data, which seal leaves empty.
    if ((bad.*field).empty()) (bad.*field).push_back(0); else (bad.*field)[0] ^= 1;
    // A new receiver for each field, so a refusal comes from the change and not from a key spent
    // by an earlier attempt.
    Channel fresh;
    EXPECT_THROW(fresh.open(bad), ProtocolError);
  }
  // A forged ciphertext naming the real message's generation does not use up its key.
  PrivateMessage forged = m;
  forged.ciphertext[100] ^= 1;  // past the sample that keys the sender data
  EXPECT_THROW(ch.open(forged), ProtocolError);
  EXPECT_EQ(ch.open(m), Bytes(1024, 1));

  PrivateMessage other_epoch = m;
  other_epoch.epoch += 1;
  EXPECT_THROW(ch.open(other_epoch), ProtocolError);
}
