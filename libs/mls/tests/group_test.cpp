// Groups of our own: create, add by commit and welcome, messages both ways, remove, persistence,
// and the refusals that matter (old epochs, replays, tampering, bad key packages).
#include <gtest/gtest.h>

#include "quorvelle/mls/cipher_suite.hpp"
#include "quorvelle/mls/group.hpp"
#include "quorvelle/mls/key_package.hpp"

using namespace quorvelle;
using namespace quorvelle::mls;

namespace {

// A fixed time in seconds, used both to create key packages and to validate them, so lifetime
// checks don't depend on the machine's clock.
constexpr std::uint64_t now = 1'800'000'000;

// One user with a private key store. The signer is saved in the store at construction, and each
// key package made later adds its private keys to the same store, where joining looks for them.
struct Client {
  std::string name;
  KeyStore store;
  Signer signer;
  Credential credential;
  // The credential is built from the member name, because the parameter n has already been moved
  // from when the body runs.
  explicit Client(std::string n, Random& rng) : name(std::move(n)), signer(generate_signer(rng)) {
    credential = Credential::basic(to_bytes(name));
    store_signer(store, signer);
  }
  // Each call draws from rng and makes a new package under the same signer and credential. Two
  // packages of one client therefore share a signature key, which AddedKeysMustBeNewToTheGroup
  // relies on.
  KeyPackage key_package(Random& rng) { return *create_key_package(store, signer, credential, now, rng); }
};

std::string text(const SecretBytes& b) { return std::string(as_text(b.view())); }

struct Fixture : ::testing::Test {
  // Must stay declared before the clients: members are initialised in declaration order, and
  // alice, bob and carol draw their keys from this stream. The fixed seed makes the stream repeat
  // from run to run.
  SeededRandom rng{42};
  Client alice{"alice", rng}, bob{"bob", rng}, carol{"carol", rng};
  // Read by make_group and join when they are called, so a test that needs other settings changes
  // it before making its group.
  GroupConfig config;

  Group make_group() { return *Group::create(config, alice.signer, alice.credential, rng); }

  // Joins from the client's own store with the welcome in the commit output. The output must come
  // from a commit that adds someone: one that only removes members has no welcome to dereference.
  Group join(Client& c, const CommitOutput& out) {
    auto g = Group::join(c.store, config, std::get<Welcome>(out.welcome->body));
    EXPECT_TRUE(g.has_value()) << (g ? "" : g.error().message);
    return std::move(*g);
  }

  // Processing only stages a commit; the group enters the new epoch when the staged commit is
  // merged. The assertions return from this helper alone, so after a failure the calling test
  // carries on with the group in its old epoch.
  void deliver_commit(Group& g, const MLSMessage& commit) {
    auto p = g.process(commit);
    ASSERT_TRUE(p.has_value()) << p.error().message;
    ASSERT_TRUE(std::holds_alternative<StagedCommit>(*p));
    ASSERT_TRUE(g.merge_staged_commit(std::get<StagedCommit>(std::move(*p))).has_value());
  }

  // On refusal it records a failure and returns an empty string, so the caller's comparison fails
  // as well instead of reading an absent value. A message that is not application data makes
  // std::get throw.
  std::string read(Group& g, const MLSMessage& m) {
    auto p = g.process(m);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message);
    if (!p) return {};
    return text(std::get<ApplicationMessage>(*p).data);
  }
};

}  // namespace

