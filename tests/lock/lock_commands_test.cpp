// The lock commands over a real store and gate, with the application state played by a host that
// records what it was asked to do.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "lock/lock_commands.hpp"
#include "lock_fixture.hpp"
#include "quorvelle/core/runtime/block_on.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/core/runtime/timers.hpp"

namespace quorvelle::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Only the calls that act are recorded; the two queries, api_error and signed_in_account, are not.
// The public fields set the answers: an empty account means signed out, and a set failure is what
// the matching call returns.
class RecordingHost final : public LockHost {
 public:
  std::optional<CommandError> api_failure;
  std::optional<std::string> account;
  std::optional<CommandError> save_failure;
  fs::path dir;
  std::vector<std::string> calls;
  // The commands run on the runtime's threads while the test thread reads the list, so both sides
  // take this mutex.
  std::mutex mutex;

  std::optional<CommandError> api_error() override { return api_failure; }
  core::Task<void> save_session() override {
    note("save_session");
    co_return;
  }
  core::Task<std::optional<std::string>> signed_in_account() override { co_return account; }
  core::Task<std::expected<void, CommandError>> save_local_state(std::string account_id) override {
    // The call is noted before the failure is returned, so a save that fails still appears in the
    // list.
    note("save_local_state " + account_id);
    if (save_failure) co_return std::unexpected(*save_failure);
    co_return std::expected<void, CommandError>{};
  }
  core::Task<void> wipe_memory() override {
    note("wipe_memory");
    co_return;
  }
  fs::path data_dir() const override { return dir; }

  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    // Reading also empties the list, so each check sees only the calls made since the one before.
    return std::exchange(calls, {});
  }

 private:
  void note(std::string what) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(what));
  }
};

struct CommandsFixture : StoreFixture {
  LockGate gate;
  RecordingHost host;
  core::ManualTimers timers;
  // Declared last, the runtime is destroyed first among these members, while the gate, host and
  // timers its tasks use still exist.
  core::Runtime runtime{2};

  CommandsFixture() {
    host.dir = fs::temp_directory_path() / ("qv-lock-cmd-" + std::to_string(getpid()) + "-" +
                                            std::to_string(std::random_device{}()));
    fs::create_directories(host.dir);
  }
  ~CommandsFixture() {
    // The threads are stopped before the folder is deleted, so no task can still be working in it.
    runtime.stop();
    std::error_code ec;
    fs::remove_all(host.dir, ec);
  }
  // The ten seconds are the longest lock_now waits for commands in flight. They pass on the manual
  // timers, that is, only when a test advances them.
  LockContext ctx() { return LockContext{*store, gate, host, timers, 10s}; }

  template <class T>
  T run(core::Task<T> task) {
    // The test thread blocks until the task has finished on the runtime. A test that must act
    // during a command starts it with co_spawn instead.
    return core::block_on(runtime, std::move(task));
  }
  std::string status() { return json::to_text(run(lock_status(ctx()))); }
  // The admission is a temporary that ends with this expression, so asking does not leave a
  // command in flight.
  bool guarded_admitted() { return gate.try_enter(*store).has_value(); }
};

SecretString code(std::string_view c) { return SecretString(c); }

template <class T>
std::string reply(const CommandResult<T>& r) {
  if (!r) return r.error().code + " " + r.error().message;
  // The choice is made at compile time because a void result has no value to hand to to_text; an
  // ordinary if would not compile.
  if constexpr (std::is_void_v<T>) {
    return "null";
  } else {
    return json::to_text(*r);
  }
}

