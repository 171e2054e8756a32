// Creating a group of 1,000 (the creator and 999 others) with the `create_group` command against
// the in-process test service, every account registered with its keys before timing; next to it
// the command's parts on their own: the 999 lookups, the 999 key-package claims (with the
// directory checks), the MLS group made by one commit (`E2eeState`, on the runtime's pool as in
// the application), the state file's write, the registration (POST /v1/groups with a welcome for
// 999 devices) and the first group-information message to the 1,000 members.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "groups/group_commands.hpp"
#include "lib/app_handle.hpp"
#include "lib/core.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/core/api/helpers.hpp"
#include "quorvelle/core/groups/group_changes.hpp"
#include "quorvelle/core/keys/key_requests.hpp"
#include "quorvelle/core/records/community_requests.hpp"
#include "quorvelle/core/runtime/block_on.hpp"
#include "quorvelle/identity/identity.hpp"
#include "quorvelle/json/json.hpp"
#include "quorvelle/testservice/service.hpp"
#include "secure/secret_backend.hpp"

namespace {

using namespace quorvelle;
using namespace quorvelle::app;

constexpr std::size_t kOthers = 999;
constexpr int kIterations = 3;
// One package per member for each iteration of the command and of the claims, one for the
// engine's packages and one for the group that the information goes to.
constexpr std::size_t kPackagesEach = 2 * kIterations + 2;

struct Account {
  std::string account_id;
  core::SessionTokens session;
  std::optional<core::E2eeState> state;
};

struct Setup {
  testservice::Service service{testservice::Options{.test_control = true, .threads = 2}};
  core::Runtime runtime{4};
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qv-bench-group-" + std::to_string(::getpid()));
  std::unique_ptr<Core> core;
  std::vector<std::string> usernames;
  std::vector<std::string> accounts;  // sorted, as the command sends them
  std::vector<Bytes> packages;        // one per other member, for the engine alone
  std::optional<core::E2eeState> one_group;  // the creator's state with one group of 1,000
  core::CreateGroupRequest registration;
  Uuid informed;  // a group of 1,000 made by the command

  core::ApiClient& api() { return core->api()->get(); }

  std::string control(const std::string& target, const json::Value& body) {
    return core::block_on(runtime, [&]() -> core::Task<std::string> {
      auto requesting = api().request<core::RawJson>(core::HttpMethod::post, target, body);
      auto r = co_await std::move(requesting);
      co_return r && r->reply ? r->reply->text : std::string();
    }());
  }

  // An account with a verified directory: identity key, device signing key, certified MLS key
  // and `count` key packages on the service; the client holds its session afterwards.
  Account make_account(const std::string& username, std::size_t count) {
    identity::IdentityKey identity(crypto::Ed25519KeyPair::generate(system_random()));
    const ByteView public_key(identity.public_key());
    Account a;
    a.account_id = identity::account_id_from_public_key(public_key);
    control("/_test/accounts", json::Value{{"account_id", a.account_id},
                                           {"username", username},
                                           {"identity_public_key", base64url_encode(public_key)}});
    a.session = *json::from_text<core::SessionTokens>(control("/_test/sessions", json::Value{{"account_id", a.account_id}}));
    a.state = core::E2eeState::create(a.account_id, a.session.device_id.to_string()).value();
    bool ok = core::block_on(runtime, [&]() -> core::Task<bool> {
      auto storing = api().store_session(a.session);
      co_await std::move(storing);
      auto signing = crypto::Ed25519KeyPair::generate(system_random());
      auto signing_published = core::publish_signing_key(api(), signing, identity);
      if (!co_await std::move(signing_published)) co_return false;
      auto device_published = core::publish_device_key(api(), signing, *a.state);
      if (!co_await std::move(device_published)) co_return false;
      auto uploading = core::upload_key_packages(api(), *a.state, count);
      co_return (co_await std::move(uploading)).has_value();
    }());
    if (!ok) throw std::runtime_error("an account could not publish its keys");
    return a;
  }

