// The sequence every account-management command shares: the gate's refusal with nothing sent,
// the gate left on every path, one refresh and one repeat on a 401, nobody signed in, and UUID
// arguments in any form written lower-case into the path.
#include "device_fixture.hpp"
#include "lock/lock_gate.hpp"
#include "quorvelle/core/records/auth.hpp"

namespace quorvelle::app::testing {
namespace {

// Pushes one table of commands through a locked store, a signed-out client and several kinds of
// reply, checking after each call that the lock gate's in-flight count is back to zero. The
// arguments in the table are well formed, so a refusal comes from the client's state and not from
// decoding. Two further tests follow single commands closely: one through the session refresh
// after a 401, the other through the spelling of a UUID in the path.
struct CommandCall {
  const char* name;
  Json args;
};

// Every command of the sequence with well-formed arguments.
std::vector<CommandCall> all_commands() {
  // These values, like the link code and the user name below, are repeated in the paths scripted
  // by TheGateIsLeftOnEveryPath. If one changes here alone, the scripted reply no longer meets its
  // command.
  const std::string uuid = "0190a0b0-1111-7000-8000-00000000abcd";
  const std::string account = std::string(32, 'a');
  // link_start stands before link_poll so that, on a signed-in client, the poll finds a pending
  // link and gets past its local check.
  return {
      {"link_start", Json::object()},
      {"link_poll", Json::object()},
      {"link_approve", {{"code", "ABCDEFGH"}}},
      {"devices", Json::object()},
      {"rename_device", {{"id", uuid}, {"name", "Portable"}}},
      {"revoke_device", {{"id", uuid}}},
      {"revoke_other_devices", Json::object()},
      {"block_account", {{"accountId", account}}},
      {"unblock", {{"accountId", account}}},
      {"blocks", Json::object()},
      {"user_profile", {{"identifier", "someone"}}},
      {"account_events", Json::object()},
      {"update_profile", {{"update", {{"bio", "x"}}}}},
      {"totp_setup", Json::object()},
      {"totp_enable", {{"code", "123456"}}},
      {"totp_disable", {{"code", "123456"}}},
      {"delete_account", {{"confirmUsername", "someone"}}},
      {"logout", Json::object()},
      {"report", {{"report", {{"target", {{"kind", "user"}, {"account_id", account}}}, {"reason", "spam"}}}}},
  };
}

class Sequence : public DeviceTest {};

TEST_F(Sequence, LockedMeansNoRequest) {
  register_on(client());
  // The client is registered first, so the commands are refused because of the lock and not for
  // want of a session.
  ASSERT_TRUE(client().store().enable_lock("123456", 0));
  client().store().lock();
  service().clear_requests();
  for (const auto& c : all_commands()) {
    SCOPED_TRACE(c.name);
    auto r = client().invoke(c.name, c.args);
    if (std::string_view(c.name) == "link_approve") {
      // The signing key is read before admission, and a sealed store gives none.
      EXPECT_EQ(r.code(), "invalid_input");
      EXPECT_EQ(r.message(), "Cet appareil n'est pas encore approuvé.");
    } else {
      EXPECT_EQ(r.code(), "locked");
      EXPECT_EQ(r.message(), "L'application est verrouillée.");
    }
    // A command that was turned away must not leave the count raised. Checking inside the loop
    // names the command that did.
    EXPECT_EQ(client().core().lock_gate().in_flight(), 0u);
  }
  EXPECT_EQ(requests_seen(), 0u);
}

TEST_F(Sequence, SignedOutMeansNoRequest) {
  service().clear_requests();
  for (const auto& c : all_commands()) {
    SCOPED_TRACE(c.name);
    auto r = client().invoke(c.name, c.args);
    // Nobody was registered here, so the client has neither a pending link nor a signing key.
    // These two commands check for those before they look for a session, hence their own messages.
    if (std::string_view(c.name) == "link_poll") {
      EXPECT_EQ(r.message(), "Aucune liaison en cours.");
    } else if (std::string_view(c.name) == "link_approve") {
      EXPECT_EQ(r.message(), "Cet appareil n'est pas encore approuvé.");
    } else {
      EXPECT_EQ(r.code(), "unauthorized");
      EXPECT_EQ(r.message(), "non connecté");
    }
    EXPECT_EQ(client().core().lock_gate().in_flight(), 0u);
  }
  // The record was cleared once before the loop, so a single request from any of the commands
  // shows up here.
  EXPECT_EQ(requests_seen(), 0u);
}

// Success, a refusal of the service, a dropped connection and an answer that does not decode:
// every command leaves the gate once, whichever way it ends.
TEST_F(Sequence, TheGateIsLeftOnEveryPath) {
  register_on(client());
  struct Path {
    const char* what;
    Json reply;  // scripted for every request; null: the service's own answer
  };
  const Path paths[] = {
      {"the service's own answer", nullptr},
      {"a refusal", {{"status", 409}, {"body", R"({"code":"conflict","message":"Non.","request_id":"r"})"}}},
      {"a dropped connection", {{"drop", true}}},
      {"an answer that does not decode", {{"status", 200}, {"body", "<html>"}}},
  };
  for (const Path& p : paths) {
    for (const auto& c : all_commands()) {
      // These two end the session or the account, which the commands still to come depend on.
      if (std::string_view(c.name) == "logout" || std::string_view(c.name) == "delete_account") continue;
      SCOPED_TRACE(std::string(p.what) + " / " + c.name);
      // A command uses at most a few of the scripted replies. What is left over has to go, or it
      // would answer a later command under the wrong heading.
      service().clear_scripts();
      if (!p.reply.is_null()) {
        Json replies = Json::array();
        // The entries name no method, so one path serves both the reading and the writing command,
        // as with "/v1/me/blocks".
        for (const char* path : {"/v1/me/link", "/v1/me/link/ABCDEFGH", "/v1/me/devices", "/v1/me/devices/0190a0b0-1111-7000-8000-00000000abcd",
                                 "/v1/me/blocks", "/v1/me/blocks/" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "/v1/users/someone",
                                 "/v1/me/events", "/v1/me", "/v1/me/2fa/totp/setup", "/v1/me/2fa/totp/enable",
                                 "/v1/me/2fa/totp/disable", "/v1/reports"}) {
          Json one = p.reply;
          one["path"] = path;
          replies.push_back(one);
        }
        service().script(replies);
      }
      // The result is ignored on purpose: it differs from path to path, and only the gate's count
      // matters here.
      client().invoke(c.name, c.args);
      EXPECT_EQ(client().core().lock_gate().in_flight(), 0u);
    }
  }
}

TEST_F(Sequence, A401RefreshesOnceAndTheNewSessionIsWritten) {
  register_on(client());
  const auto before = json::from_text<core::SessionTokens>(client().store().get(entry::session)->view());
  ASSERT_TRUE(before.has_value());
  // Only the access token stops working. The refresh token stays valid, which is what lets the
  // command recover by itself.
  service().expire_access_tokens();
  service().clear_requests();
  auto listed = client().invoke("devices");
  ASSERT_TRUE(listed.ok) << listed.value;
  EXPECT_EQ(listed.value.size(), 1u);
  // Two requests for one command: the first gets the 401, the second repeats it with the refreshed
  // token.
  EXPECT_EQ(service().requests_to("GET", "/v1/me/devices").size(), 2u);
  EXPECT_EQ(service().requests_to("POST", "/v1/auth/refresh").size(), 1u);
  // The refreshed session reached the credential store before the reply.
  auto stored = json::from_text<core::SessionTokens>(client().store().get(entry::session)->view());
  ASSERT_TRUE(stored.has_value());
  // The refresh replaces the refresh token too, so the stored copy must change. The access token
  // in the store must also equal the one the client now uses.
  EXPECT_NE(stored->refresh_token.view(), before->refresh_token.view());
  EXPECT_EQ(stored->access_token.view(), client().access_token());

  // A second 401 is final: the service's error, after one refresh only.
  service().clear_requests();
  const Json refused = {{"path", "/v1/me/events"}, {"status", 401},
                        {"body", R"({"code":"unauthorized","message":"Session expirée.","request_id":"r"})"}};
  // One refusal is for the first attempt and one for the repeat. With only one, the repeat after
  // the refresh would succeed.
  service().script(Json::array({refused, refused}));
  auto events = client().invoke("account_events");
  EXPECT_EQ(events.code(), "unauthorized");
  EXPECT_EQ(events.message(), "Session expirée.");
  // Two attempts and one refresh are the limit, so a service that keeps answering 401 cannot cause
  // a loop.
  EXPECT_EQ(service().requests_to("GET", "/v1/me/events").size(), 2u);
  EXPECT_EQ(service().requests_to("POST", "/v1/auth/refresh").size(), 1u);
}

TEST_F(Sequence, AnUpperCaseUuidBecomesALowerCasePath) {
  Client& other = sign_in_new_device(register_on(client()));
  std::string id = std::string(other.store().get(entry::device)->view());
  std::string upper = id;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A UUID in braces is accepted as well and must lead to the same bare, lower-case path.
  std::string braced = "{" + upper + "}";
  service().clear_requests();

  // Names go out exactly as typed; the service refuses the blank one.
  const std::string long_name(500, 'n');
  auto blank = client().invoke("rename_device", {{"id", upper}, {"name", "   "}});
  EXPECT_EQ(blank.code(), "invalid_name");
  auto too_long = client().invoke("rename_device", {{"id", braced}, {"name", long_name}});
  EXPECT_EQ(too_long.code(), "invalid_name");
  ASSERT_TRUE(client().invoke("rename_device", {{"id", upper}, {"name", " Bureau "}}).ok);
  // All three calls, two with the upper-case form and one with the braced form, are found under
  // one path. The bodies show that names are neither trimmed nor cut to length.
  auto renames = bodies_sent("PATCH", "/v1/me/devices/" + id);
  ASSERT_EQ(renames.size(), 3u);
  EXPECT_EQ(renames[0], Json({{"name", "   "}}));
  EXPECT_EQ(renames[1], Json({{"name", long_name}}));
  EXPECT_EQ(renames[2], Json({{"name", " Bureau "}}));

  ASSERT_TRUE(client().invoke("revoke_device", {{"id", upper}}).ok);
  auto revoked = service().requests_to("DELETE", "/v1/me/devices/" + id);
  ASSERT_EQ(revoked.size(), 1u);
  // The request target is compared as a whole, so nothing may be added to the path, such as a
  // query.
  EXPECT_EQ(revoked[0]["target"], "/v1/me/devices/" + id);
  // The revoked device's session is over.
  EXPECT_EQ(other.invoke("devices").code(), "unauthorized");
  EXPECT_EQ(client().invoke("rename_device", {{"id", "not-a-uuid"}, {"name", "x"}}).code(), "argument");
}

}  // namespace
}  // namespace quorvelle::app::testing
