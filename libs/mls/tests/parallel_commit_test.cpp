// Commits whose HPKE encryptions go through a Parallel runner: the same bytes as made in order
// from the same random stream, whatever order the runner takes the jobs in, and failures come
// back as the first one in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "quorvelle/mls/group.hpp"
#include "quorvelle/base/parallel.hpp"

using namespace quorvelle;
using namespace quorvelle::mls;

namespace {

constexpr std::uint64_t now = 1'800'000'000;

// Takes the jobs from the last to the first, on this thread, and counts them.
class ReversedRunner final : public Parallel {
 public:
  void run(std::size_t count, const std::function<void(std::size_t)>& job) const override {
    ++batches;
    jobs += count;
    for (std::size_t i = count; i-- > 0;) job(i);
  }
  mutable std::size_t batches = 0;
  mutable std::size_t jobs = 0;
};

struct World {
  SeededRandom rng{2024};
  GroupConfig config;
  Signer creator = generate_signer(rng);
  std::vector<KeyStore> stores;
  std::vector<KeyPackage> packages;

  explicit World(std::size_t n) : stores(n) {
    for (std::size_t i = 0; i < n; ++i) {
      Signer s = generate_signer(rng);
      store_signer(stores[i], s);
      packages.push_back(
          *create_key_package(stores[i], s, Credential::basic(to_bytes("member" + std::to_string(i))), now, rng));
    }
  }
  Group create() { return *Group::create(config, creator, Credential::basic(to_bytes("creator")), rng); }
};

Bytes welcome_bytes(const CommitOutput& out) { return out.welcome ? encode_message(*out.welcome) : Bytes{}; }

// One commit made twice from copies of the same group and the same stream: in order, then
// through the runner.
struct Twice {
  CommitOutput in_order;
  CommitOutput through_runner;
};

template <class Make>
Twice commit_twice(const Group& group, const SeededRandom& rng, const Parallel& runner, Make make) {
  Group first = group, second = group;
  SeededRandom r1 = rng, r2 = rng;
  auto a = make(first, r1, nullptr);
  auto b = make(second, r2, &runner);
  EXPECT_TRUE(a.has_value()) << (a ? "" : a.error().message);
  EXPECT_TRUE(b.has_value()) << (b ? "" : b.error().message);
  // Both streams end in the same place: the runner drew nothing more nor less.
  EXPECT_EQ(r1.bytes(16), r2.bytes(16));
  return {std::move(*a), std::move(*b)};
}

}  // namespace

TEST(ParallelCommit, SameBytesAsInOrderForEveryKindOfCommit) {
  constexpr std::size_t members = 24;
  World w(members + 2);
  // A group made by one commit: only the creator's path holds keys, so the next update path
  // encrypts to every other leaf.
  Group made = w.create();
  std::vector<KeyPackage> first(w.packages.begin(), w.packages.begin() + members);
  {
    ReversedRunner runner;
    auto twice = commit_twice(made, w.rng, runner, [&](Group& g, Random& r, const Parallel* p) {
      return g.add_members(first, r, p);
    });
    EXPECT_EQ(encode_message(twice.in_order.commit), encode_message(twice.through_runner.commit));
    EXPECT_EQ(welcome_bytes(twice.in_order), welcome_bytes(twice.through_runner));
    EXPECT_EQ(runner.jobs, 2 * members) << "the key packages' checks and the welcome's secrets";
  }
  ASSERT_TRUE(made.add_members(first, w.rng).has_value());
  ASSERT_TRUE(made.merge_pending_commit().has_value());

  struct Case {
    const char* name;
    std::function<std::expected<CommitOutput, Error>(Group&, Random&, const Parallel*)> make;
    std::size_t jobs;  // key packages checked, ciphertexts of the update path and the welcome
  };
  const std::vector<KeyPackage> extra(w.packages.begin() + members, w.packages.end());
  const std::vector<Case> cases = {
      {"add two", [&](Group& g, Random& r, const Parallel* p) { return g.add_members(extra, r, p); },
       2 + members + 2},
      {"remove two", [&](Group& g, Random& r, const Parallel* p) { return g.remove_members({3, 17}, r, p); },
       members - 2},
      {"empty commit", [&](Group& g, Random& r, const Parallel* p) { return g.commit_pending(r, p); }, members},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReversedRunner runner;
    auto twice = commit_twice(made, w.rng, runner, c.make);
    EXPECT_EQ(encode_message(twice.in_order.commit), encode_message(twice.through_runner.commit));
    EXPECT_EQ(welcome_bytes(twice.in_order), welcome_bytes(twice.through_runner));
    EXPECT_EQ(runner.jobs, c.jobs);
  }
}

