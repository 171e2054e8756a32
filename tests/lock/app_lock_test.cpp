// The app lock: code rule, wrong-code counts and waits, re-sealing, the stored configuration.
#include <gtest/gtest.h>

#include "lock_fixture.hpp"
#include "quorvelle/crypto/aead.hpp"
#include "quorvelle/crypto/kdf.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::app {
namespace {

using Kind = LockError::Kind;

// Exercises the store's lock through StoreFixture, which lets a test move the clock, restart the
// store, make the backend refuse writes, and read or plant raw entries. Most checks come in pairs:
// what the store reports, and what is really stored, with stored_config decoding the "app-lock"
// entry. Tests that need a lock first call enable_lock, then lock() or restart() to reach the
// sealed state. Raw values starting with "enc1:" are sealed, others plain.
core::LockConfig stored_config(const StoreFixture& f) {
  auto text = f.raw("app-lock");
  EXPECT_TRUE(text);
  auto config = json::from_text<core::LockConfig>(text.value_or(""));
  EXPECT_TRUE(config);
  return config.value_or(core::LockConfig{});
}

// Flattens a result into one string, so a single comparison pins both the code and the text shown
// to the user: "ok", or for example "lock_wrong Code incorrect.".
std::string error_of(const LockResult<>& r) {
  if (r) return "ok";
  return std::string(r.error().code()) + " " + r.error().message();
}

const std::map<std::string, std::string> kPlainEntries = {
    {"session", R"({"access_token":"at","refresh_token":"rt"})"},
    {"device", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"},
    {"pending-recovery-phrase", "abandon ability able about above absent absorb abstract"},
    {"device-signing-key", "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80"},
    {"e2ee-state-key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"},
};

// Writes beneath the store, so the entries are plain whatever the lock state. The recovery phrase
// is left out unless asked for, which lets tests also check that an absent entry stays absent.
void put_plain_entries(StoreFixture& f, bool with_phrase = false) {
  for (const auto& [name, value] : kPlainEntries) {
    if (name == "pending-recovery-phrase" && !with_phrase) continue;
    f.entries->put_raw(name, value);
  }
}

TEST(LockCode, LengthCountsCharactersNotBytes) {
  struct Case {
    std::string code;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"12345", false},
      {"123456", true},
      {"éééééé", true},         // 12 bytes, 6 characters
      {"ééé", false},           // 6 bytes, 3 characters
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The rule is checked on its own and again through enable_lock, so the two cannot drift apart.
    EXPECT_EQ(lock_code_length_ok(c.code), c.ok);
    // Each case needs a new store, because enabling a lock that is already on is refused for its
    // state, not for the length.
    StoreFixture f;
    auto enabled = f.store->enable_lock(c.code, 0);
    // A code that is too long gets the same text as one that is too short.
    EXPECT_EQ(error_of(enabled), c.ok ? "ok" : "lock_length Le code doit faire au moins 6 caractères.");
    if (!c.ok) {
      EXPECT_EQ(f.raw("app-lock"), std::nullopt);
    }
  }
  StoreFixture f;
  ASSERT_TRUE(f.store->enable_lock(kTestCode, 0));
  EXPECT_EQ(error_of(f.store->change_code(kTestCode, std::string(129, 'x'))),
            "lock_length Le code doit faire au moins 6 caractères.");
  EXPECT_EQ(stored_config(f).failed, 0u) << "a refused new code tries nothing";
}

// The configuration is exactly what the format says: a 16-byte salt, the lock key wrapped under
// Argon2id (v0x13, 64 MiB, 3 passes, 1 lane) of the code, and that key seals the entries.
TEST(LockKey, DerivedAndWrappedAsStored) {
  StoreFixture f;
  f.entries->put_raw("device", "the-device");
  ASSERT_TRUE(f.store->enable_lock(kTestCode, 15));
  auto config = stored_config(f);
  // 16 bytes are 128 bits, which take 22 base64url characters without padding.
  EXPECT_EQ(config.salt.size(), 22u);
  // 96 characters decode to 72 bytes: a 24-byte nonce, the 32-byte lock key and a 16-byte tag.
  EXPECT_EQ(config.wrapped.size(), 96u);
  EXPECT_EQ(config.auto_minutes, 15u);
  EXPECT_EQ(config.failed, 0u);
  EXPECT_EQ(config.wait_until, 0);
  auto salt = base64url_decode(config.salt);
  ASSERT_TRUE(salt);
  // The key is derived here with literal parameters, independently of the store. If the store's
  // parameters changed, stored locks would stop opening, and this test would fail at the
  // unwrapping below.
  auto kek = crypto::argon2id(as_bytes(kTestCode), *salt, {.passes = 3, .memory_kib = 65536, .output_bytes = 32});
  ASSERT_TRUE(kek);
  auto wrapped = base64url_decode(config.wrapped);
  ASSERT_TRUE(wrapped);
  ByteView w(*wrapped);
  // The nonce is the first 24 bytes, and the other 48 are ciphertext with its tag. The label is
  // authenticated too, so changing it breaks existing configurations just as a wrong key would.
  auto lock_key = crypto::aead_open(crypto::Aead::xchacha20_poly1305, *kek, w.first(24),
                                    as_bytes("quorvelle/app-lock/v1"), w.subspan(24));
  ASSERT_TRUE(lock_key);
  ASSERT_EQ(lock_key->size(), 32u);
  auto device = f.raw("device");
  ASSERT_TRUE(device && device->starts_with("enc1:"));
  // substr(5) drops the "enc1:" marker; the rest is the sealed text.
  auto opened = SecureStore::open_sealed_text(*lock_key, as_bytes("device"), device->substr(5));
  ASSERT_TRUE(opened);
  EXPECT_EQ(as_text(opened->view()), "the-device");
}

// The table of attempts: four wrong codes cost nothing, the fifth starts a wait of 30 s that
// doubles with each further failure up to 900 s; an attempt during a wait counts nothing; the
// count and the wait are in "app-lock", so they survive a restart; the right code resets both.
TEST(LockAttempts, WrongCodesCountAndWaitAcrossRestarts) {
  StoreFixture f;
  ASSERT_TRUE(f.store->enable_lock(kTestCode, 0));
  f.store->lock();
  // One row of the table: the clock moves first, then the store may restart, then the code is
  // tried. The last three fields are what must hold after the attempt.
  struct Step {
    std::int64_t advance;  // seconds before the attempt
    bool restart;
    std::string code;
    std::string expect;
    std::uint32_t failed;
    std::uint64_t wait_after;
  };
  const std::string wrong = "pas-le-bon-code";
  // The fifth failure starts 30 s. After 10 s, 20 remain; after 5 more, 15 remain and even the
  // right code is refused; after those 15 the sixth failure counts and starts 60 s. The tenth
  // would give 30 × 32 = 960 s and is cut to 900.
  const std::vector<Step> steps = {
      {0, false, wrong, "lock_wrong Code incorrect.", 1, 0},
      {0, false, wrong, "lock_wrong Code incorrect.", 2, 0},
      {0, true, wrong, "lock_wrong Code incorrect.", 3, 0},
      {0, false, wrong, "lock_wrong Code incorrect.", 4, 0},
      {0, false, wrong, "lock_wrong Code incorrect.", 5, 30},
      {10, false, wrong, "lock_wait Trop d'essais. Réessaie dans 20 secondes.", 5, 20},
      {5, true, std::string(kTestCode), "lock_wait Trop d'essais. Réessaie dans 15 secondes.", 5, 15},
      {15, false, wrong, "lock_wrong Code incorrect.", 6, 60},
      {60, true, wrong, "lock_wrong Code incorrect.", 7, 120},
      {120, false, wrong, "lock_wrong Code incorrect.", 8, 240},
      {240, false, wrong, "lock_wrong Code incorrect.", 9, 480},
      {480, false, wrong, "lock_wrong Code incorrect.", 10, 900},
      {900, false, wrong, "lock_wrong Code incorrect.", 11, 900},
      {899, false, wrong, "lock_wait Trop d'essais. Réessaie dans 1 secondes.", 11, 1},
      {1, true, std::string(kTestCode), "ok", 0, 0},
  };
  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE("step " + std::to_string(++n));
    f.clock.advance_seconds(step.advance);
    if (step.restart) {
      f.restart();
      // A new store that finds a lock configuration starts sealed, before any code is entered.
      EXPECT_TRUE(f.store->is_locked());
    }
    EXPECT_EQ(error_of(f.store->unlock(step.code)), step.expect);
    // Read back from the raw entry at every step, so a count kept only in memory would be noticed.
    auto config = stored_config(f);
    EXPECT_EQ(config.failed, step.failed);
    EXPECT_EQ(f.store->lock_wait_seconds(), step.wait_after);
    if (step.wait_after == 0) {
      EXPECT_EQ(config.wait_until, 0);
    }
  }
  EXPECT_FALSE(f.store->is_locked());
}