TEST(LockCommands, StatusEnableSetMinutesDisable) {
  CommandsFixture f;
  EXPECT_EQ(f.status(), R"({"enabled":false,"auto_minutes":0})");
  EXPECT_EQ(reply(f.run(lock_enable(f.ctx(), code(kTestCode), 0))), R"({"enabled":true,"auto_minutes":0})");
  // The code is right, yet a second enable is refused, and its 5 minutes are not taken over.
  EXPECT_EQ(reply(f.run(lock_enable(f.ctx(), code(kTestCode), 5))), "lock_state Le verrouillage est déjà activé.");
  // The largest 32-bit unsigned number must come back unchanged, neither negative nor cut.
  EXPECT_EQ(reply(f.run(lock_set_minutes(f.ctx(), 4'294'967'295u))), R"({"enabled":true,"auto_minutes":4294967295})");
  f.store->lock();
  EXPECT_EQ(f.status(), R"({"enabled":true,"auto_minutes":4294967295})") << "also while sealed";
  EXPECT_EQ(reply(f.run(lock_disable(f.ctx(), code("mauvais-code")))), "lock_wrong Code incorrect.");
  // The store is still sealed from the lock() above: disabling takes the code itself and needs no
  // opening first.
  EXPECT_EQ(reply(f.run(lock_disable(f.ctx(), code(kTestCode)))), R"({"enabled":false,"auto_minutes":0})");
  EXPECT_EQ(reply(f.run(lock_set_minutes(f.ctx(), 3))), "lock_state Le verrouillage n'est pas activé.");
  // Five characters are one short of the minimum.
  EXPECT_EQ(reply(f.run(lock_enable(f.ctx(), code("12345"), 3))),
            "lock_length Le code doit faire au moins 6 caractères.");
}

TEST(LockCommands, EnableWaitsForTheRecoveryPhraseBackup) {
  CommandsFixture f;
  f.store->set("pending-recovery-phrase", "abandon ability able about above absent");
  EXPECT_EQ(reply(f.run(lock_enable(f.ctx(), code(kTestCode), 0))),
            "lock_backup Sauvegarde d'abord ta phrase de récupération : sans elle, un code oublié ferait perdre le "
            "compte.");
  EXPECT_EQ(f.status(), R"({"enabled":false,"auto_minutes":0})");
  // The refusal must come before anything is written, so no lock configuration may exist.
  EXPECT_EQ(f.raw("app-lock"), std::nullopt);
}

TEST(LockCommands, ChangeCode) {
  CommandsFixture f;
  EXPECT_EQ(reply(f.run(lock_change(f.ctx(), code(kTestCode), code(kOtherCode)))),
            "lock_state Le verrouillage n'est pas activé.");
  ASSERT_TRUE(f.run(lock_enable(f.ctx(), code(kTestCode), 0)));
  EXPECT_EQ(reply(f.run(lock_change(f.ctx(), code("mauvais-code"), code(kOtherCode)))), "lock_wrong Code incorrect.");
  // The current code is right here, so the error can only come from the new one, which has five
  // letters.
  EXPECT_EQ(reply(f.run(lock_change(f.ctx(), code(kTestCode), code("court")))),
            "lock_length Le code doit faire au moins 6 caractères.");
  EXPECT_EQ(reply(f.run(lock_change(f.ctx(), code(kTestCode), code(kOtherCode)))), "null");
  ASSERT_TRUE(f.run(lock_now(f.ctx())));
  // Locking and opening again is the real proof of the change: the old code no longer opens the
  // store and the new one does.
  EXPECT_EQ(reply(f.run(lock_open(f.ctx(), code(kTestCode)))), "lock_wrong Code incorrect.");
  EXPECT_EQ(reply(f.run(lock_open(f.ctx(), code(kOtherCode)))), "null");
}

TEST(LockCommands, LockNowRefusedWhileTheLockIsOff) {
  CommandsFixture f;
  EXPECT_EQ(reply(f.run(lock_now(f.ctx()))), "lock_state Le verrouillage n'est pas activé.");
  EXPECT_TRUE(f.gate.is_unlocked());
  // The refusal comes before any call to the host: with the lock off, wiping memory would leave
  // the user with nothing to unlock.
  EXPECT_TRUE(f.host.taken().empty());
}

// Signed out: the session entries are brought up to date, nothing else is saved, the store is
// sealed and memory wiped; guarded commands are refused until the right code opens both.
TEST(LockCommands, LockNowSealsAndOpenReopens) {
  CommandsFixture f;
  f.store->set("session", "tokens");
  ASSERT_TRUE(f.run(lock_enable(f.ctx(), code(kTestCode), 0)));
  EXPECT_EQ(reply(f.run(lock_now(f.ctx()))), "null");
  // The order counts: the session is saved before memory is wiped. No account is set, so
  // save_local_state is absent.
  EXPECT_EQ(f.host.taken(), (std::vector<std::string>{"save_session", "wipe_memory"}));
  EXPECT_TRUE(f.store->is_locked());
  EXPECT_FALSE(f.gate.is_unlocked());
  EXPECT_FALSE(f.guarded_admitted());
  EXPECT_EQ(reply(f.run(lock_open(f.ctx(), code("mauvais-code")))), "lock_wrong Code incorrect.");
  // A wrong code must leave both the store and the gate closed; checking only the reply would miss
  // a gate opened too early.
  EXPECT_FALSE(f.guarded_admitted());
  EXPECT_FALSE(f.gate.is_unlocked());
  EXPECT_EQ(reply(f.run(lock_open(f.ctx(), code(kTestCode)))), "null");
  EXPECT_TRUE(f.gate.is_unlocked());
  EXPECT_TRUE(f.guarded_admitted());
  EXPECT_EQ(plain_of(f.store->get("session")), "tokens");
}

TEST(LockCommands, LockNowSavesTheSignedInAccountsState) {
  CommandsFixture f;
  ASSERT_TRUE(f.run(lock_enable(f.ctx(), code(kTestCode), 0)));
  f.host.account = "mfrggzdfmztwq2lknnwg23tpobyxe43u";
  EXPECT_EQ(reply(f.run(lock_now(f.ctx()))), "null");
  // Saving has to come before the wipe, since afterwards there is no state left in memory to save.
  EXPECT_EQ(f.host.taken(), (std::vector<std::string>{"save_session", "save_local_state mfrggzdfmztwq2lknnwg23tpobyxe43u",
                                                      "wipe_memory"}));
  EXPECT_TRUE(f.store->is_locked());
}

// A state that cannot be saved keeps the app open and usable; an unusable server address keeps
// the flag set but the store open.
TEST(LockCommands, LockNowFailures) {
  {
    CommandsFixture f;
    ASSERT_TRUE(f.run(lock_enable(f.ctx(), code(kTestCode), 0)));
    f.host.account = "acct";
    f.host.save_failure = CommandError::with_code("invalid_input", "disque plein");
    EXPECT_EQ(reply(f.run(lock_now(f.ctx()))), "invalid_input disque plein");
    EXPECT_FALSE(f.store->is_locked());
    EXPECT_TRUE(f.gate.is_unlocked());
    EXPECT_TRUE(f.guarded_admitted());
    // No wipe_memory after the failed save: the state in memory is then the only up-to-date copy.
    EXPECT_EQ(f.host.taken(), (std::vector<std::string>{"save_session", "save_local_state acct"}));
  }
  {
    CommandsFixture f;
    ASSERT_TRUE(f.run(lock_enable(f.ctx(), code(kTestCode), 0)));
    f.host.api_failure = CommandError::with_code("config", "Serveur mal configuré : adresse invalide");
    EXPECT_EQ(reply(f.run(lock_now(f.ctx()))), "config Serveur mal configuré : adresse invalide");
    EXPECT_FALSE(f.store->is_locked());
    // Here the gate reports locked while the store is open, unlike the failed save above, which
    // leaves both open.
    EXPECT_FALSE(f.gate.is_unlocked());
    EXPECT_TRUE(f.host.taken().empty());
  }
}

// lock_now waits for the commands in flight, at most its limit, then seals all the same; new
// commands during the wait are admitted only while some are in flight.
TEST(LockCommands, LockNowWaitsForCommandsInFlightAtMostItsLimit) {
  CommandsFixture f;
  ASSERT_TRUE(f.run(lock_enable(f.ctx(), code(kTestCode), 0)));
  // Holding this admission stands for a command that is still running; it counts as in flight
  // until reset.
  auto first = f.gate.try_enter(*f.store);
  // lock_now is started without waiting for it, so that the test thread can move the timers and
  // enter the gate in the meantime.
  auto locking = boost::asio::co_spawn(f.runtime.executor(), lock_now(f.ctx()), boost::asio::use_future);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (f.timers.sleeping() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // One sleeper means lock_now has reached its wait. Advancing the timers before that point would
  // not count towards its limit.
  ASSERT_EQ(f.timers.sleeping(), 1u);
  auto second = f.gate.try_enter(*f.store);
  EXPECT_TRUE(second) << "still admitted while one is in flight";
  // Given back at once, so that from here on only the first command holds lock_now up.
  second.reset();
  f.timers.advance(9s);
  // After 9 of the 10 seconds it must still be waiting. The 20 ms are real time, giving a wrongly
  // finished task the chance to show itself.
  EXPECT_EQ(locking.wait_for(20ms), std::future_status::timeout);
  EXPECT_FALSE(f.store->is_locked());
  f.timers.advance(1s);  // the command never finishes
  ASSERT_EQ(locking.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(reply(locking.get()), "null");
  EXPECT_TRUE(f.store->is_locked());
  EXPECT_FALSE(f.guarded_admitted());
  // The command leaves after the store was sealed without it; the count must still come down to
  // zero.
  first.reset();
  EXPECT_EQ(f.gate.in_flight(), 0u);

  // Here the command finishes first: lock_now goes on at once.
  ASSERT_TRUE(f.run(lock_open(f.ctx(), code(kTestCode))));
  auto quick = f.gate.try_enter(*f.store);
  auto second_lock = boost::asio::co_spawn(f.runtime.executor(), lock_now(f.ctx()), boost::asio::use_future);
  deadline = std::chrono::steady_clock::now() + 5s;
  while (f.timers.sleeping() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // The timers are not advanced this time, so only the end of the command can wake lock_now.
  quick.reset();
  ASSERT_EQ(second_lock.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(second_lock.get());
  EXPECT_TRUE(f.store->is_locked());
}

// The limit is real time in the product; a guarded command that never ends does not hold it up.
TEST(LockCommands, LockNowReturnsOnSystemTimers) {
  CommandsFixture f;
  ASSERT_TRUE(f.run(lock_enable(f.ctx(), code(kTestCode), 0)));
  auto never_leaves = f.gate.try_enter(*f.store);
  // This context replaces the fixture's manual timers with the system ones and sets a limit of 50
  // ms.
  LockContext ctx{*f.store, f.gate, f.host, core::system_timers(), 50ms};
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(reply(f.run(lock_now(ctx))), "null");
  // The bound is far above 50 ms so that a slow machine does not fail the test, yet an endless
  // wait is still told apart.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(f.store->is_locked());
}

TEST(LockCommands, ForgetWhileLocked) {
  CommandsFixture f;
  for (auto name : kSecretEntries) {
    // A pending recovery phrase is left out because lock_enable refuses while there is one.
    if (name != entry::pending_recovery_phrase) f.store->set(name, "value of " + std::string(name));
  }
  ASSERT_TRUE(f.run(lock_enable(f.ctx(), code(kTestCode), 7)));
  // Three names belong to an account's state, one of them a leftover temporary file, and must go;
  // the last is the server setting, which has to survive.
  for (std::string name : {"e2ee-acct.bin", "messages-acct.bin", "e2ee-acct.tmp", "serveur.txt"}) {
    std::ofstream(f.host.dir / name) << "sealed";
  }
  fs::create_directories(f.host.dir / "files");
  std::ofstream(f.host.dir / "files" / "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b") << "blob";
  ASSERT_TRUE(f.run(lock_now(f.ctx())));
  // Drops the calls recorded by lock_now, so the check after forgetting sees only its own.
  f.host.taken();

  // No code is given: forgetting is the way out for someone who has lost it, at the price of the
  // local data.
  EXPECT_EQ(reply(f.run(lock_forget(f.ctx()))), "null");
  EXPECT_EQ(f.status(), R"({"enabled":false,"auto_minutes":0})");
  // The count covers all entries, so one that was added to kSecretEntries but not erased would
  // show here.
  EXPECT_EQ(f.entries->size(), 0u) << "no secret entry and no lock configuration remain";
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(f.host.dir)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"serveur.txt"});
  EXPECT_TRUE(f.gate.is_unlocked());
  EXPECT_TRUE(f.guarded_admitted());
  EXPECT_EQ(f.host.taken(), std::vector<std::string>{"wipe_memory"});

  // Without an API client the memory wipe is skipped; forgetting still succeeds.
  f.host.api_failure = CommandError::with_code("config", "Serveur mal configuré : x");
  EXPECT_EQ(reply(f.run(lock_forget(f.ctx()))), "null");
  EXPECT_TRUE(f.host.taken().empty());
}

// Disabling from the locked state opens the gate too: with the lock gone nothing else could.
TEST(LockCommands, DisableWhileLockedClearsTheFlag) {
  CommandsFixture f;
  ASSERT_TRUE(f.run(lock_enable(f.ctx(), code(kTestCode), 0)));
  ASSERT_TRUE(f.run(lock_now(f.ctx())));
  ASSERT_FALSE(f.gate.is_unlocked());
  EXPECT_EQ(reply(f.run(lock_disable(f.ctx(), code("mauvais-code")))), "lock_wrong Code incorrect.");
  // The gate may open only after the code has been accepted, not merely because disabling was
  // tried.
  EXPECT_FALSE(f.gate.is_unlocked());
  EXPECT_EQ(reply(f.run(lock_disable(f.ctx(), code(kTestCode)))), R"({"enabled":false,"auto_minutes":0})");
  EXPECT_TRUE(f.gate.is_unlocked());
  EXPECT_TRUE(f.guarded_admitted());
}

TEST(LockCommands, WaitReplyCarriesTheSeconds) {
  CommandsFixture f;
  ASSERT_TRUE(f.run(lock_enable(f.ctx(), code(kTestCode), 0)));
  ASSERT_TRUE(f.run(lock_now(f.ctx())));
  // Five wrong codes are each still answered as wrong; the wait starts with the try after them.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(reply(f.run(lock_open(f.ctx(), code("mauvais-code")))), "lock_wrong Code incorrect.");
  }
  // Even the right code is turned away during the wait, so the reply does not reveal whether it
  // was right, and the gate stays closed.
  EXPECT_EQ(reply(f.run(lock_open(f.ctx(), code(kTestCode)))), "lock_wait Trop d'essais. Réessaie dans 30 secondes.");
  EXPECT_FALSE(f.guarded_admitted());
}

}  // namespace
}  // namespace quorvelle::app
