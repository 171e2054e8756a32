// The MLS client state: identity rules, group operations and their refusals, inbox items.
#include <gtest/gtest.h>

#include <algorithm>

#include "group_fixture.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/messaging/envelope.hpp"
#include "quorvelle/mls/codec.hpp"
#include "quorvelle/mls/framing.hpp"

namespace quorvelle::core {
namespace {

using namespace testing;

const std::string kRefused = std::string(texts::crypto_refused);

TEST(CredentialIdentity, AcceptsOnlyAccountColonDevice) {
  const std::string acct = account('q');
  struct Case {
    std::string name;
    Bytes identity;
    bool ok;
    std::string device;  // when ok
  };
  std::vector<Case> cases = {
      {"uuid device", to_bytes(acct + ":" + device(7)), true, device(7)},
      {"64-byte device", to_bytes(acct + ":" + std::string(64, 'd')), true, std::string(64, 'd')},
      {"65-byte device", to_bytes(acct + ":" + std::string(65, 'd')), false, ""},
      {"empty device", to_bytes(acct + ":"), false, ""},
      {"colon inside the device", to_bytes(acct + ":a:b"), true, "a:b"},
      {"colon at 31", to_bytes(acct.substr(1) + ":" + device(1)), false, ""},
      {"colon at 33", to_bytes(acct + "q:" + device(1)), false, ""},
      {"no colon", to_bytes(acct + device(1)), false, ""},
      {"upper case in the account", to_bytes("Q" + acct.substr(1) + ":" + device(1)), false, ""},
      {"digit outside base32", to_bytes("1" + acct.substr(1) + ":" + device(1)), false, ""},
      {"digit of base32", to_bytes("7" + acct.substr(1) + ":" + device(1)), true, device(1)},
      {"device not UTF-8", concat({as_bytes(acct + ":ab"), Bytes{0xc3}}), false, ""},
      {"empty identity", Bytes{}, false, ""},
  };
  const Bytes key(32, 9);
  for (const auto& c : cases) {
    auto id = credential_identity(mls::Credential::basic(c.identity), key);
    ASSERT_EQ(id.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(id.error(), CryptoError::unexpected_identity()) << c.name;
      EXPECT_EQ(id.error().text(), "identité inattendue dans un paquet de clés");
      continue;
    }
    EXPECT_EQ(id->account_id, std::string(as_text(c.identity).substr(0, 32))) << c.name;
    EXPECT_EQ(id->device_id, c.device) << c.name;
    EXPECT_EQ(id->signature_key, key) << c.name;
  }

  mls::Credential x509;
  x509.credential_type = mls::CredentialType::x509;
  x509.identity = to_bytes(acct + ":" + device(1));
  EXPECT_FALSE(credential_identity(x509, key).has_value());
}

TEST(E2eeState, FreshStateHasItsCredentialAndKeyPackagesOfItsIdentity) {
  auto state = make_state(account('a'), device(1));
  EXPECT_EQ(as_text(state.credential().identity), account('a') + ":" + device(1));
  EXPECT_EQ(state.signature_public_key().size(), 32u);
  EXPECT_TRUE(state.group_ids().empty());
  const std::size_t entries = state.key_store().size();
  EXPECT_GE(entries, 1u);

  auto kps = state.key_packages(3);
  ASSERT_TRUE(kps.has_value());
  ASSERT_EQ(kps->size(), 3u);
  for (const auto& kp : *kps) {
    auto id = key_package_identity(kp, testing::test_clock());
    ASSERT_TRUE(id.has_value()) << id.error().text();
    EXPECT_EQ(*id, (MemberIdentity{account('a'), device(1), state.signature_public_key()}));
  }
  EXPECT_NE((*kps)[0], (*kps)[1]);
  EXPECT_EQ(state.key_store().size(), entries + 3);  // the private parts
}

TEST(E2eeState, TwoDevicesOfOneAccountAreTwoMembers) {
  auto laptop = make_state(account('a'), device(1));
  auto phone = make_state(account('a'), device(2));
  auto friend_ = make_state(account('b'), device(3));
  Bytes gid = group_of(laptop, {&phone, &friend_});

  auto members = laptop.group_members(gid);
  ASSERT_TRUE(members.has_value());
  ASSERT_EQ(members->size(), 3u);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& m : *members) seen.emplace_back(m.account_id, m.device_id);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {account('a'), device(1)}, {account('a'), device(2)}, {account('b'), device(3)}}));
  EXPECT_EQ(relay(phone, laptop, gid, "du téléphone"), "du téléphone");

  // Removing one device of the account leaves the other one in.
  auto commit = laptop.remove_members(gid, {MemberIdentity{account('a'), device(2), {}}});
  ASSERT_TRUE(commit.has_value()) << commit.error().text();
  auto seen_by_friend = friend_.process_message(*commit);
  ASSERT_TRUE(seen_by_friend.has_value()) << seen_by_friend.error().text();
  auto& c = std::get<ProcessedMessage::Commit>(seen_by_friend->value);
  ASSERT_EQ(c.removed.size(), 1u);
  EXPECT_EQ(c.removed[0].device_id, device(2));
  EXPECT_EQ(c.removed[0].signature_key, phone.signature_public_key());
  EXPECT_EQ(laptop.group_members(gid)->size(), 2u);
}