TEST(LockAttempts, WaitsNeverExceedTheLongestOne) {
  struct Case {
    // A positive value is added to the current time; a negative one is stored as it stands, as an
    // absolute time.
    std::int64_t stored_ahead;  // wait_until - now as stored
    std::uint64_t reported;
    std::string attempt;
  };
  // A wait far ahead (a clock that was set back) is held to 900 s from now, and the held value is
  // what gets stored, so that the lock opens after 900 s.
  const std::vector<Case> cases = {
      {100, 100, "lock_wait Trop d'essais. Réessaie dans 100 secondes."},
      {900, 900, "lock_wait Trop d'essais. Réessaie dans 900 secondes."},
      {901, 900, "lock_wait Trop d'essais. Réessaie dans 900 secondes."},
      {5'000'000'000, 900, "lock_wait Trop d'essais. Réessaie dans 900 secondes."},
      {std::numeric_limits<std::int64_t>::max() - 1'700'000'000, 900,
       "lock_wait Trop d'essais. Réessaie dans 900 secondes."},
      {std::numeric_limits<std::int64_t>::min() + 1, 0, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored_ahead);
    StoreFixture f;
    ASSERT_TRUE(f.store->enable_lock(kTestCode, 0));
    auto config = stored_config(f);
    const std::int64_t now = f.clock.now_unix();
    config.failed = 7;
    // The largest case leaves room for a clock of up to 1,700,000,000, so this sum fits in 64
    // bits. The smallest is a time so far in the past that subtracting a present-day clock from it
    // would overflow; it has to read as no wait.
    config.wait_until = c.stored_ahead > 0 ? now + c.stored_ahead : c.stored_ahead;
    f.entries->put_raw("app-lock", json::to_text(config));
    // The restart makes the store read the edited configuration in place of what it had loaded.
    f.restart();
    EXPECT_EQ(f.store->lock_wait_seconds(), c.reported);
    EXPECT_EQ(error_of(f.store->unlock(kTestCode)), c.attempt);
    if (c.reported > 0) {
      // Reading the wait is not enough: the refused attempt must also store the shortened one.
      // With 5,000,000,000 s stored, the entry then holds at most now + 900, so advancing 900 s
      // really ends the wait.
      EXPECT_LE(stored_config(f).wait_until, now + 900);
      // Moves exactly to the end of the wait, where an attempt is already accepted.
      f.clock.advance_seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(c.reported, 900)));
      EXPECT_EQ(error_of(f.store->unlock(kTestCode)), "ok");
    }
  }
}

