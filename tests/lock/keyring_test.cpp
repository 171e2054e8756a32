// The credential store the product uses here, against a real Secret Service on a private bus.
#include <gtest/gtest.h>

#include <cstdlib>

#include "quorvelle/testsupport/secret_service.hpp"
#include "secure/keyring_backend.hpp"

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

}  // namespace
}  // namespace quorvelle::app
