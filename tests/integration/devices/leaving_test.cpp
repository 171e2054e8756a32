// Signing out and deleting the account: what leaves the device, in which order, and what stays.
#include <fstream>

#include "device_fixture.hpp"
#include "quorvelle/core/runtime/block_on.hpp"
#include "secure/local_files.hpp"

namespace quorvelle::app::testing {
namespace {

namespace fs = std::filesystem;

// Checks what signing out and deleting the account take off a device, by looking at the credential
// store, the data directory, the state in memory and the request log. Logout drops the session
// alone, even when the service cannot be reached. Deletion waits for the service to agree, then
// erases the account's files, keys and memory but leaves other accounts' files. To make the order
// of those steps visible, the deletion test installs RecordingBackend as the credential store and
// compares its log with an expected sequence; touch() creates the files whose presence is watched.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// An in-memory credential store that writes down each removal with what the device held at
// that moment, so that the order of the deletion's steps can be read afterwards.
class RecordingBackend final : public SecretBackend {
 public:
  // The log is shared with the test, which reads it after the deletion; the snapshot is called
  // anew at each removal.
  RecordingBackend(std::shared_ptr<std::vector<std::string>> log, std::function<std::string()> snapshot)
      : log_(std::move(log)), snapshot_(std::move(snapshot)) {}
  [[nodiscard]] BackendResult<std::optional<SecretString>> get(std::string_view entry) override { return inner_.get(entry); }
  BackendResult<void> set(std::string_view entry, std::string_view value) override { return inner_.set(entry, value); }
  [[nodiscard]] BackendResult<void> remove(std::string_view entry) override {
    // Written before the entry goes, and also for an entry that is already absent, so a line shows
    // what the device held when the removal was asked for.
    if (*snapshot_ok_) log_->push_back(std::string(entry) + " " + snapshot_());
    return inner_.remove(entry);
  }
  // Off until the test turns it on: the snapshot dereferences the client, which does not exist yet
  // while its backend is being built.
  std::shared_ptr<bool> snapshot_ok_ = std::make_shared<bool>(false);