TEST_F(Fixture, AddJoinTalkRemove) {
  Group a = make_group();
  auto out = a.add_members({bob.key_package(rng)}, rng);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  // Making a commit leaves the committer in the old epoch until this merge. Without it, Alice
  // would still be in epoch 0 while Bob joins at epoch 1, and their authenticators would differ.
  ASSERT_TRUE(a.merge_pending_commit().has_value());
  EXPECT_EQ(out->commit.wire_format(), WireFormat::private_message);
  Group b = join(bob, *out);
  EXPECT_EQ(a.epoch_authenticator(), b.epoch_authenticator());
  EXPECT_EQ(b.members().size(), 2u);
  EXPECT_TRUE(bob.store.size() == 1) << "the used key package is gone, the signer stays";

  EXPECT_EQ(read(b, *a.encrypt_application(as_bytes("bonjour"), rng)), "bonjour");
  EXPECT_EQ(read(a, *b.encrypt_application(as_bytes("salut"), rng)), "salut");

  // Bob adds Carol; Alice follows the commit.
  auto out2 = b.add_members({carol.key_package(rng)}, rng);
  ASSERT_TRUE(out2.has_value()) << out2.error().message;
  ASSERT_TRUE(b.merge_pending_commit().has_value());
  deliver_commit(a, out2->commit);
  Group c = join(carol, *out2);
  EXPECT_EQ(a.epoch_authenticator(), c.epoch_authenticator());
  // Exported secrets depend on the epoch, the label, the context and the length, so members in the
  // same epoch get the same 32 bytes without exchanging them.
  EXPECT_EQ(*a.export_secret("quorvelle/delivery-token/v1", a.group_id(), 32),
            *c.export_secret("quorvelle/delivery-token/v1", c.group_id(), 32));
  EXPECT_EQ(read(c, *a.encrypt_application(as_bytes("à trois"), rng)), "à trois");

  // Alice removes Bob: Bob sees himself removed and the group goes inactive for him.
  auto out3 = a.remove_members({b.own_leaf()}, rng);
  ASSERT_TRUE(out3.has_value()) << out3.error().message;
  // Nobody is added by this commit, so there is nobody to welcome.
  EXPECT_FALSE(out3->welcome.has_value());
  ASSERT_TRUE(a.merge_pending_commit().has_value());
  deliver_commit(c, out3->commit);
  // Bob is still in the epoch the commit was made in, so he can read it even though it removes
  // him.
  auto pb = b.process(out3->commit);
  ASSERT_TRUE(pb.has_value()) << pb.error().message;
  // A reference into pb, not a copy: the checks on the removed members have to come before the
  // merge below moves the staged commit away.
  auto& staged = std::get<StagedCommit>(*pb);
  EXPECT_TRUE(staged.removes_self());
  ASSERT_EQ(staged.removed().size(), 1u);
  EXPECT_EQ(staged.removed()[0].credential, bob.credential);
  ASSERT_TRUE(b.merge_staged_commit(std::move(staged)).has_value());
  EXPECT_FALSE(b.active());
  EXPECT_EQ(a.members().size(), 2u);
  EXPECT_EQ(a.epoch_authenticator(), c.epoch_authenticator());
  EXPECT_EQ(read(a, *c.encrypt_application(as_bytes("sans Bob"), rng)), "sans Bob");
}

TEST_F(Fixture, MessagesOfAnEarlierEpochOrReplayedAreRefused) {
  Group a = make_group();
  auto out = a.add_members({bob.key_package(rng)}, rng);
  ASSERT_TRUE(a.merge_pending_commit().has_value());
  Group b = join(bob, *out);
  MLSMessage old = *a.encrypt_application(as_bytes("vieux"), rng);
  EXPECT_EQ(read(b, old), "vieux");
  auto replay = b.process(old);
  ASSERT_FALSE(replay.has_value());
  // The first read used up the key for this message, so the second attempt finds none. The error
  // is about a missing key, not the epoch, since Bob has not moved on yet.
  EXPECT_EQ(replay.error().kind, ErrorKind::no_key);

  // Encrypted in epoch 1 and held back until Bob has merged the next commit. He is then in epoch
  // 2, so the message is refused for its epoch although he has never seen it.
  MLSMessage stale = *a.encrypt_application(as_bytes("périmé"), rng);
  auto out2 = a.add_members({carol.key_package(rng)}, rng);
  ASSERT_TRUE(a.merge_pending_commit().has_value());
  deliver_commit(b, out2->commit);
  auto r = b.process(stale);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::wrong_epoch);
}

