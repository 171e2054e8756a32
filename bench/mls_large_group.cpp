// Groups of 1,000 members: creating one by a single commit, adding one member to it (commit
// with update path and welcome carrying the tree), and processing that commit as another member.
// Creating and adding run with the argument's number of runtime pool threads sharing the HPKE
// encryptions (0: none, everything on one thread), the operation itself on a pool thread as in
// the application; their times are wall-clock, their CPU times the whole process's.
#include <benchmark/benchmark.h>

#include <future>
#include <map>
#include <memory>

#include <boost/asio/post.hpp>

#include "quorvelle/core/runtime/pool_parallel.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/mls/group.hpp"

using namespace quorvelle;
using namespace quorvelle::mls;

namespace {

constexpr std::uint64_t now = 1'800'000'000;
constexpr std::size_t members = 1000;

struct World {
  SeededRandom rng{7};
  KeyStore creator_store;
  Signer creator = generate_signer(rng);
  GroupConfig config;
  std::vector<KeyStore> stores;
  std::vector<KeyPackage> packages;

  explicit World(std::size_t n) {
    stores.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      Signer s = generate_signer(rng);
      store_signer(stores[i], s);
      packages.push_back(*create_key_package(stores[i], s, Credential::basic(to_bytes("member" + std::to_string(i))), now, rng));
    }
  }
  Group create() { return *Group::create(config, creator, Credential::basic(to_bytes("creator")), rng); }
};

World& world() {
  static World w(members - 1 + 64);
  return w;
}

std::vector<KeyPackage> first_members() {
  auto& w = world();
  return std::vector<KeyPackage>(w.packages.begin(), w.packages.begin() + (members - 1));
}

Group& big_group() {
  static Group g = [] {
    auto& w = world();
    Group g = w.create();
    (void)*g.add_members(first_members(), w.rng);
    (void)g.merge_pending_commit();
    return g;
  }();
  return g;
}

// A runtime of `threads` threads with its runner, kept for the whole run; none for 0.
struct Pool {
  std::unique_ptr<core::Runtime> runtime;
  std::unique_ptr<core::PoolParallel> parallel;
};

Pool& pool(std::size_t threads) {
  static std::map<std::size_t, Pool> pools;
  Pool& p = pools[threads];
  if (threads > 0 && !p.runtime) {
    p.runtime = std::make_unique<core::Runtime>(threads);
    p.parallel = std::make_unique<core::PoolParallel>(*p.runtime);
  }
  return p;
}

// Runs `f` on one of the pool's threads (on this one without a pool) and waits for it.
template <class F>
void on_pool(Pool& p, F f) {
  if (!p.runtime) return f();
  std::promise<void> done;
  boost::asio::post(p.runtime->executor(), [&] {
    f();
    done.set_value();
  });
  done.get_future().wait();
}

void BM_CreateGroupOf1000ByOneCommit(benchmark::State& state) {
  auto& w = world();
  auto kps = first_members();
  Pool& p = pool(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    on_pool(p, [&] {
      Group g = w.create();
      auto out = g.add_members(kps, w.rng, p.parallel.get());
      benchmark::DoNotOptimize(out);
      (void)g.merge_pending_commit();
    });
  }
}
BENCHMARK(BM_CreateGroupOf1000ByOneCommit)
    ->ArgName("pool")->Arg(0)->Arg(2)->Arg(8)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

void BM_AddOneMemberTo1000(benchmark::State& state) {
  auto& w = world();
  Pool& p = pool(static_cast<std::size_t>(state.range(0)));
  std::size_t next = members - 1;
  for (auto _ : state) {
    state.PauseTiming();
    Group g = big_group();
    const KeyPackage& kp = w.packages[next++];
    if (next == w.packages.size()) next = members - 1;
    state.ResumeTiming();
    on_pool(p, [&] {
      auto out = g.add_members({kp}, w.rng, p.parallel.get());
      benchmark::DoNotOptimize(out);
      (void)g.merge_pending_commit();
    });
  }
}
BENCHMARK(BM_AddOneMemberTo1000)
    ->ArgName("pool")->Arg(0)->Arg(2)->Arg(8)
    ->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime()->MeasureProcessCPUTime();

void BM_ProcessAddCommitIn1000(benchmark::State& state) {
  auto& w = world();
  Group adder = big_group();
  auto out = adder.add_members({w.packages[members - 1]}, w.rng);
  // Member 1 joins from the creation welcome once; its copy processes the add commit each time.
  static Group member = [&] {
    Group g = w.create();
    auto o = g.add_members(first_members(), w.rng);
    (void)g.merge_pending_commit();
    big_group() = g;
    return *Group::join(w.stores[0], w.config, std::get<Welcome>(o->welcome->body));
  }();
  adder = big_group();
  out = adder.add_members({w.packages[members]}, w.rng);
  for (auto _ : state) {
    state.PauseTiming();
    Group g = member;
    state.ResumeTiming();
    auto p = g.process(out->commit);
    if (!p) state.SkipWithError(p.error().message.c_str());
    else (void)g.merge_staged_commit(std::get<StagedCommit>(std::move(*p)));
  }
}
BENCHMARK(BM_ProcessAddCommitIn1000)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