TEST(ParallelCommit, MembersFollowACommitMadeThroughTheRunner) {
  World w(7);
  ReversedRunner runner;
  Group creator = w.create();
  std::vector<KeyPackage> first(w.packages.begin(), w.packages.begin() + 5);
  auto made = creator.add_members(first, w.rng, &runner);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  ASSERT_TRUE(creator.merge_pending_commit().has_value());
  auto member = Group::join(w.stores[2], w.config, std::get<Welcome>(made->welcome->body));
  ASSERT_TRUE(member.has_value()) << member.error().message;

  auto added = creator.add_members({w.packages[5], w.packages[6]}, w.rng, &runner);
  ASSERT_TRUE(added.has_value()) << added.error().message;
  ASSERT_TRUE(creator.merge_pending_commit().has_value());
  auto processed = member->process(added->commit);
  ASSERT_TRUE(processed.has_value()) << processed.error().message;
  ASSERT_TRUE(member->merge_staged_commit(std::get<StagedCommit>(std::move(*processed))).has_value());
  auto joiner = Group::join(w.stores[5], w.config, std::get<Welcome>(added->welcome->body));
  ASSERT_TRUE(joiner.has_value()) << joiner.error().message;
  EXPECT_EQ(member->epoch_authenticator(), creator.epoch_authenticator());
  EXPECT_EQ(joiner->epoch_authenticator(), creator.epoch_authenticator());
  EXPECT_EQ(runner.batches, 5u) << "the checks and the welcome of the creation, the checks, the update path "
                                   "and the welcome of the add";
}

// Key packages are checked through the runner, yet the refusal is the first one in order: a bad
// signature after a key already in the group, or before it.
TEST(ParallelCommit, TheFirstRefusedKeyPackageInOrderIsReported) {
  World w(4);
  Group group = w.create();
  ASSERT_TRUE(group.add_members({w.packages[0]}, w.rng).has_value());
  ASSERT_TRUE(group.merge_pending_commit().has_value());
  KeyPackage forged = w.packages[1];
  forged.signature.back() ^= 1;
  const KeyPackage& member = w.packages[0];  // its keys are in the group already
  const std::vector<std::vector<KeyPackage>> lists = {
      {w.packages[2], member, forged},
      {w.packages[2], forged, member},
  };
  std::vector<ErrorKind> kinds;
  for (const auto& list : lists) {
    ReversedRunner runner;
    SeededRandom r1 = w.rng, r2 = w.rng;
    auto in_order = group.add_members(list, r1);
    auto through = group.add_members(list, r2, &runner);
    ASSERT_FALSE(in_order.has_value());
    ASSERT_FALSE(through.has_value());
    EXPECT_EQ(through.error().kind, in_order.error().kind);
    EXPECT_EQ(through.error().message, in_order.error().message);
    EXPECT_EQ(runner.jobs, list.size()) << "every package was checked through the runner";
    EXPECT_FALSE(group.has_pending_commit());
    kinds.push_back(in_order.error().kind);
  }
  EXPECT_EQ(kinds, (std::vector<ErrorKind>{ErrorKind::invalid, ErrorKind::invalid_signature}));
}
