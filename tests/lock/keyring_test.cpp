// The credential store the product uses here, against a real Secret Service on a private bus.
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "account/account.hpp"
#include "lib/core.hpp"
#include "quorvelle/core/runtime/block_on.hpp"
#include "quorvelle/testsupport/child_process.hpp"
#include "quorvelle/testsupport/secret_service.hpp"
#include "quorvelle/testsupport/temp_dir.hpp"
#include "quorvelle/core/messaging/store.hpp"
#include "secure/keyring_backend.hpp"
#include "secure/local_files.hpp"
#include "secure/secure_store.hpp"

namespace quorvelle::app {
namespace {

using testsupport::shared_secret_service;

std::string text_of(const BackendResult<std::optional<SecretString>>& r) {
  if (!r) return "failure: " + r.error();
  if (!*r) return "none";
  return std::string((*r)->view());
}

TEST(KeyringServiceName, PerProfile) {
  EXPECT_EQ(keyring_service_name(std::nullopt), "app.quorvelle.desktop");
  EXPECT_EQ(keyring_service_name("travail"), "app.quorvelle.desktop.travail");
}

TEST(KeyringBackend, StoresReplacesAndRemovesOneItemPerEntry) {
  shared_secret_service();
  KeyringBackend backend("app.quorvelle.desktop.test-basic");
  EXPECT_EQ(text_of(backend.get("session")), "none");
  ASSERT_TRUE(backend.set("session", "first"));
  ASSERT_TRUE(backend.set("device", "d\xc3\xa9vice \xe2\x9c\x93"));
  EXPECT_EQ(text_of(backend.get("session")), "first");
  ASSERT_TRUE(backend.set("session", "second"));
  EXPECT_EQ(text_of(backend.get("session")), "second");
  EXPECT_EQ(text_of(backend.get("device")), "d\xc3\xa9vice \xe2\x9c\x93");
  ASSERT_TRUE(backend.remove("session"));
  EXPECT_EQ(text_of(backend.get("session")), "none");
  EXPECT_TRUE(backend.remove("session")) << "removing a missing entry succeeds";
  EXPECT_EQ(text_of(backend.get("device")), "d\xc3\xa9vice \xe2\x9c\x93");
}

TEST(KeyringBackend, ProfilesAndEntriesNeverShareAnItem) {
  shared_secret_service();
  KeyringBackend plain(keyring_service_name(std::nullopt));
  KeyringBackend work(keyring_service_name("travail"));
  ASSERT_TRUE(plain.set("session", "plain"));
  ASSERT_TRUE(work.set("session", "work"));
  ASSERT_TRUE(work.set("session.x", "other entry"));
  EXPECT_EQ(text_of(plain.get("session")), "plain");
  EXPECT_EQ(text_of(work.get("session")), "work");
  ASSERT_TRUE(work.remove("session"));
  EXPECT_EQ(text_of(plain.get("session")), "plain");
  EXPECT_EQ(text_of(work.get("session.x")), "other entry");
}

// A second process on the same session bus reads what the first stored: the entry lives in the
// keyring, not in this process.
TEST(KeyringBackend, EntriesAreSeenByAnotherProcess) {
  if (std::getenv("QV_KEYRING_CHILD_READ")) {
    KeyringBackend backend("app.quorvelle.desktop.test-child");
    EXPECT_EQ(text_of(backend.get("device")), "from the parent");
    ASSERT_TRUE(backend.set("device", "from the child"));
    return;
  }
  auto& keyring = shared_secret_service();
  KeyringBackend backend("app.quorvelle.desktop.test-child");
  ASSERT_TRUE(backend.set("device", "from the parent"));
  auto child = testsupport::run_self_in_child("KeyringBackend.EntriesAreSeenByAnotherProcess",
                                              {"QV_KEYRING_CHILD_READ=1",
                                               "DBUS_SESSION_BUS_ADDRESS=" + keyring.bus_address()});
  EXPECT_EQ(child.exit_code, 0) << child.standard_error;
  EXPECT_EQ(text_of(backend.get("device")), "from the child");
}

TEST(KeyringBackend, NoSessionBusIsAFailureWithItsText) {
  if (std::getenv("QV_KEYRING_CHILD_NOBUS")) {
    KeyringBackend backend("app.quorvelle.desktop.test-nobus");
    auto got = backend.get("session");
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().empty());
    EXPECT_FALSE(backend.set("session", "x"));
    EXPECT_FALSE(backend.remove("session"));
    return;
  }
  auto child = testsupport::run_self_in_child("KeyringBackend.NoSessionBusIsAFailureWithItsText",
                                              {"QV_KEYRING_CHILD_NOBUS=1",
                                               "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/qv-bus"});
  EXPECT_EQ(child.exit_code, 0) << child.standard_error;
}

std::unique_ptr<SecureStore> keyring_store(const std::string& service) {
  return std::make_unique<SecureStore>(std::make_unique<KeyringBackend>(service));
}

// What one store wrote, the next store of the same service finds: plain entries, and with the
// lock on, a store that starts sealed and opens with the code.
TEST(KeyringSecureStore, EntriesSurviveANewStore) {
  shared_secret_service();
  const std::string service = keyring_service_name("survie");
  {
    auto store = keyring_store(service);
    store->forget_all();
    store->set("session", "{\"refresh_token\":\"r\"}");
    store->set("device", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
  }
  {
    auto store = keyring_store(service);
    EXPECT_FALSE(store->memory_only());
    EXPECT_FALSE(store->is_locked());
    ASSERT_TRUE(store->get("session"));
    EXPECT_EQ(store->get("session")->view(), "{\"refresh_token\":\"r\"}");
    ASSERT_TRUE(store->enable_lock("code-du-test-1", 5));
  }
  {
    auto store = keyring_store(service);
    EXPECT_TRUE(store->is_locked());
    EXPECT_EQ(store->lock_minutes(), 5u);
    EXPECT_FALSE(store->get("device"));
    KeyringBackend raw(service);
    EXPECT_TRUE(raw.get("device")->value().view().starts_with("enc1:"));
    ASSERT_TRUE(store->unlock("code-du-test-1"));
    ASSERT_TRUE(store->get("device"));
    EXPECT_EQ(store->get("device")->view(), "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
    store->forget_all();
  }
  auto store = keyring_store(service);
  EXPECT_FALSE(store->is_locked());
  EXPECT_FALSE(store->get("device"));
  EXPECT_FALSE(store->get("session"));
}

// Every item of (service, entry) in every collection, locked ones included, without unlocking.
std::size_t items_anywhere(const std::string& service, std::string_view entry) {
  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  EXPECT_NE(secrets, nullptr) << (error ? error->message : "");
  if (secrets == nullptr) return 0;
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  std::string entry_text(entry);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("entry"), const_cast<char*>(entry_text.c_str()));
  GList* items = secret_service_search_sync(secrets, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  std::size_t count = g_list_length(items);
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(secrets);
  return count;
}

// A locked collection is not an empty one. With its unlock refused (nothing can show the
// prompt here), the local state key in it is unreadable: it is not made anew, no second key
// appears anywhere, the other must-keep entries read as unreadable too, and once the collection
// is unlocked the same key opens the file sealed under it.
TEST(KeyringSecureStore, ALockedCollectionIsUnreadableNeverAbsent) {
  auto& keyring = shared_secret_service();
  const std::string service = keyring_service_name("verrouille");
  const std::string account(32, 'k');
  testsupport::TempDir data;
  SecretBytes key;
  {
    auto store = keyring_store(service);
    auto made = load_or_create_state_key(*store);
    ASSERT_TRUE(made);
    key = std::move(*made);
    save_device_signing_key(*store, crypto::Ed25519KeyPair::from_seed(Bytes(32, 7)).value());
    core::Store messages;
    messages.drafts[*Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b")] = "gardé sous la vraie clé";
    ASSERT_TRUE(messages.save(data.path, account, key));
  }
  ASSERT_EQ(items_anywhere(service, entry::state_key), 1u);

  auto locked = keyring.lock_default_collection();
  ASSERT_TRUE(locked) << locked.error();
  {
    KeyringBackend raw(service);
    auto got = raw.get(entry::state_key);
    ASSERT_FALSE(got) << text_of(got);
    EXPECT_EQ(got.error(), KeyringBackend::kUnreadableText);
    EXPECT_EQ(text_of(raw.get("never-stored")), "none") << "a missing entry is still absent";

    auto store = keyring_store(service);
    auto again = load_or_create_state_key(*store);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), EntryFailure::unreadable);
    auto seed = read_device_signing_key(*store);
    ASSERT_FALSE(seed);
    EXPECT_EQ(seed.error(), EntryFailure::unreadable);
  }
  EXPECT_EQ(items_anywhere(service, entry::state_key), 1u) << "no second key in any collection";

  auto unlocked = keyring.unlock_default_collection();
  ASSERT_TRUE(unlocked) << unlocked.error();
  auto store = keyring_store(service);
  auto back = load_or_create_state_key(*store);
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == key);
  auto messages = core::Store::load(data.path, account, *back);
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->drafts.size(), 1u);
  EXPECT_EQ(messages->drafts.begin()->second, "gardé sous la vraie clé");
  EXPECT_EQ(items_anywhere(service, entry::state_key), 1u);
}