TEST(E2eeState, CommitRemovingThisDeviceDropsTheGroup) {
  auto alice = make_state(account('a'), device(1));
  auto bob = make_state(account('b'), device(2));
  auto carol = make_state(account('c'), device(3));
  Bytes gid = group_of(alice, {&bob, &carol});

  auto commit = alice.remove_members(gid, {MemberIdentity{account('b'), device(2), {}}});
  ASSERT_TRUE(commit.has_value());
  auto processed = bob.process_message(*commit);
  ASSERT_TRUE(processed.has_value()) << processed.error().text();
  auto& c = std::get<ProcessedMessage::Commit>(processed->value);
  EXPECT_EQ(c.group_id, gid);
  ASSERT_EQ(c.removed.size(), 1u);
  EXPECT_EQ(c.removed[0].account_id, account('b'));
  EXPECT_TRUE(c.added.empty());
  EXPECT_FALSE(bob.has_group(gid));

  ASSERT_TRUE(carol.process_message(*commit).has_value());
  EXPECT_EQ(relay(alice, bob, gid, "tu n'es plus là"), "groupe inconnu");
  EXPECT_EQ(relay(alice, carol, gid, "à deux"), "à deux");
  EXPECT_EQ(error_text(bob.encrypt_for_group(gid, as_bytes("x"))), "groupe inconnu");
}

TEST(E2eeState, OneBadKeyPackageAddsNobody) {
  auto alice = make_state(account('a'), device(1));
  auto bob = make_state(account('b'), device(2));
  auto carol = make_state(account('c'), device(3));
  Bytes gid = *alice.create_group();
  const Bytes good1 = one_key_package(bob);
  const Bytes good2 = one_key_package(carol);

  Bytes truncated(good1.begin(), good1.end() - 1);
  Bytes other_suite = good1;
  other_suite[3] = 0x02;
  Bytes bad_signature = good1;
  bad_signature.back() ^= 1;
  Bytes bad_identity;
  {
    auto stranger = make_state("not-an-account", device(4));
    bad_identity = one_key_package(stranger);
  }
  testing::test_clock().advance_seconds(90 * 86400);
  auto late = make_state(account('d'), device(5));
  Bytes not_yet_valid = one_key_package(late);
  testing::test_clock().advance_seconds(-90 * 86400);

  struct Case {
    std::string name;
    Bytes bad;
    std::string text;
  };
  std::vector<Case> cases = {
      {"truncated", truncated, "message ou paquet de clés invalide"},
      {"another cipher suite", other_suite, "message ou paquet de clés invalide"},
      {"bad signature", bad_signature, "signature ou certificat invalide"},
      {"not yet valid", not_yet_valid, "signature ou certificat invalide"},
  };
  for (const auto& c : cases) {
    auto r = alice.add_members(gid, {good1, c.bad, good2});
    EXPECT_EQ(error_text(r), c.text) << c.name;
    EXPECT_EQ(*alice.epoch(gid), 0u) << c.name;
    EXPECT_EQ(alice.group_members(gid)->size(), 1u) << c.name;
  }
  // Validation comes before the group lookup.
  EXPECT_EQ(error_text(alice.add_members(Bytes{1, 2, 3}, {truncated})), "message ou paquet de clés invalide");
  EXPECT_EQ(error_text(alice.add_members(Bytes{1, 2, 3}, {good1})), "groupe inconnu");

  // A package whose credential is not an identity is a valid package; the member it adds is
  // left out of the identities that the client reads.
  auto added = alice.add_members(gid, {good1, good2, bad_identity});
  ASSERT_TRUE(added.has_value()) << added.error().text();
  EXPECT_EQ(*alice.epoch(gid), 1u);
  EXPECT_EQ(alice.group_members(gid)->size(), 3u);
  ASSERT_TRUE(bob.join_from_welcome(added->welcome).has_value());
  ASSERT_TRUE(carol.join_from_welcome(added->welcome).has_value());
  EXPECT_EQ(relay(carol, bob, gid, "salut"), "salut");
}

