// Group changes whose HPKE encryptions run on the runtime's pool: the same commit and welcome
// bytes as on the calling thread alone, under the same random stream, for pools of 1, 2 and 8.
#include <gtest/gtest.h>

#include "group_fixture.hpp"
#include "quorvelle/core/runtime/pool_parallel.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::core {
namespace {

using testing::account;
using testing::device;
using testing::test_clock;

struct Changes {
  Bytes creation_commit, creation_welcome;
  Bytes add_commit, add_welcome;
  Bytes remove_commit;
};

// One device's run: a group made with `others` by one commit, then one more member added (an
// update path to every other leaf), then two removed.
Changes changes(const std::vector<Bytes>& others, const Bytes& extra, const std::vector<MemberIdentity>& leaving,
                const Parallel* parallel) {
  SeededRandom random(77);
  auto owner = E2eeState::create(account('a'), device(0), random, test_clock());
  EXPECT_TRUE(owner.has_value());
  owner->set_parallel(parallel);
  Changes out;
  auto gid = owner->create_group();
  EXPECT_TRUE(gid.has_value());
  auto made = owner->add_members(*gid, others);
  EXPECT_TRUE(made.has_value()) << testing::error_text(made);
  out.creation_commit = made->commit;
  out.creation_welcome = made->welcome;
  auto added = owner->add_members(*gid, {extra});
  EXPECT_TRUE(added.has_value()) << testing::error_text(added);
  out.add_commit = added->commit;
  out.add_welcome = added->welcome;
  auto removed = owner->remove_members(*gid, leaving);
  EXPECT_TRUE(removed.has_value()) << testing::error_text(removed);
  out.remove_commit = std::move(*removed);
  return out;
}

TEST(ParallelGroupChanges, SameBytesWithAndWithoutThePool) {
  std::vector<E2eeState> devices;
  std::vector<Bytes> others;
  for (int i = 1; i <= 40; ++i) {
    devices.push_back(testing::make_state(account('b'), device(i)));
    others.push_back(testing::one_key_package(devices.back()));
  }
  E2eeState late = testing::make_state(account('c'), device(99));
  const Bytes extra = testing::one_key_package(late);
  const std::vector<MemberIdentity> leaving = {{account('b'), device(5), {}}, {account('b'), device(31), {}}};

  const Changes alone = changes(others, extra, leaving, nullptr);
  ASSERT_FALSE(alone.add_commit.empty());
  for (std::size_t threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    Runtime runtime(threads);
    PoolParallel parallel(runtime);
    const Changes pooled = changes(others, extra, leaving, &parallel);
    EXPECT_EQ(pooled.creation_commit, alone.creation_commit);
    EXPECT_EQ(pooled.creation_welcome, alone.creation_welcome);
    EXPECT_EQ(pooled.add_commit, alone.add_commit);
    EXPECT_EQ(pooled.add_welcome, alone.add_welcome);
    EXPECT_EQ(pooled.remove_commit, alone.remove_commit);
  }

  // The pooled welcome is a real one: the late device joins the group from it.
  Runtime runtime(2);
  PoolParallel parallel(runtime);
  const Changes pooled = changes(others, extra, leaving, &parallel);
  EXPECT_TRUE(late.join_from_welcome(pooled.add_welcome).has_value());
}

// The key packages are checked on the pool, and the refusal is still the first one in the list.
TEST(ParallelGroupChanges, TheFirstBadKeyPackageInTheListIsTheRefusal) {
  Runtime runtime(4);
  PoolParallel parallel(runtime);
  E2eeState alice = testing::make_state(account('a'), device(1));
  alice.set_parallel(&parallel);
  const Bytes gid = *alice.create_group();
  std::vector<Bytes> good;
  std::vector<E2eeState> others;
  for (int i = 0; i < 6; ++i) {
    others.push_back(testing::make_state(account('b'), device(10 + i)));
    good.push_back(testing::one_key_package(others.back()));
  }
  const Bytes truncated(good[0].begin(), good[0].end() - 1);
  Bytes bad_signature = good[1];
  bad_signature.back() ^= 1;
  struct Case {
    std::vector<Bytes> list;
    CryptoError expected;
  };
  const std::vector<Case> cases = {
      {{good[2], truncated, good[3], bad_signature, good[4]}, CryptoError::invalid_message()},
      {{good[2], bad_signature, good[3], truncated, good[4]}, CryptoError::invalid_signature()},
  };
  for (const auto& c : cases) {
    auto refused = alice.add_members(gid, c.list);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.expected) << refused.error().text();
    EXPECT_EQ(*alice.epoch(gid), 0u);
  }
  auto added = alice.add_members(gid, good);
  ASSERT_TRUE(added.has_value()) << added.error().text();
  EXPECT_EQ(alice.group_members(gid)->size(), 7u);
}

TEST(ParallelGroupChanges, TheRunnerStaysAcrossASnapshotRestore) {
  Runtime runtime(2);
  PoolParallel parallel(runtime);
  E2eeState state = testing::make_state(account('a'), device(0));
  state.set_parallel(&parallel);
  auto snapshot = state.snapshot();
  ASSERT_TRUE(snapshot.has_value());
  ASSERT_TRUE(state.create_group().has_value());
  state.restore_snapshot(std::move(*snapshot));
  EXPECT_TRUE(state.group_ids().empty()) << "the snapshot was restored";
  EXPECT_EQ(state.parallel(), &parallel);
}

}  // namespace
}  // namespace quorvelle::core