// Without a session bus the store keeps its secrets in memory, says so once on standard error,
// and reports memory_only (what the sign-in state shows as volatile storage). Each case runs in
// a process of its own, since a process opens its session bus only once.
TEST(KeyringSecureStore, NoSessionBusFallsBackToMemoryWithOneLine) {
  if (std::getenv("QV_KEYRING_CHILD_FALLBACK")) {
    // The store as the program builds it, whose sign-in state then tells the interface that the
    // secrets are not kept (no server is needed while nobody is signed in).
    core::Runtime runtime(1);
    testsupport::TempDir data;
    Core core(runtime, "http://127.0.0.1:9", data.path, std::nullopt);
    auto state = core::block_on(runtime, account::auth_state(core));
    ASSERT_TRUE(state);
    EXPECT_EQ(json::to_text(*state), R"({"status":"signed_out","volatile_storage":true})");
    SecureStore* store = &core.secure_store();
    EXPECT_TRUE(store->memory_only());
    EXPECT_FALSE(store->is_locked());
    store->set("session", "kept in memory");
    store->set("device", "also");
    ASSERT_TRUE(store->get("session"));
    EXPECT_EQ(store->get("session")->view(), "kept in memory");
    store->remove("device");
    EXPECT_FALSE(store->get("device"));
    EXPECT_FALSE(store->enable_lock("code-du-test-1", 0));
    return;
  }
  const std::string self = "KeyringSecureStore.NoSessionBusFallsBackToMemoryWithOneLine";
  const std::string empty_runtime = ::testing::TempDir() + "qv-no-runtime";
  std::filesystem::create_directories(empty_runtime);
  const std::vector<std::vector<std::string>> environments = {
      {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/qv-bus"},
      {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=" + empty_runtime},
  };
  const std::string before = "trousseau du système indisponible (";
  const std::string after = ") : secrets gardés en mémoire seulement\n";
  for (auto env : environments) {
    env.push_back("QV_KEYRING_CHILD_FALLBACK=1");
    auto child = testsupport::run_self_in_child(self, env);
    EXPECT_EQ(child.exit_code, 0) << child.standard_error;
    const std::string& err = child.standard_error;
    // Every call failed; the line was written once.
    ASSERT_TRUE(err.starts_with(before)) << err;
    ASSERT_TRUE(err.ends_with(after)) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.find("kept in memory"), std::string::npos);
  }
}

// The keyring going away while the program runs (the session ended, the daemon crashed) only
// sends the secrets to memory: the process goes on, says so once, and keeps what it wrote.
TEST(KeyringSecureStore, CredentialStoreVanishingMidRunFallsBackToMemory) {
  if (std::getenv("QV_KEYRING_CHILD_VANISH")) {
    auto session = testsupport::SecretServiceSession::start();
    ASSERT_TRUE(session) << session.error();
    setenv("DBUS_SESSION_BUS_ADDRESS", (*session)->bus_address().c_str(), 1);
    auto store = keyring_store(keyring_service_name("disparition"));
    store->set("session", "before");
    ASSERT_TRUE(store->get("session"));
    EXPECT_FALSE(store->memory_only());
    session->reset();  // both daemons stopped
    store->set("session", "after");
    // The desktop shell runs GLib's default main context; that is where a closed bus connection
    // would end the process.
    for (int i = 0; i < 50; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    store->set("device", "only in memory");
    EXPECT_TRUE(store->memory_only());
    ASSERT_TRUE(store->get("device"));
    EXPECT_EQ(store->get("device")->view(), "only in memory");
    return;
  }
  auto child = testsupport::run_self_in_child("KeyringSecureStore.CredentialStoreVanishingMidRunFallsBackToMemory",
                                              {"QV_KEYRING_CHILD_VANISH=1"}, true);
  EXPECT_EQ(child.exit_code, 0) << child.standard_error;
  const std::string line = "trousseau du système indisponible (";
  auto first = child.standard_error.find(line);
  EXPECT_NE(first, std::string::npos) << child.standard_error;
  EXPECT_EQ(child.standard_error.find(line, first + 1), std::string::npos) << child.standard_error;
}

}  // namespace
}  // namespace quorvelle::app