TEST(E2eeState, RemovingNoMemberIsRefusedAndChangesNothing) {
  auto alice = make_state(account('a'), device(1));
  auto bob = make_state(account('b'), device(2));
  Bytes gid = group_of(alice, {&bob});
  const auto before = alice.key_store();
  struct Case {
    std::string name;
    MemberIdentity who;
  };
  std::vector<Case> cases = {
      {"unknown account", {account('z'), device(2), {}}},
      {"known account, other device", {account('b'), device(9), {}}},
      {"device of another account", {account('a'), device(2), {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(alice.remove_members(gid, {c.who})), kRefused + "aucun membre correspondant") << c.name;
  }
  EXPECT_EQ(error_text(alice.remove_members(gid, {})), kRefused + "aucun membre correspondant");
  EXPECT_EQ(alice.key_store(), before);
  EXPECT_EQ(error_text(alice.remove_members(Bytes{9}, {cases[0].who})), "groupe inconnu");
  EXPECT_EQ(relay(alice, bob, gid, "toujours là"), "toujours là");
}

// A would-be member asks to be let in by itself, with a signed proposal of its own.
Bytes external_join_proposal(ByteView gid, std::uint64_t epoch) {
  mls::KeyStore scratch;
  mls::Signer signer = mls::generate_signer(system_random());
  auto kp = mls::create_key_package(scratch, signer, mls::Credential::basic(to_bytes(account('x') + ":" + device(8))),
                                    1'750'000'000, system_random());
  EXPECT_TRUE(kp.has_value());
  mls::AuthenticatedContent ac;
  ac.wire_format = mls::WireFormat::public_message;
  ac.content.group_id = Bytes(gid.begin(), gid.end());
  ac.content.epoch = epoch;
  ac.content.sender = mls::Sender{mls::SenderType::new_member_proposal, 0};
  ac.content.body = mls::Proposal{mls::Add{*kp}};
  mls::sign_content(ac, signer.private_key, mls::GroupContext{});
  mls::PublicMessage pub{ac.content, ac.auth, {}};
  return mls::encode_message(mls::MLSMessage{mls::ProtocolVersion::mls10, pub});
}

TEST(E2eeState, ExternalJoinProposalIsRefusedAndChangesNothing) {
  auto alice = make_state(account('a'), device(1));
  auto bob = make_state(account('b'), device(2));
  Bytes gid = group_of(alice, {&bob});
  const auto before = bob.key_store();

  Bytes proposal = external_join_proposal(gid, 1);
  EXPECT_EQ(error_text(bob.process_message(proposal)), kRefused + "adhésion externe non autorisée");
  EXPECT_EQ(bob.key_store(), before);
  EXPECT_EQ(*bob.epoch(gid), 1u);
  EXPECT_FALSE(bob.open_inbox_item(InboxItem{Uuid::v4(system_random()), Uuid::v4(system_random()), "message", proposal, 0}).has_value());
  EXPECT_EQ(bob.key_store(), before);

  // The group goes on as before: the next commit names no proposal of the stranger.
  auto carol = make_state(account('c'), device(3));
  auto added = alice.add_members(gid, {one_key_package(carol)});
  ASSERT_TRUE(added.has_value());
  auto seen = bob.process_message(added->commit);
  ASSERT_TRUE(seen.has_value()) << seen.error().text();
  EXPECT_EQ(std::get<ProcessedMessage::Commit>(seen->value).added.size(), 1u);
  // For a group this device is not in, the group lookup answers first.
  EXPECT_EQ(error_text(bob.process_message(external_join_proposal(Bytes{4, 4}, 1))), "groupe inconnu");
}

TEST(E2eeState, MessagesOfAnEarlierEpochAndRepeatsAreRefused) {
  auto alice = make_state(account('a'), device(1));
  auto bob = make_state(account('b'), device(2));
  Bytes gid = group_of(alice, {&bob});
  auto old = alice.encrypt_for_group(gid, as_bytes("epoch 1"));
  auto again = alice.encrypt_for_group(gid, as_bytes("epoch 1"));
  ASSERT_TRUE(old && again);
  EXPECT_NE(*old, *again);

  // Sealed later, opened first: each message has its own generation.
  auto second = bob.process_message(*again);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(bob.process_message(*old).has_value());
  auto replay = bob.process_message(*old);
  ASSERT_FALSE(replay.has_value());
  EXPECT_EQ(replay.error().kind(), CryptoError::Kind::refused);

  auto stale = alice.encrypt_for_group(gid, as_bytes("still epoch 1"));
  auto carol = make_state(account('c'), device(3));
  auto added = alice.add_members(gid, {one_key_package(carol)});
  ASSERT_TRUE(bob.process_message(added->commit).has_value());
  auto late = bob.process_message(*stale);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind(), CryptoError::Kind::refused);
  EXPECT_TRUE(late.error().text().starts_with(kRefused));
}

TEST(E2eeState, DeliveryTokenIsSharedWithinAnEpochAndChangesWithIt) {
  auto alice = make_state(account('a'), device(1));
  auto bob = make_state(account('b'), device(2));
  Bytes gid = group_of(alice, {&bob});
  auto a1 = alice.delivery_token(gid);
  auto b1 = bob.delivery_token(gid);
  ASSERT_TRUE(a1 && b1);
  EXPECT_EQ(a1->size(), 32u);
  EXPECT_EQ(*a1, *b1);

  auto commit = bob.remove_members(gid, {MemberIdentity{account('a'), device(1), {}}});
  ASSERT_TRUE(commit.has_value());
  auto b2 = bob.delivery_token(gid);
  EXPECT_FALSE(*b2 == *b1);
  EXPECT_EQ(error_text(alice.delivery_token(Bytes{1})), "groupe inconnu");
}

TEST(E2eeState, JoiningUsesUpTheKeyPackage) {
  auto alice = make_state(account('a'), device(1));
  auto bob = make_state(account('b'), device(2));
  Bytes gid = *alice.create_group();
  auto added = alice.add_members(gid, {one_key_package(bob)});
  ASSERT_TRUE(added.has_value());
  ASSERT_TRUE(bob.join_from_welcome(added->welcome).has_value());
  auto twice = bob.join_from_welcome(added->welcome);
  ASSERT_FALSE(twice.has_value());
  EXPECT_TRUE(twice.error().text().starts_with(kRefused));
  EXPECT_EQ(error_text(bob.join_from_welcome(added->commit)), "message ou paquet de clés invalide");
  EXPECT_EQ(error_text(bob.join_from_welcome(Bytes{0, 1, 0})), "message ou paquet de clés invalide");
  EXPECT_EQ(error_text(bob.process_message(added->welcome)), "message ou paquet de clés invalide");
}

TEST(E2eeState, SnapshotUndoesAGroupChange) {
  auto alice = make_state(account('a'), device(1));
  auto bob = make_state(account('b'), device(2));
  Bytes gid = group_of(alice, {&bob});
  auto snapshot = alice.snapshot();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->key.size(), 32u);

  auto carol = make_state(account('c'), device(3));
  ASSERT_TRUE(alice.add_members(gid, {one_key_package(carol)}).has_value());
  EXPECT_EQ(*alice.epoch(gid), 2u);
  alice.restore_snapshot(std::move(*snapshot));
  EXPECT_TRUE(snapshot->key.empty());
  EXPECT_EQ(*alice.epoch(gid), 1u);
  EXPECT_EQ(alice.group_members(gid)->size(), 2u);
  EXPECT_EQ(relay(alice, bob, gid, "comme avant"), "comme avant");

  // A snapshot that does not open leaves the state as it is.
  auto broken = alice.snapshot();
  ASSERT_TRUE(broken.has_value());
  broken->bytes.back() ^= 1;
  ASSERT_TRUE(alice.add_members(gid, {one_key_package(carol)}).has_value());
  alice.restore_snapshot(std::move(*broken));
  EXPECT_TRUE(broken->key.empty());
  EXPECT_EQ(*alice.epoch(gid), 2u);
}

// ---- inbox items -------------------------------------------------------------------------------

// A commit whose answer is not known: both forms of the group and the mark survive a reload of
// the state, and settling picks the form the service's answer calls for, after which the group
// talks with the members who are in that epoch.
TEST(E2eeState, AnUnconfirmedCommitKeepsBothFormsThroughAReloadAndSettlesEitherWay) {
  const Bytes key(32, 0x44);
  for (bool accepted : {true, false}) {
    SCOPED_TRACE(accepted ? "accepted" : "refused");
    auto alice = make_state(account('a'), device(1));
    auto bob = make_state(account('b'), device(2));
    auto carol = make_state(account('c'), device(3));
    Bytes gid = group_of(alice, {&bob});
    const std::uint64_t before_epoch = *alice.epoch(gid);
    EXPECT_FALSE(alice.unconfirmed_epoch(gid).has_value());

    auto before = alice.group_record(gid);
    ASSERT_TRUE(before);
    auto added = alice.add_members(gid, {one_key_package(carol)});
    ASSERT_TRUE(added);
    auto merged = alice.group_record(gid);
    ASSERT_TRUE(merged);
    ASSERT_TRUE(alice.mark_unconfirmed(gid, before->view(), merged->view()));
    EXPECT_EQ(alice.unconfirmed_epoch(gid), before_epoch);
    EXPECT_EQ(alice.unconfirmed_groups(), std::vector<Bytes>{gid});

    auto saved = save_mls_state(alice, key);
    ASSERT_TRUE(saved);
    auto reloaded = load_mls_state(*saved, key, system_random(), test_clock());
    ASSERT_TRUE(reloaded) << reloaded.error().text();
    EXPECT_EQ(reloaded->unconfirmed_epoch(gid), before_epoch);

    ASSERT_TRUE(reloaded->settle_commit(gid, accepted));
    EXPECT_FALSE(reloaded->unconfirmed_epoch(gid).has_value());
    EXPECT_TRUE(reloaded->unconfirmed_groups().empty());
    if (accepted) {
      EXPECT_EQ(*reloaded->epoch(gid), before_epoch + 1);
      ASSERT_TRUE(bob.process_message(added->commit));
      ASSERT_TRUE(carol.join_from_welcome(added->welcome));
      EXPECT_EQ(relay(*reloaded, bob, gid, "à Bob"), "à Bob");
      EXPECT_EQ(relay(*reloaded, carol, gid, "à Carol"), "à Carol");
    } else {
      EXPECT_EQ(*reloaded->epoch(gid), before_epoch);
      EXPECT_EQ(reloaded->group_members(gid)->size(), 2u);
      EXPECT_EQ(relay(*reloaded, bob, gid, "toujours là"), "toujours là");
      EXPECT_EQ(relay(bob, *reloaded, gid, "réponse"), "réponse");
    }
    ASSERT_TRUE(reloaded->settle_commit(gid, !accepted)) << "nothing left to settle";
    EXPECT_EQ(*reloaded->epoch(gid), accepted ? before_epoch + 1 : before_epoch);
  }
}

TEST(OpenInboxItem, GivesWhatEachItemHoldsWithItsGroup) {
  auto alice = make_state(account('a'), device(1));
  auto bob = make_state(account('b'), device(2));
  const Uuid conversation = Uuid::v4(system_random());
  Bytes gid = *alice.create_group();
  auto added = alice.add_members(gid, {one_key_package(bob)});
  ASSERT_TRUE(added.has_value());

  auto joined = bob.open_inbox_item(InboxItem{Uuid::v4(system_random()), conversation, "welcome", added->welcome, 10});
  ASSERT_TRUE(joined.has_value());
  auto& j = std::get<InboxOutcome::Joined>(joined->value);
  EXPECT_EQ(j.conversation_id, conversation);
  EXPECT_EQ(j.group_id, gid);

  Envelope envelope{kEnvelopeVersion, 1'750'000'000, content::Text{Uuid::v4(system_random()), "bonjour", std::nullopt, false, std::nullopt}};
  auto sealed = alice.encrypt_for_group(gid, as_bytes(envelope.serialize()));
  auto message = bob.open_inbox_item(InboxItem{Uuid::v4(system_random()), conversation, "message", *sealed, 1'750'000'005});
  ASSERT_TRUE(message.has_value());
  auto& m = std::get<InboxOutcome::Message>(message->value);
  EXPECT_EQ(m.envelope, envelope);
  EXPECT_EQ(m.sender.account_id, account('a'));
  EXPECT_EQ(m.sender.device_id, device(1));
  EXPECT_EQ(m.sender.signature_key, alice.signature_public_key());
  EXPECT_EQ(m.conversation_id, conversation);
  EXPECT_EQ(m.created_at, 1'750'000'005);
  EXPECT_EQ(m.group_id, gid);

  auto carol = make_state(account('c'), device(3));
  auto commit = alice.add_members(gid, {one_key_package(carol)});
  auto changed = bob.open_inbox_item(InboxItem{Uuid::v4(system_random()), conversation, "commit", commit->commit, 0});
  ASSERT_TRUE(changed.has_value());
  auto& c = std::get<InboxOutcome::Commit>(changed->value);
  ASSERT_EQ(c.added.size(), 1u);
  EXPECT_EQ(c.added[0].account_id, account('c'));
  EXPECT_EQ(c.group_id, gid);

  auto notice = bob.open_inbox_item(
      InboxItem{Uuid::v4(system_random()), conversation, "system", to_bytes(R"({"type":"left","account_id":"x"})"), 0});
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(std::get<InboxOutcome::System>(notice->value).notice, SystemNotice{system_notice::Left{"x"}});
}

TEST(OpenInboxItem, UnusableItemsGiveNothing) {
  auto alice = make_state(account('a'), device(1));
  auto bob = make_state(account('b'), device(2));
  Bytes gid = group_of(alice, {&bob});
  auto sealed = [&](std::string_view plaintext) { return *alice.encrypt_for_group(gid, as_bytes(plaintext)); };
  auto stranger = make_state(account('c'), device(3));
  Envelope bad_envelope{kEnvelopeVersion, 0, content::Text{Uuid::v4(system_random()), "   ", std::nullopt, false, std::nullopt}};  // a blank text is refused
  ASSERT_FALSE(bad_envelope.validate().has_value());
  struct Case {
    std::string name;
    std::string kind;
    Bytes payload;
  };
  std::vector<Case> cases = {
      {"welcome that is no welcome", "welcome", sealed("x")},
      {"system notice of no known type", "system", to_bytes(R"({"type":"party"})")},
      {"system notice that is not JSON", "system", to_bytes("left")},
      {"application data that is not JSON", "message", sealed("bonjour")},
      {"envelope that fails its checks", "message", sealed(bad_envelope.serialize())},
      {"bytes that are no MLS message", "message", Bytes{1, 2, 3}},
      {"message of an unknown group", "message", *stranger.encrypt_for_group(*stranger.create_group(), as_bytes("x"))},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(bob.open_inbox_item(InboxItem{Uuid::v4(system_random()), Uuid::v4(system_random()), c.kind, c.payload, 0}).has_value()) << c.name;
  }
  // Nothing of that harmed the group.
  EXPECT_EQ(relay(alice, bob, gid, "encore"), "encore");
}

}  // namespace
}  // namespace quorvelle::core