TEST(LockAttempts, FailureCountSaturates) {
  StoreFixture f;
  ASSERT_TRUE(f.store->enable_lock(kTestCode, 0));
  auto config = stored_config(f);
  // The largest 32-bit value. One more failure must leave it there, since wrapping to 0 would
  // bring back the free attempts, and the doubling must still end at 900 s.
  config.failed = 4'294'967'295u;
  f.entries->put_raw("app-lock", json::to_text(config));
  f.restart();
  EXPECT_EQ(error_of(f.store->unlock("mauvais-code")), "lock_wrong Code incorrect.");
  EXPECT_EQ(stored_config(f).failed, 4'294'967'295u);
  EXPECT_EQ(f.store->lock_wait_seconds(), 900u);
}

// The failure is saved before the code is tested: if it cannot be saved, nothing is tried.
TEST(LockAttempts, UnsavedCountRefusesTheAttempt) {
  StoreFixture f;
  ASSERT_TRUE(f.store->enable_lock(kTestCode, 0));
  f.store->lock();
  f.backend->refuse_set = [](std::string_view entry, std::string_view) { return entry == "app-lock"; };
  // The code is the right one, so the refusal can only come from the failed write. Trying codes
  // without a saved count would allow unlimited guesses while the credential store refuses writes.
  EXPECT_EQ(error_of(f.store->unlock(kTestCode)),
            "lock_storage Le trousseau du système ne répond pas : verrouillage impossible.");
  EXPECT_TRUE(f.store->is_locked());
  f.backend->refuse_set = nullptr;
  // The refused attempt left no trace in the count, and the same code works once writes succeed.
  EXPECT_EQ(stored_config(f).failed, 0u);
  EXPECT_EQ(error_of(f.store->unlock(kTestCode)), "ok");
}

TEST(LockState, OperationsRefusedInTheWrongState) {
  StoreFixture f;
  auto& s = *f.store;
  const std::string not_enabled = "lock_state Le verrouillage n'est pas activé.";
  EXPECT_EQ(error_of(s.unlock(kTestCode)), not_enabled);
  EXPECT_EQ(error_of(s.disable_lock(kTestCode)), not_enabled);
  EXPECT_EQ(error_of(s.change_code(kTestCode, kOtherCode)), not_enabled);
  EXPECT_EQ(error_of(s.set_lock_minutes(5)), not_enabled);
  EXPECT_EQ(s.lock_minutes(), std::nullopt);
  EXPECT_EQ(s.lock_wait_seconds(), 0u);
  ASSERT_TRUE(s.enable_lock(kTestCode, 3));
  EXPECT_EQ(error_of(s.enable_lock(kOtherCode, 3)), "lock_state Le verrouillage est déjà activé.");
  // The whole 32-bit range is accepted, and the value has to survive being stored.
  EXPECT_EQ(error_of(s.set_lock_minutes(4'294'967'295u)), "ok");
  EXPECT_EQ(s.lock_minutes(), 4'294'967'295u);
  EXPECT_EQ(stored_config(f).auto_minutes, 4'294'967'295u);
  s.lock();
  // The configuration itself is not sealed, so the minutes can be read while the store is locked.
  EXPECT_EQ(s.lock_minutes(), 4'294'967'295u);
  // Changing the minutes in the sealed state is refused, with the storage error and not
  // lock_state.
  EXPECT_EQ(error_of(s.set_lock_minutes(0)),
            "lock_storage Le trousseau du système ne répond pas : verrouillage impossible.");
}

// Enable, lock, open, change and disable, reading the raw stored values at every step: every
// existing secret entry turns to "enc1:" and back, and reads the same throughout.
TEST(LockReseal, EveryEntryIsSealedAndOpenedWithTheLock) {
  StoreFixture f;
  put_plain_entries(f);
  auto& s = *f.store;
  // Looks at the raw entries only, so it works in the sealed state too. A failed ASSERT here
  // leaves just the lambda, and the test goes on.
  auto expect_forms = [&](bool sealed) {
    for (const auto& [name, value] : kPlainEntries) {
      if (name == "pending-recovery-phrase") {
        EXPECT_EQ(f.raw(name), std::nullopt);
        continue;
      }
      auto raw = f.raw(name);
      ASSERT_TRUE(raw) << name;
      EXPECT_EQ(raw->starts_with("enc1:"), sealed) << name;
      if (!sealed) {
        EXPECT_EQ(*raw, value) << name;
      }
    }
  };
  // Reads through the store, so it holds only while the store is open.
  auto expect_values = [&] {
    for (const auto& [name, value] : kPlainEntries) {
      if (name != "pending-recovery-phrase") {
        EXPECT_EQ(plain_of(s.get(name)), value) << name;
      }
    }
  };

  ASSERT_TRUE(s.enable_lock(kTestCode, 0));
  expect_forms(true);
  expect_values();
  const auto before_change = stored_config(f);

  s.lock();
  EXPECT_TRUE(s.is_locked());
  for (const auto& [name, value] : kPlainEntries) EXPECT_EQ(plain_of(s.get(name)), "<none>") << name;
  // Writes and removals must have no effect while sealed. The form check that follows shows
  // "session" is still there, and expect_values after the unlock shows "device" kept its old
  // value.
  s.set("device", "written while sealed");
  s.remove("session");
  expect_forms(true);

  ASSERT_TRUE(s.change_code(kTestCode, kOtherCode));
  EXPECT_TRUE(s.is_locked()) << "a change of code leaves a sealed store sealed";
  const auto after_change = stored_config(f);
  // A new code gets a new salt and a new wrapping, so the old code opens nothing.
  EXPECT_NE(after_change.salt, before_change.salt);
  EXPECT_NE(after_change.wrapped, before_change.wrapped);
  // The old code counts as one failure, which starts no wait, so the unlock on the next line goes
  // straight through.
  EXPECT_EQ(error_of(s.unlock(kTestCode)), "lock_wrong Code incorrect.");
  ASSERT_TRUE(s.unlock(kOtherCode));
  expect_forms(true);
  expect_values();

  ASSERT_TRUE(s.disable_lock(kOtherCode));
  expect_forms(false);
  expect_values();
  EXPECT_EQ(f.raw("app-lock"), std::nullopt);
  EXPECT_EQ(s.lock_minutes(), std::nullopt);
  EXPECT_FALSE(s.is_locked());
}

// Disabling works from the sealed state too; the store ends plain and open.
TEST(LockReseal, DisableWhileSealed) {
  StoreFixture f;
  put_plain_entries(f);
  ASSERT_TRUE(f.store->enable_lock(kTestCode, 0));
  // A restart instead of lock(): the new store has never held the lock key and has to get it from
  // the code given to disable_lock.
  f.restart();
  ASSERT_TRUE(f.store->is_locked());
  ASSERT_TRUE(f.store->disable_lock(kTestCode));
  EXPECT_FALSE(f.store->is_locked());
  EXPECT_EQ(f.raw("device"), kPlainEntries.at("device"));
  EXPECT_EQ(plain_of(f.store->get("session")), kPlainEntries.at("session"));
}

// Opening seals what was left plain (an interrupted re-sealing, or a value written while the
// lock configuration was unreadable).
TEST(LockReseal, OpeningSealsPlainLeftovers) {
  StoreFixture f;
  ASSERT_TRUE(f.store->enable_lock(kTestCode, 0));
  f.store->set("session", "sealed-session");
  f.store->lock();
  // Planted beneath the sealed store, which would not take the value through set.
  f.entries->put_raw("e2ee-state-key", "left-plain");
  ASSERT_TRUE(f.store->unlock(kTestCode));
  EXPECT_TRUE(f.raw("e2ee-state-key")->starts_with("enc1:"));
  EXPECT_EQ(plain_of(f.store->get("e2ee-state-key")), "left-plain");
  // The entry sealed earlier still reads correctly, so opening does not seal it a second time.
  EXPECT_EQ(plain_of(f.store->get("session")), "sealed-session");
}

// A re-sealing that fails part-way is undone: the entries go back to plain and the lock stays
// off. If the way back fails too, the lock stays on and open, and everything still reads.
TEST(LockReseal, FailedEnableIsUndone) {
  const std::string storage = "lock_storage Le trousseau du système ne répond pas : verrouillage impossible.";
  {
    StoreFixture f;
    put_plain_entries(f, true);
    // Refuses only the sealed form of one entry. The enabling fails there, while the plain values
    // can still be written back.
    f.backend->refuse_set = [](std::string_view entry, std::string_view value) {
      return entry == "device-signing-key" && value.starts_with("enc1:");
    };
    EXPECT_EQ(error_of(f.store->enable_lock(kTestCode, 0)), storage);
    for (const auto& [name, value] : kPlainEntries) EXPECT_EQ(f.raw(name), value) << name;
    EXPECT_EQ(f.raw("app-lock"), std::nullopt);
    EXPECT_EQ(f.store->lock_minutes(), std::nullopt);
    EXPECT_FALSE(f.store->memory_only()) << "lock operations do not switch to memory";
  }
  {
    StoreFixture f;
    put_plain_entries(f, true);
    // Refuses both forms of that entry, so undoing the change fails as well.
    f.backend->refuse_set = [](std::string_view entry, std::string_view) { return entry == "device-signing-key"; };
    EXPECT_EQ(error_of(f.store->enable_lock(kTestCode, 0)), storage);
    // 0 means the lock is on with zero minutes; an absent value would mean it is off.
    EXPECT_EQ(f.store->lock_minutes(), 0u);
    EXPECT_FALSE(f.store->is_locked());
    // Entries may be left in different forms at this point, and each must still read as its
    // original value.
    for (const auto& [name, value] : kPlainEntries) EXPECT_EQ(plain_of(f.store->get(name)), value) << name;
  }
  {
    StoreFixture f;
    // Here it is the configuration that cannot be written, so the lock must not come on at all.
    f.backend->refuse_set = [](std::string_view entry, std::string_view) { return entry == "app-lock"; };
    EXPECT_EQ(error_of(f.store->enable_lock(kTestCode, 0)), storage);
    EXPECT_EQ(f.store->lock_minutes(), std::nullopt);
  }
}

TEST(LockReseal, NeverEnabledOverAFailingCredentialStore) {
  StoreFixture f;
  f.entries->fail({.get = true});
  ::testing::internal::CaptureStderr();
  (void)f.store->get("session");
  ::testing::internal::GetCapturedStderr();
  // The backend works again, but the one failed read has already moved the store to memory for
  // good. Enabling is refused even so, and nothing is written to the backend.
  f.entries->heal();
  ASSERT_TRUE(f.store->memory_only());
  EXPECT_EQ(error_of(f.store->enable_lock(kTestCode, 0)),
            "lock_storage Le trousseau du système ne répond pas : verrouillage impossible.");
  EXPECT_EQ(f.raw("app-lock"), std::nullopt);
}

TEST(LockForget, RemovesEveryEntryInEveryState) {
  // 0 is a store that never had a lock, 1 has it on and open, 2 has it on and sealed.
  for (int state = 0; state < 3; ++state) {
    SCOPED_TRACE(state);
    StoreFixture f;
    put_plain_entries(f, true);
    if (state > 0) {
      ASSERT_TRUE(f.store->enable_lock(kTestCode, 9));
    }
    if (state > 1) f.store->lock();
    // Needs no code, even when sealed; the count of 0 below includes the lock configuration.
    f.store->forget_all();
    EXPECT_EQ(f.entries->size(), 0u);
    EXPECT_FALSE(f.store->is_locked());
    EXPECT_EQ(f.store->lock_minutes(), std::nullopt);
    // A sealed store would drop this write and an open lock would seal it, so a plain raw value
    // shows that neither is left.
    f.store->set("device", "again");
    EXPECT_EQ(f.raw("device"), "again") << "the lock is off afterwards";
  }
}

}  // namespace
}  // namespace quorvelle::app