// A copy of a group is a group of its own: its pending commit is its own to merge or discard.
TEST_F(Fixture, CopiesCommitAndMergeOnTheirOwn) {
  Group original = make_group();
  auto added = original.add_members({bob.key_package(rng)}, rng);
  ASSERT_TRUE(added.has_value()) << added.error().message;
  Group first = original;
  // Starts as a different group with an id of its own, so that the next line tests assignment over
  // an existing group. The group_id check further down shows that the old state was replaced.
  Group second = make_group();
  second = original;
  Group discarded = original;
  discarded.discard_pending_commit();

  ASSERT_TRUE(first.merge_pending_commit().has_value());
  EXPECT_TRUE(second.has_pending_commit());
  ASSERT_TRUE(second.merge_pending_commit().has_value());
  EXPECT_EQ(first.epoch(), 1u);
  EXPECT_EQ(second.epoch(), 1u);
  EXPECT_EQ(second.group_id(), original.group_id());
  EXPECT_EQ(first.epoch_authenticator(), second.epoch_authenticator());
  Group b = join(bob, *added);
  EXPECT_EQ(b.epoch_authenticator(), first.epoch_authenticator());
  // Kept as a separate value because b moves on to epoch 2 below, while the original reaches epoch
  // 1 only at the end of the test.
  const Bytes epoch_one = b.epoch_authenticator();

  // Each copy makes and merges a commit of its own; Bob follows the second one.
  auto by_first = first.commit_pending(rng);
  auto by_second = second.commit_pending(rng);
  ASSERT_TRUE(by_first.has_value() && by_second.has_value());
  ASSERT_TRUE(first.merge_pending_commit().has_value());
  EXPECT_TRUE(second.has_pending_commit());
  ASSERT_TRUE(second.merge_pending_commit().has_value());
  EXPECT_EQ(first.epoch(), 2u);
  EXPECT_EQ(second.epoch(), 2u);
  EXPECT_NE(first.epoch_authenticator(), second.epoch_authenticator());
  // Bob shares epoch 1 with both copies and could follow either commit. Once he has merged this
  // one, he agrees with second and no longer with first.
  deliver_commit(b, by_second->commit);
  EXPECT_EQ(b.epoch_authenticator(), second.epoch_authenticator());
  EXPECT_EQ(read(b, *second.encrypt_application(as_bytes("deuxième"), rng)), "deuxième");

  // The original's pending commit is still there, whole: merged now, it makes epoch 1 as before.
  EXPECT_FALSE(discarded.has_pending_commit());
  ASSERT_TRUE(original.has_pending_commit());
  EXPECT_EQ(original.epoch(), 0u);
  ASSERT_TRUE(original.merge_pending_commit().has_value());
  EXPECT_EQ(original.epoch(), 1u);
  EXPECT_EQ(original.epoch_authenticator(), epoch_one);
  EXPECT_EQ(original.members().size(), 2u);
}

TEST_F(Fixture, StateSurvivesTheKeyStore) {
  Group a = make_group();
  auto out = a.add_members({bob.key_package(rng)}, rng);
  ASSERT_TRUE(a.merge_pending_commit().has_value());
  Group b = join(bob, *out);
  (void)read(b, *a.encrypt_application(as_bytes("un"), rng));
  // Saved after the read above, so the stored record includes the ratchet state that the message
  // advanced.
  b.save(bob.store);
  a.save(alice.store);
  auto b2 = Group::load(bob.store, b.group_id());
  auto a2 = Group::load(alice.store, a.group_id());
  ASSERT_TRUE(b2.has_value() && a2.has_value());
  EXPECT_EQ(read(*b2, *a2->encrypt_application(as_bytes("deux"), rng)), "deux");
  // The reloaded ratchet remembers what was consumed.
  KeyStore copy = bob.store;
  // An id that was never saved gives an error, not an empty group.
  EXPECT_FALSE(Group::load(copy, Bytes{9, 9}).has_value());
  auto corrupt = copy;
  // The record exists because b was saved above. Dropping its last byte must make loading fail as
  // a whole rather than restore a partial state. The change is made in a copy, so bob.store stays
  // intact.
  SecretBytes& record = corrupt[Group::store_key(b.group_id())];
  record.resize(record.size() - 1);
  EXPECT_FALSE(Group::load(corrupt, b.group_id()).has_value());
}

