// The secure store: entry forms, the memory fallback with its one warning line, sealing.
#include <gtest/gtest.h>

#include "lock_fixture.hpp"
#include "quorvelle/base/bytes.hpp"

namespace quorvelle::app {
namespace {

// Compared with the whole captured error output, so a second warning or any other line fails the
// test as well.
const std::string kWarning =
    "trousseau du système indisponible (credential store unavailable (test)) : secrets gardés en mémoire "
    "seulement\n";

// Every call fails: one line at construction, values live in memory, later failures are silent.
TEST(SecureStoreFallback, FailingCredentialStoreKeepsSecretsInMemoryWithOneLine) {
  auto backend = std::make_unique<MemoryBackend>();
  // The store takes ownership of the backend below; this plain pointer stays usable only while the
  // store lives.
  auto* raw = backend.get();
  raw->fail_all();
  ::testing::internal::CaptureStderr();
  SecureStore store(std::move(backend));
  store.set("session", "tokens");
  store.set("device", "id");
  EXPECT_EQ(plain_of(store.get("session")), "tokens");
  store.remove("device");
  EXPECT_EQ(plain_of(store.get("device")), "<none>");
  store.forget_all();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kWarning);
  EXPECT_TRUE(store.memory_only());
  // The values were served from memory alone: no entry reached the credential store.
  EXPECT_EQ(raw->size(), 0u);
}

// memory_only is set by the first failure of any entry operation and never cleared; values
// written while the backend failed move back to it on the next successful write.
TEST(SecureStoreFallback, FirstFailureOfAnyOperationSwitchesToMemory) {
  struct Case {
    const char* name;
    MemoryBackend::Failures failures;
    std::function<void(SecureStore&)> operation;
  };
  // Each case makes one operation fail and leaves the other two working, so the switch to memory
  // is tied to that operation.
  const std::vector<Case> cases = {
      {"get", {.get = true}, [](SecureStore& s) { (void)s.get("session"); }},
      {"set", {.set = true}, [](SecureStore& s) { s.set("session", "v"); }},
      {"remove", {.remove = true}, [](SecureStore& s) { s.remove("session"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_unique<MemoryBackend>();
    auto* raw = backend.get();
    SecureStore store(std::move(backend));
    EXPECT_FALSE(store.memory_only());
    raw->fail(c.failures);
    ::testing::internal::CaptureStderr();
    c.operation(store);
    // The second call meets the same failure, but the captured text must still hold the warning
    // just once.
    c.operation(store);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kWarning);
    EXPECT_TRUE(store.memory_only());
    raw->heal();
    // After healing, the write reaches the credential store although `memory_only` stays true: the
    // flag records that a failure happened and does not stop later attempts.
    store.set("device", "after");
    EXPECT_TRUE(store.memory_only());
    EXPECT_EQ(raw->raw("device"), "after");
  }
}

TEST(SecureStoreFallback, MemoryCopyWinsUntilTheCredentialStoreTakesTheValue) {
  auto backend = std::make_unique<MemoryBackend>();
  auto* raw = backend.get();
  SecureStore store(std::move(backend));
  ::testing::internal::CaptureStderr();
  store.set("session", "old");
  raw->fail({.set = true});
  store.set("session", "new");
  EXPECT_EQ(raw->raw("session"), "old");
  // The backend still holds "old" here. A read that asked it first would bring back the outdated
  // value, so the memory copy has to win.
  EXPECT_EQ(plain_of(store.get("session")), "new");
  raw->heal();
  store.set("session", "newer");
  EXPECT_EQ(raw->raw("session"), "newer");
  EXPECT_EQ(plain_of(store.get("session")), "newer");
  // A failed removal drops the memory copy all the same; the credential stays.
  raw->fail({.set = true});
  store.set("device", "memory");
  raw->fail({.remove = true});
  store.remove("device");
  // The removal fails in the credential store, so "newer" is still there afterwards.
  store.remove("session");
  EXPECT_EQ(plain_of(store.get("device")), "<none>");
  EXPECT_EQ(raw->raw("session"), "newer");
  ::testing::internal::GetCapturedStderr();
}

TEST(SecureStore, PlainEntriesAndMissingOnes) {
  StoreFixture f;
  auto& s = *f.store;
  EXPECT_FALSE(s.is_locked());
  EXPECT_EQ(plain_of(s.get("session")), "<none>");
  // Removing an entry that does not exist is accepted.
  s.remove("session");
  s.set("session", "{\"access_token\":\"a\"}");
  EXPECT_EQ(f.raw("session"), "{\"access_token\":\"a\"}");
  EXPECT_EQ(plain_of(s.get("session")), "{\"access_token\":\"a\"}");
  s.remove("session");
  EXPECT_EQ(f.raw("session"), std::nullopt);
}

// While the lock is off, a sealed value (left by an unreadable lock configuration) reads as
// absent and is never replaced by a plain one; "enc1:" alone counts as sealed.
TEST(SecureStore, SealedValuesWithoutTheLockStayUntouched) {
  StoreFixture f;
  // The prefix alone, a short body, and 80 letters that decode to 60 bytes: the prefix decides
  // that a value is sealed, whether or not the rest could be opened.
  for (std::string stored : {std::string("enc1:"), std::string("enc1:AAAA"), std::string("enc1:") + std::string(80, 'A')}) {
    SCOPED_TRACE(stored);
    f.entries->put_raw("device", stored);
    EXPECT_EQ(plain_of(f.store->get("device")), "<none>");
    // The write gives way to the sealed value: the raw entry must be unchanged afterwards.
    f.store->set("device", "plain");
    EXPECT_EQ(f.raw("device"), stored);
  }
  // Without the full "enc1:" prefix the text is an ordinary value and is returned as stored.
  f.entries->put_raw("device", "enc");
  EXPECT_EQ(plain_of(f.store->get("device")), "enc");
}

TEST(SecureStore, UnreadableLockConfigurationLeavesTheLockOff) {
  // Broken JSON, an object with fields missing, an array and null. Each gets its own fixture, and
  // the restart is needed because the entry is put in after the first store was built.
  for (std::string text : {"{", "{\"salt\":\"x\"}", "[\"s\",\"w\"]", "null"}) {
    SCOPED_TRACE(text);
    StoreFixture f;
    f.entries->put_raw("app-lock", text);
    auto& s = f.restart();
    EXPECT_FALSE(s.is_locked());
    EXPECT_EQ(s.lock_minutes(), std::nullopt);
  }
  StoreFixture f;
  // With all the fields present the store starts locked, even though the salt and wrapped key are
  // single letters: loading does not judge their contents. The minutes can be read while it is
  // locked.
  f.entries->put_raw("app-lock", R"({"salt":"s","wrapped":"w","auto_minutes":5})");
  auto& s = f.restart();
  EXPECT_TRUE(s.is_locked());
  EXPECT_EQ(s.lock_minutes(), 5u);
}

TEST(SealText, FormAndAssociatedData) {
  SecretBytes key(kLockKeyBytes);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  SeededRandom random(1);
  for (std::string value : {std::string(), std::string("x"), std::string(1000, 'v'), std::string("é✓")}) {
    auto sealed = SecureStore::seal_text(key, as_bytes("device"), as_bytes(value), random);
    ASSERT_TRUE(sealed);
    auto decoded = base64url_decode(*sealed);
    ASSERT_TRUE(decoded);
    // Sealing adds a fixed number of bytes, so an empty value still gives a nonce and a tag. Sizes
    // are in bytes: the last value has two characters but five bytes.
    EXPECT_EQ(decoded->size(), kSealNonceBytes + value.size() + kSealTagBytes);
    auto opened = SecureStore::open_sealed_text(key, as_bytes("device"), *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(as_text(opened->view()), value);
    // The entry name is bound in as associated data, so a sealed value moved to another entry does
    // not open.
    EXPECT_FALSE(SecureStore::open_sealed_text(key, as_bytes("session"), *sealed));
  }
  auto sealed = *SecureStore::seal_text(key, as_bytes("a"), as_bytes("v"), random);
  SecretBytes other(kLockKeyBytes);
  EXPECT_FALSE(SecureStore::open_sealed_text(other, as_bytes("a"), sealed));
  std::string altered = sealed;
  // The choice between 'A' and 'B' guarantees a real change whatever the character was. Character
  // 30 carries bits 180 to 185, which lie in decoded bytes 22 and 23.
  altered[30] = altered[30] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(SecureStore::open_sealed_text(key, as_bytes("a"), altered));
  // Padding is refused, although the text before it opens with this key and name.
  EXPECT_FALSE(SecureStore::open_sealed_text(key, as_bytes("a"), sealed + "="));
  // This is well-formed base64url, so the refusal does not come from the decoding.
  EXPECT_FALSE(SecureStore::open_sealed_text(key, as_bytes("a"), base64url_encode(Bytes(39))));
}

}  // namespace
}  // namespace quorvelle::app
