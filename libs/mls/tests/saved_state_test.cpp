// Group states saved by an earlier build (tests/data/saved_groups_v1.txt): Alice and Bob in
// epoch 2 of a group with a padding of 64 and two resumption secrets kept; Bob has read Alice's
// second message of the epoch but not her first (its key is kept aside) nor her third. The
// states must load, write back to the same bytes and go on exchanging messages and commits.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "quorvelle/mls/group.hpp"
#include "quorvelle/testsupport/vectors.hpp"

using namespace quorvelle;
using namespace quorvelle::mls;

namespace {

std::map<std::string, Bytes> read_fixture() {
  std::istringstream in(testsupport::read_file(testsupport::source_dir() / "libs/mls/tests/data/saved_groups_v1.txt"));
  std::map<std::string, Bytes> out;
  std::string name, hex;
  while (in >> name >> hex) {
    auto bytes = hex_decode(hex);
    EXPECT_TRUE(bytes.has_value()) << name;
    if (bytes) out[name] = std::move(*bytes);
  }
  return out;
}

Group load(const Bytes& group_id, const Bytes& record) {
  KeyStore store;
  store.emplace(Group::store_key(group_id), SecretBytes(record));
  auto g = Group::load(store, group_id);
  EXPECT_TRUE(g.has_value()) << (g ? "" : g.error().message);
  return std::move(*g);
}

Bytes saved(const Group& g) {
  KeyStore store;
  g.save(store);
  EXPECT_EQ(store.size(), 1u);
  return Bytes(store.begin()->second.begin(), store.begin()->second.end());
}

std::string read(Group& g, const MLSMessage& m) {
  auto p = g.process(m);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message);
  if (!p || !std::holds_alternative<ApplicationMessage>(*p)) return {};
  return std::string(as_text(std::get<ApplicationMessage>(*p).data.view()));
}

MLSMessage message(const Bytes& bytes) {
  auto m = decode_message(bytes);
  EXPECT_TRUE(m.has_value());
  return std::move(*m);
}

TEST(SavedState, StatesOfTheFirstFormatLoadAndWriteBackUnchanged) {
  auto f = read_fixture();
  ASSERT_EQ(f.size(), 6u);
  const Bytes& id = f.at("group_id");
  for (const char* who : {"alice", "bob"}) {
    SCOPED_TRACE(who);
    Group g = load(id, f.at(who));
    EXPECT_EQ(saved(g), f.at(who));  // every field read back is written back in its place
    EXPECT_EQ(g.group_id(), id);
    EXPECT_EQ(g.epoch(), 2u);
    EXPECT_EQ(g.epoch_authenticator(), f.at("epoch_authenticator"));
    EXPECT_EQ(g.config().padding_block, 64u);
    EXPECT_EQ(g.config().resumption_psks_kept, 2u);
    EXPECT_TRUE(g.active());
    EXPECT_FALSE(g.has_pending_commit());
    EXPECT_EQ(g.members().size(), 2u);
  }
}

TEST(SavedState, LoadedMembersGoOnTalkingAndCommitting) {
  auto f = read_fixture();
  ASSERT_EQ(f.size(), 6u);
  const Bytes& id = f.at("group_id");
  Group alice = load(id, f.at("alice"));
  Group bob = load(id, f.at("bob"));
  SeededRandom rng{7};

  // The ratchet state came along: the key kept aside and the next one both open, once.
  EXPECT_EQ(read(bob, message(f.at("skipped_message"))), "trois");
  EXPECT_EQ(read(bob, message(f.at("unread_message"))), "cinq");
  EXPECT_FALSE(bob.process(message(f.at("skipped_message"))).has_value());
  EXPECT_EQ(read(alice, *bob.encrypt_application(as_bytes("six"), rng)), "six");

  // A commit from the loaded state, followed by the other loaded member.
  auto out = alice.commit_pending(rng);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  ASSERT_TRUE(alice.merge_pending_commit().has_value());
  auto staged = bob.process(out->commit);
  ASSERT_TRUE(staged.has_value()) << staged.error().message;
  ASSERT_TRUE(bob.merge_staged_commit(std::get<StagedCommit>(std::move(*staged))).has_value());
  EXPECT_EQ(alice.epoch(), 3u);
  EXPECT_EQ(alice.epoch_authenticator(), bob.epoch_authenticator());
  EXPECT_NE(alice.epoch_authenticator(), f.at("epoch_authenticator"));

  // Saved again in the present format, both go on.
  Group alice2 = load(id, saved(alice));
  Group bob2 = load(id, saved(bob));
  EXPECT_EQ(read(bob2, *alice2.encrypt_application(as_bytes("sept"), rng)), "sept");
  EXPECT_EQ(read(alice2, *bob2.encrypt_application(as_bytes("huit"), rng)), "huit");
  auto secret_a = alice2.export_secret("test", {}, 32);
  auto secret_b = bob2.export_secret("test", {}, 32);
  ASSERT_TRUE(secret_a.has_value() && secret_b.has_value());
  EXPECT_EQ(*secret_a, *secret_b);
}

}  // namespace