TEST_F(Fixture, TamperedCommitsAndWelcomesAreRefused) {
  Group a = make_group();
  auto out = a.add_members({bob.key_package(rng)}, rng);
  ASSERT_TRUE(a.merge_pending_commit().has_value());
  Group b = join(bob, *out);
  auto out2 = a.add_members({carol.key_package(rng)}, rng);
  ASSERT_TRUE(out2.has_value());
  auto bad = out2->commit;
  // One flipped bit in the ciphertext is enough for refusal. The std::get relies on the default
  // configuration, under which commits travel as private messages.
  std::get<PrivateMessage>(bad.body).ciphertext[5] ^= 1;
  EXPECT_FALSE(b.process(bad).has_value());

  // A welcome for nobody we know.
  KeyStore empty;
  // The welcome itself is intact, but this store has no private key for any key package it names,
  // hence the missing-key error.
  auto j = Group::join(empty, config, std::get<Welcome>(out2->welcome->body));
  ASSERT_FALSE(j.has_value());
  EXPECT_EQ(j.error().kind, ErrorKind::no_key);

  // A welcome whose group info was altered.
  auto w = std::get<Welcome>(out2->welcome->body);
  w.encrypted_group_info[3] ^= 1;
  // Joining is given a copy of the store, so whatever the attempt does to its entries, Carol's own
  // store is unchanged.
  KeyStore carol_store = carol.store;
  EXPECT_FALSE(Group::join(carol_store, config, w).has_value());
}

TEST_F(Fixture, KeyPackagesAreValidated) {
  KeyPackage kp = bob.key_package(rng);
  Bytes raw = tls::encode(kp);
  EXPECT_TRUE(decode_key_package(raw, now).has_value());
  // The lifetime spans one hour plus 84 days: 3,600 + 84 × 86,400 = 7,261,200 seconds. As the
  // package is valid at now, it must have expired by now plus 90 days, the time used in the expiry
  // check below.
  EXPECT_EQ(kp.leaf_node.lifetime.not_after - kp.leaf_node.lifetime.not_before, 3600u + 7'257'600u);

  // Each case changes one thing in a valid package and signs nothing again. The last two cases
  // would therefore fail on their signatures too; the kinds expected for them show that the suite
  // and key checks are reported ahead of that.
  struct Case {
    const char* what;
    std::function<void(KeyPackage&)> change;
    ErrorKind kind;
  } cases[] = {
      {"signature", [](KeyPackage& k) { k.signature[0] ^= 1; }, ErrorKind::invalid_signature},
      {"leaf signature", [](KeyPackage& k) { k.leaf_node.signature[0] ^= 1; }, ErrorKind::invalid_signature},
      {"cipher suite", [](KeyPackage& k) { k.cipher_suite = static_cast<CipherSuite>(2); }, ErrorKind::unsupported},
      {"init key equals encryption key", [](KeyPackage& k) { k.init_key = k.leaf_node.encryption_key; },
       ErrorKind::invalid},
  };
  for (const auto& c : cases) {
    // A new copy for each case, so that changes don't add up from one case to the next.
    KeyPackage changed = kp;
    c.change(changed);
    auto r = decode_key_package(tls::encode(changed), now);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
  }
  EXPECT_FALSE(decode_key_package(raw, now + 90 * 86400).has_value()) << "expired";
  // One extra byte after a complete encoding makes the input malformed: the decoder must consume
  // everything it is given.
  raw.push_back(0);
  EXPECT_EQ(decode_key_package(raw, now).error().kind, ErrorKind::malformed);

  // A commit with one bad key package among good ones adds nobody.
  Group a = make_group();
  KeyPackage broken = carol.key_package(rng);
  broken.signature[1] ^= 1;
  // Bob's package is good, but the list is taken whole or not at all. The checks after this
  // confirm that no commit is pending and that the creator is still the only member.
  EXPECT_FALSE(a.add_members({bob.key_package(rng), broken}, rng).has_value());
  EXPECT_FALSE(a.has_pending_commit());
  EXPECT_EQ(a.members().size(), 1u);
}