 private:
  MemoryBackend inner_;
  std::shared_ptr<std::vector<std::string>> log_;
  std::function<std::string()> snapshot_;
};

class Leaving : public DeviceTest {
 public:
  static bool signed_in(Client& c) { return !c.account_id().empty(); }
};

TEST_F(Leaving, LogoutWithTheServiceUnreachableStillSignsOutHere) {
  register_on(client());
  // Read before the logout, since the id is empty afterwards and the path of the state file needs
  // it.
  const std::string account = client().account_id();
  // Twice: the HTTP client tries a dropped kept-alive connection once more on a new one.
  const Json dropped = {{"method", "POST"}, {"path", "/v1/auth/logout"}, {"drop", true}};
  service().script(Json::array({dropped, dropped}));
  auto r = client().invoke("logout");
  // The failure is reported even though the sign-out on the device is complete.
  EXPECT_EQ(r.code(), "network");
  EXPECT_EQ(r.message(), "serveur injoignable");
  // The failed command must also give back its place in the lock gate.
  EXPECT_EQ(client().core().lock_gate().in_flight(), 0u);
  EXPECT_FALSE(signed_in(client()));
  EXPECT_FALSE(client().store().get(entry::session));
  EXPECT_EQ(client().invoke("devices").code(), "unauthorized");
  // Everything but the session stays.
  EXPECT_TRUE(client().store().get(entry::device));
  EXPECT_TRUE(client().store().get(entry::device_signing_key));
  EXPECT_TRUE(client().store().get(entry::state_key));
  EXPECT_TRUE(fs::exists(*e2ee_state_path(client().data_dir(), account)));

  // A client whose service does not answer at all.
  Client offline(runtime(), "http://127.0.0.1:" + std::to_string(testsupport::unused_port()),
                 client().data_dir().parent_path() / "offline");
  // The offline client cannot register, so a second account supplies a real session, which is
  // moved over without any request.
  Client& online = new_client();
  register_on(online);
  auto tokens = core::block_on(runtime(), offline.core().api()->get().session_tokens());
  ASSERT_FALSE(tokens);
  auto held = core::block_on(runtime(), online.core().api()->get().session_tokens());
  core::block_on(runtime(), offline.core().api()->get().store_session(std::move(held)));
  ASSERT_TRUE(signed_in(offline));
  EXPECT_EQ(offline.invoke("logout").code(), "network");
  EXPECT_FALSE(signed_in(offline));

  service().clear_requests();
  auto again = client().invoke("logout");
  // With no session left, the command is refused before it reaches the network, hence zero
  // requests.
  EXPECT_EQ(again.code(), "unauthorized");
  EXPECT_EQ(again.message(), "non connecté");
  EXPECT_EQ(requests_seen(), 0u);
}

TEST_F(Leaving, DeletionRemovesTheAccountFromThisDeviceInOrder) {
  auto log = std::make_shared<std::vector<std::string>>();
  Client* self = nullptr;
  // A non-owning pointer to the backend that the client will own, kept so that the test can switch
  // the recording on and off.
  auto backend = std::make_shared<RecordingBackend*>(nullptr);
  std::string account;
  Core::Options options;
  options.backend = [&, log](const std::string&) {
    // A line such as "files:011 memory:100" reads: e2ee file gone, message store and files folder
    // present; MLS state still in memory, message store and link cleared.
    auto b = std::make_unique<RecordingBackend>(log, [&] {
      const fs::path dir = self->data_dir();
      auto present = [&](const fs::path& p) { return fs::exists(p) ? "1" : "0"; };
      auto held = [](auto& guarded) {
        auto g = guarded.try_lock();
        // "?" marks a lock held by someone else. None is expected, so the deletion must not hold
        // these locks while it removes entries.
        return !g ? "?" : (**g ? "1" : "0");
      };
      // e2ee file, message store, files folder; MLS state, message store, link in memory.
      return std::string("files:") + present(dir / ("e2ee-" + account + ".bin")) +
             present(dir / ("messages-" + account + ".bin")) + present(dir / "files") + " memory:" +
             held(self->core().mls_state) + held(self->core().local_state) + held(self->core().pending_link);
    });
    *backend = b.get();
    return b;
  };
  Client& c = new_client(std::move(options));
  // This and the account id below are captured by reference and must be set before the recording
  // starts.
  self = &c;
  std::string username = register_on(c);
  account = c.account_id();
  const fs::path dir = c.data_dir();
  ASSERT_TRUE(fs::exists(dir / ("e2ee-" + account + ".bin")));
  touch(dir / ("messages-" + account + ".bin"));
  // A set-aside copy of the state file also belongs to the account and must go with it.
  touch(dir / ("e2ee-" + account + ".bin.unreadable-100"));
  touch(dir / "files" / "0190a0b0-0000-7000-8000-000000000001");
  // Files under another account id, which the deletion must not touch.
  const std::string other = std::string(32, 'z');
  touch(dir / ("messages-" + other + ".bin"));
  touch(dir / ("e2ee-" + other + ".bin"));
  // Fills the message store in memory so that its later 0 marks a real clearing; link_start does
  // the same for the link. The coroutine uses the captures of a temporary lambda, so block_on has
  // to finish within this statement.
  core::block_on(runtime(), [&]() -> core::Task<void> {
    auto state = co_await c.core().local_state.lock();
    *state = LocalState{account, core::Store{}};
  }());
  ASSERT_TRUE(c.invoke("link_start").ok);
  // Turns the app lock on, so that the deletion has one to remove.
  ASSERT_TRUE(c.store().enable_lock("123456", 5));

  // A refusal of the service changes nothing here.
  auto refused = c.invoke("delete_account", {{"confirmUsername", username + " "}});
  EXPECT_EQ(refused.code(), "confirmation_mismatch");
  // The trailing space reaches the service unchanged: the client neither trims nor compares the
  // name. A code left out is sent as null.
  EXPECT_EQ(service().requests_to("DELETE", "/v1/me").back()["body"],
            R"({"confirm_username":")" + username + R"( ","totp_code":null})");
  EXPECT_EQ(c.core().lock_gate().in_flight(), 0u);
  EXPECT_TRUE(signed_in(c));
  EXPECT_TRUE(fs::exists(dir / ("e2ee-" + account + ".bin")));
  EXPECT_TRUE(c.store().get(entry::device_signing_key));

  *(*backend)->snapshot_ok_ = true;
  auto deleted = c.invoke("delete_account", {{"confirmUsername", username}, {"totpCode", nullptr}});
  ASSERT_TRUE(deleted.ok) << deleted.value;
  EXPECT_TRUE(deleted.value.is_null());
  EXPECT_EQ(c.core().lock_gate().in_flight(), 0u);
  *(*backend)->snapshot_ok_ = false;

  // The MLS file goes before the two keys; the message store and the files after them; the
  // MLS state in memory before every entry is forgotten; the message store and the link at once.
  const std::vector<std::string> expected = {
      "device-signing-key files:011 memory:100", "e2ee-state-key files:011 memory:100",
      "session files:000 memory:000",            "device files:000 memory:000",
      "pending-recovery-phrase files:000 memory:000", "device-signing-key files:000 memory:000",
      "e2ee-state-key files:000 memory:000",     "app-lock files:000 memory:000",
  };
  // Guards the slice below, which would run past the end of a shorter log.
  ASSERT_GE(log->size(), expected.size());
  // The two keys appear twice: first on their own once the MLS file is gone, then in the pass over
  // the entries, when they are already absent.
  EXPECT_EQ(std::vector<std::string>(log->begin(), log->begin() + expected.size()), expected);
  // Further removals may follow, but only of the session and only once everything else is gone.
  for (std::size_t i = expected.size(); i < log->size(); ++i) EXPECT_EQ((*log)[i], "session files:000 memory:000");

  EXPECT_FALSE(signed_in(c));
  for (auto e : kSecretEntries) EXPECT_FALSE(c.store().get(e)) << e;
  EXPECT_FALSE(c.store().lock_minutes());  // the app lock is off
  EXPECT_FALSE(c.store().is_locked());
  EXPECT_FALSE(fs::exists(dir / ("e2ee-" + account + ".bin.unreadable-100")));
  EXPECT_TRUE(fs::exists(dir / ("messages-" + other + ".bin")));
  EXPECT_TRUE(fs::exists(dir / ("e2ee-" + other + ".bin")));
  EXPECT_EQ(c.invoke("devices").code(), "unauthorized");
  // The link was dropped from memory, so polling finds none.
  EXPECT_EQ(c.invoke("link_poll").message(), "Aucune liaison en cours.");
}

TEST_F(Leaving, DeletionSucceedsWhenTheFilesAreAlreadyGone) {
  std::string username = register_on(client());
  const std::string account = client().account_id();
  // A missing file must not turn into an error, since the service has already deleted the account
  // by the time files are removed.
  fs::remove(*e2ee_state_path(client().data_dir(), account));
  auto deleted = client().invoke("delete_account", {{"confirmUsername", username}});
  ASSERT_TRUE(deleted.ok) << deleted.value;
  EXPECT_FALSE(signed_in(client()));
  // The right password is refused on a fresh device, so the account is gone from the service too,
  // not just from this one.
  auto other = new_client().invoke("login", {{"identifier", username}, {"password", kPassword}});
  EXPECT_EQ(other.message(), "Identifiants incorrects.");
}

}  // namespace
}  // namespace quorvelle::app::testing