  Setup() {
    service.start();
    Core::Options options;
    options.backend = [](const std::string&) { return std::make_unique<MemoryBackend>(); };
    core = std::make_unique<Core>(runtime, service.base_url(), dir, std::nullopt, std::move(options));
    for (std::size_t i = 0; i < kOthers; ++i) {
      usernames.push_back("membre" + std::to_string(i));
      accounts.push_back(make_account(usernames.back(), kPackagesEach).account_id);
    }
    std::sort(accounts.begin(), accounts.end());
    Account creator = make_account("createur", 1);
    creator.state->set_parallel(&core->parallel());
    **core->mls_state.try_lock() = std::move(*creator.state);
    core::block_on(runtime, api().store_session(creator.session));

    auto claimed = core::block_on(runtime, core::claim_member_key_packages(api(), accounts)).value();
    for (auto& kp : claimed) packages.push_back(std::move(kp.key_package));
    one_group = core::E2eeState::create(creator.account_id, creator.session.device_id.to_string()).value();
    auto group = one_group->create_group().value();
    auto added = one_group->add_members(group, packages).value();
    auto token = one_group->delivery_token(group).value();
    registration.member_account_ids = accounts;
    registration.mls_group_id = group;
    registration.delivery_token_hash =
        core::delivery_token_hash(std::span<const std::uint8_t, core::kDeliveryTokenBytes>(token.data(), token.size()));
    registration.welcome = std::move(added.welcome);
    for (auto& kp : claimed) registration.welcome_devices.push_back(kp.device_id);

    informed = core::block_on(runtime, groups::create_group(*core, "Informés", usernames)).value();
  }
  ~Setup() {
    runtime.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_CreateGroupCommand(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    auto created = core::block_on(s.runtime, groups::create_group(*s.core, "Mille", s.usernames));
    if (!created) state.SkipWithError(created.error().message.c_str());
  }
  state.SetLabel("999 others");
}
BENCHMARK(BM_CreateGroupCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

void BM_LookUpMembers(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    auto resolved = core::block_on(s.runtime, s.core->resolve_member_ids(s.usernames));
    if (!resolved || resolved->size() != kOthers) state.SkipWithError("lookups failed");
  }
}
BENCHMARK(BM_LookUpMembers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

void BM_ClaimMembers(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    auto claimed = core::block_on(s.runtime, core::claim_member_key_packages(s.api(), s.accounts));
    if (!claimed || claimed->size() != kOthers) state.SkipWithError("claims failed");
  }
}
BENCHMARK(BM_ClaimMembers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

// What `bench_mls_large_group`'s one-commit creation measures, through `E2eeState` with the
// claimed packages and the runtime's pool, as the command does it.
void BM_MlsCreateByOneCommit(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    state.PauseTiming();
    auto fresh = core::E2eeState::create("createur", "appareil").value();
    fresh.set_parallel(&s.core->parallel());
    state.ResumeTiming();
    bool ok = core::block_on(s.runtime, [&]() -> core::Task<bool> {
      auto group = fresh.create_group();
      if (!group) co_return false;
      auto added = fresh.add_members(*group, s.packages);
      co_return added.has_value() && fresh.delivery_token(*group).has_value();
    }());
    if (!ok) state.SkipWithError("MLS creation failed");
  }
}
BENCHMARK(BM_MlsCreateByOneCommit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

void BM_WriteStateWithTheGroup(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    auto written = s.core->persist_mls_state(*s.one_group);
    if (!written || *written != Persisted::written) state.SkipWithError("the state was not written");
  }
}
BENCHMARK(BM_WriteStateWithTheGroup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

void BM_RegisterGroup(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    auto created = core::block_on(s.runtime, [&]() -> core::Task<bool> {
      auto registering =
          s.api().authorized_request<core::ConversationCreated>(core::HttpMethod::post, "/v1/groups", s.registration);
      co_return core::required_reply(co_await std::move(registering)).has_value();
    }());
    if (!created) state.SkipWithError("registration failed");
  }
}
BENCHMARK(BM_RegisterGroup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

void BM_SendGroupInformation(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    auto sent = core::block_on(s.runtime, groups::send_group_info(*s.core, s.informed, core::GroupMeta{"Informés", {}, {}}));
    if (!sent) state.SkipWithError(sent.error().message.c_str());
  }
}
BENCHMARK(BM_SendGroupInformation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

}  // namespace