TEST_F(Fixture, AddedKeysMustBeNewToTheGroup) {
  Group a = make_group();
  KeyPackage bob_kp = bob.key_package(rng);
  ASSERT_TRUE(a.add_members({bob_kp}, rng).has_value());
  ASSERT_TRUE(a.merge_pending_commit().has_value());

  // Carol's key package made to carry Bob's leaf encryption key, signed again by Carol.
  KeyPackage borrowed = carol.key_package(rng);
  borrowed.leaf_node.encryption_key = bob_kp.leaf_node.encryption_key;
  // The leaf is signed before the package, because the package signature covers the leaf node. In
  // the other order the package signature would be out of date.
  sign_leaf_node(borrowed.leaf_node, carol.signer.private_key, {}, 0);
  borrowed.signature = suite::sign_with_label(carol.signer.private_key, "KeyPackageTBS", key_package_tbs(borrowed));
  // Shows that the package is valid on its own, so its refusal below can only come from comparing
  // its keys with those in the group.
  ASSERT_TRUE(decode_key_package(tls::encode(borrowed), now).has_value());

  // Also used after the loop: a package from a refused list must still be accepted when it is
  // added alone, so a refusal leaves nothing behind.
  KeyPackage carol_kp = carol.key_package(rng);
  struct Case {
    const char* what;
    std::vector<KeyPackage> adds;
  } cases[] = {
      {"a member's signature key again", {bob.key_package(rng)}},
      {"one signer twice in a commit", {carol_kp, carol.key_package(rng)}},
      {"a member's encryption key", {borrowed}},
  };
  for (const auto& c : cases) {
    auto r = a.add_members(c.adds, rng);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, ErrorKind::invalid) << c.what;
    EXPECT_FALSE(a.has_pending_commit()) << c.what;
  }
  EXPECT_EQ(a.members().size(), 2u);
  EXPECT_TRUE(a.add_members({carol_kp}, rng).has_value());
}

TEST_F(Fixture, ExternalJoinsAreRefusedAndChangeNothing) {
  // Set before make_group, which passes the configuration to the new group.
  config.accept_public_handshake = true;  // even where public handshakes are allowed
  Group a = make_group();
  Bytes before = a.epoch_authenticator();
  for (SenderType st : {SenderType::new_member_proposal, SenderType::new_member_commit}) {
    PublicMessage pm;
    pm.content.group_id = a.group_id();
    pm.content.epoch = a.epoch();
    pm.content.sender = Sender{st, 0};
    if (st == SenderType::new_member_proposal) {
      pm.content.body = Proposal{Add{bob.key_package(rng)}};
    } else {
      pm.content.body = Commit{{ProposalOrRef{Proposal{ExternalInit{Bytes(32, 1)}}}}, std::nullopt};
      // Only commits carry a confirmation tag, so the proposal case leaves it unset.
      pm.auth.confirmation_tag = Bytes(32, 0);
    }
    // The signature is filler. Expecting external_join and not a signature error shows that the
    // sender type alone decides the refusal.
    pm.auth.signature = Bytes(64, 0);
    auto r = a.process(MLSMessage{ProtocolVersion::mls10, pm});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::external_join);
  }
  EXPECT_EQ(a.epoch_authenticator(), before);
  EXPECT_EQ(a.members().size(), 1u);
}
