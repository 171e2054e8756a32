// The device, link, account, block and report areas of the test service over HTTP: who may see
// and change what, and what revocation and deletion take away.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/crypto/hash.hpp"
#include "quorvelle/testservice/totp.hpp"
#include "quorvelle/testsupport/api/service.hpp"
#include "service_accounts.hpp"

using nlohmann::json;
using quorvelle::testsupport::ServiceProcess;

namespace quorvelle::testservice {
namespace {

// Drives the service through its HTTP calls and judges it by status codes and by what later calls
// return, so a refused request is often followed by a read showing that nothing changed. Each test
// makes its own accounts; the number given to make_account is how many devices it gets, and
// token(n) and device(n) pick one of them. The calls within a test build on each other, so their
// order matters. The two helpers let the link tests work out a request's code from its key instead
// of reading it from a reply.
class DeviceAreas : public ServiceAccountsTest {
 protected:



  static std::string link_key(std::uint8_t n) { return base64url_encode(Bytes(32, n)); }
  // Hashes the raw 32 key bytes, not their base64url text, and encodes the first 5 digest bytes:
  // 40 bits, which base32 writes as exactly 8 characters with nothing left over.
  static std::string code_of(std::uint8_t n) {
    auto digest = crypto::sha256(Bytes(32, n));
    std::string code = base32_encode(ByteView(digest.data(), 5));
    // The cast to unsigned char comes first because toupper is undefined for negative values other
    // than EOF.
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return code;
  }

};

TEST_F(DeviceAreas, LinkRequestGoesFromPendingToApprovedOnceWithinTheAccount) {
  auto owner = make_account(2);  // device 0 approves, device 1 is the new one
  auto stranger = make_account();
  auto started = call("POST", "/v1/me/link", owner.token(1), {{"public_key", link_key(1)}});
  ASSERT_EQ(started.status, 200u);
  const std::string code = code_of(1);
  EXPECT_EQ(started.body, json({{"code", code}}));

  // Another account sees nothing under the code, not even the outcome.
  EXPECT_EQ(call("GET", "/v1/me/link/" + code, stranger.token()).status, 404u);
  EXPECT_EQ(call("POST", "/v1/me/link/" + code + "/approve", stranger.token(), {{"sealed", "AAAA"}}).status, 404u);
  // The requesting device may not approve itself, nor may another device poll for it.
  EXPECT_EQ(call("POST", "/v1/me/link/" + code + "/approve", owner.token(1), {{"sealed", "AAAA"}}).status, 400u);
  EXPECT_EQ(call("GET", "/v1/me/link/" + code + "/result", owner.token(0)).status, 404u);

  // Still found, so the refused approvals above neither used up the request nor closed it.
  auto info = call("GET", "/v1/me/link/" + code, owner.token(0));
  ASSERT_EQ(info.status, 200u);
  EXPECT_EQ(info.body, json({{"public_key", link_key(1)}, {"device_id", owner.device(1)}, {"device_name", "Appareil de test"}}));
  EXPECT_EQ(call("GET", "/v1/me/link/" + code + "/result", owner.token(1)).body, json({{"status", "pending"}}));

  EXPECT_EQ(call("POST", "/v1/me/link/" + code + "/approve", owner.token(0), {{"sealed", "c2VhbGVk"}}).status, 204u);
  // The second approval carries a different sealed value; the result read below still returns the
  // first one, so a conflict overwrites nothing.
  EXPECT_EQ(call("POST", "/v1/me/link/" + code + "/approve", owner.token(0), {{"sealed", "b3RoZXI"}}).status, 409u);
  // Approval ends the lookup by code, while the result stays readable for the device that asked.
  EXPECT_EQ(call("GET", "/v1/me/link/" + code, owner.token(0)).status, 404u);
  EXPECT_EQ(call("GET", "/v1/me/link/" + code + "/result", owner.token(1)).body,
            json({{"status", "approved"}, {"sealed", "c2VhbGVk"}}));
}

TEST_F(DeviceAreas, StartingAgainAbandonsTheDevicesEarlierRequest) {
  auto owner = make_account(2);
  ASSERT_EQ(call("POST", "/v1/me/link", owner.token(1), {{"public_key", link_key(2)}}).status, 200u);
  ASSERT_EQ(call("POST", "/v1/me/link", owner.token(1), {{"public_key", link_key(3)}}).status, 200u);
  // The first code can be asked for without having been stored, since it follows from key 2 alone.
  EXPECT_EQ(call("GET", "/v1/me/link/" + code_of(2), owner.token(0)).status, 404u);
  EXPECT_EQ(call("GET", "/v1/me/link/" + code_of(3), owner.token(0)).status, 200u);
  // A key that is not 32 bytes files nothing.
  EXPECT_EQ(call("POST", "/v1/me/link", owner.token(1), {{"public_key", base64url_encode(Bytes(31, 4))}}).status, 400u);
}

TEST_F(DeviceAreas, RevokedDevicesLoseTheirTokensAndLeaveTheList) {
  // Device 0 does the first removal, device 1 is removed, and device 2 is left to remove device 0
  // later.
  auto a = make_account(3);
  EXPECT_EQ(call("PATCH", "/v1/me/devices/" + a.device(1), a.token(0), {{"name", "Portable"}}).status, 204u);
  // A name of spaces alone is refused, and the event checked below still says "Portable".
  EXPECT_EQ(call("PATCH", "/v1/me/devices/" + a.device(1), a.token(0), {{"name", "   "}}).status, 400u);
  EXPECT_EQ(call("DELETE", "/v1/me/devices/" + a.device(1), a.token(0)).status, 204u);
  EXPECT_EQ(call("GET", "/v1/me", a.token(1)).status, 401u);
  EXPECT_EQ(call("DELETE", "/v1/me/devices/" + a.device(1), a.token(0)).status, 404u);

  auto list = call("GET", "/v1/me/devices", a.token(0)).body;
  ASSERT_EQ(list.size(), 2u);
  // Compares both ways: the flag must be true for the calling device and false for the other one.
  for (const auto& d : list) EXPECT_EQ(d["current"].get<bool>(), d["id"] == a.device(0));

  auto events = call("GET", "/v1/me/events", a.token(0)).body;
  ASSERT_FALSE(events.empty());
  // The removal is the last change made so far and is expected at the front. The event has to
  // carry the name itself, as the device has already left the list.
  EXPECT_EQ(events[0]["kind"], "device_removed");
  EXPECT_EQ(events[0]["device_name"], "Portable");

  // All the others: the caller stays.
  EXPECT_EQ(call("DELETE", "/v1/me/devices", a.token(2)).status, 204u);
  EXPECT_EQ(call("GET", "/v1/me", a.token(0)).status, 401u);
  list = call("GET", "/v1/me/devices", a.token(2)).body;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], a.device(2));
  // Another account's device is not found.
  auto other = make_account();
  EXPECT_EQ(call("DELETE", "/v1/me/devices/" + other.device(), a.token(2)).status, 404u);
  // The owner's token still works, so the 404 above did not hide a removal.
  EXPECT_EQ(call("GET", "/v1/me", other.token()).status, 200u);
}

TEST_F(DeviceAreas, ProfileChangeAppliesAllOrNothing) {
  auto a = make_account();
  // The unknown field is passed over and does not make the change fail.
  auto changed = call("PATCH", "/v1/me", a.token(), {{"bio", "Bonjour"}, {"discoverable", false}, {"unknown", 1}});
  ASSERT_EQ(changed.status, 200u);
  EXPECT_EQ(changed.body["bio"], "Bonjour");
  EXPECT_EQ(changed.body["discoverable"], false);
  EXPECT_EQ(changed.body["username"], a.username);

  struct Case {
    json change;
    unsigned status;
  };
  auto taken = make_account();
  // Every row pairs a valid empty bio with one bad field. A service that applied fields one at a
  // time would clear the bio before reaching the error, which the read after the loop would show.
  for (const Case& c : {Case{{{"bio", ""}, {"username", "Upper"}}, 400}, Case{{{"bio", ""}, {"username", taken.username}}, 409},
                        Case{{{"bio", ""}, {"message_policy", "friends"}}, 400}, Case{{{"bio", ""}, {"discoverable", "no"}}, 400}}) {
    // A failed EXPECT lets the loop go on, so the trace tells which row it belongs to.
    SCOPED_TRACE(c.change.dump());
    EXPECT_EQ(call("PATCH", "/v1/me", a.token(), c.change).status, c.status);
  }
  auto now = call("GET", "/v1/me", a.token()).body;
  EXPECT_EQ(now["bio"], "Bonjour");
  // Sent alone, the same empty bio is accepted and reads back as null, so the rows above failed
  // only for their other field.
  EXPECT_EQ(call("PATCH", "/v1/me", a.token(), {{"bio", ""}}).body["bio"], nullptr);
}

TEST_F(DeviceAreas, DeletionNeedsTheUsernameAndACurrentCode) {
  auto a = make_account(2);
  auto setup = call("POST", "/v1/me/2fa/totp/setup", a.token());
  ASSERT_EQ(setup.status, 200u);
  // Lowered before decoding, the reverse of code_of, which raises the encoder's output to upper
  // case.
  Bytes secret = base32_decode(text::to_lower(setup.body["secret"].get<std::string>())).value();
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_EQ(call("POST", "/v1/me/2fa/totp/enable", a.token(), {{"code", totp_code(secret, now)}}).status, 200u);

  struct Case {
    json body;
    unsigned status;
  };
  // The first row has a good code but a trailing space in the name, so the name is compared
  // without trimming. The others have the right name; the letter in "000000x" keeps it from ever
  // matching a numeric code by chance.
  for (const Case& c : {Case{{{"confirm_username", a.username + " "}, {"totp_code", totp_code(secret, now)}}, 400},
                        Case{{{"confirm_username", a.username}, {"totp_code", nullptr}}, 403},
                        Case{{{"confirm_username", a.username}, {"totp_code", "000000x"}}, 403}}) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(call("DELETE", "/v1/me", a.token(), c.body).status, c.status);
    // Asked with the second device's token, so a refusal must leave the account's other sessions
    // alive too.
    EXPECT_EQ(call("GET", "/v1/me", a.token(1)).status, 200u);
  }
  EXPECT_EQ(call("DELETE", "/v1/me", a.token(), {{"confirm_username", a.username}, {"totp_code", totp_code(secret, now)}}).status,
            204u);
  EXPECT_EQ(call("GET", "/v1/me", a.token(0)).status, 401u);
  EXPECT_EQ(call("GET", "/v1/me", a.token(1)).status, 401u);
  auto other = make_account();
  EXPECT_EQ(call("GET", "/v1/users/" + a.id, other.token()).status, 404u);
}

TEST_F(DeviceAreas, BlockListKeepsKnownAccountsInOrder) {
  auto a = make_account();
  auto b = make_account();
  auto c = make_account();
  EXPECT_EQ(call("POST", "/v1/me/blocks", a.token(), {{"account_id", c.id}}).status, 204u);
  EXPECT_EQ(call("POST", "/v1/me/blocks", a.token(), {{"account_id", b.id}}).status, 204u);
  // Blocking c again succeeds but changes nothing: after c, b, c the list is still c, b, with no
  // duplicate and no move to the end.
  EXPECT_EQ(call("POST", "/v1/me/blocks", a.token(), {{"account_id", c.id}}).status, 204u);
  EXPECT_EQ(call("POST", "/v1/me/blocks", a.token(), {{"account_id", a.id}}).status, 400u);
  EXPECT_EQ(call("POST", "/v1/me/blocks", a.token(), {{"account_id", "nobody"}}).status, 404u);
  auto list = call("GET", "/v1/me/blocks", a.token()).body;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["account_id"], c.id);
  EXPECT_EQ(list[1]["account_id"], b.id);
  EXPECT_EQ(call("DELETE", "/v1/me/blocks/" + c.id, a.token()).status, 204u);
  EXPECT_EQ(call("GET", "/v1/me/blocks", a.token()).body.size(), 1u);
  // Being blocked by a leaves no entry in b's own list, which is an empty array and not null.
  EXPECT_EQ(call("GET", "/v1/me/blocks", b.token()).body, json::array());
}

TEST_F(DeviceAreas, ReportsAreCheckedForTheirForm) {
  auto a = make_account();
  struct Case {
    json body;
    unsigned status;
  };
  const std::string uuid = "0190a0b0-0000-7000-8000-000000000001";
  // Only the form counts: account "x" is accepted although no such account was made. The last
  // three rows each alter the first in one place, the target kind, the reason or a numeric
  // evidence, so that change alone explains the 400.
  for (const Case& c : {Case{{{"target", {{"kind", "user"}, {"account_id", "x"}}}, {"reason", "spam"}}, 204},
                        Case{{{"target", {{"kind", "community"}, {"community_id", uuid}}}, {"reason", "other"}, {"details", "d"}}, 204},
                        Case{{{"target", {{"kind", "channel_message"}, {"message_id", "nope"}}}, {"reason", "spam"}}, 400},
                        Case{{{"target", {{"kind", "group"}, {"account_id", "x"}}}, {"reason", "spam"}}, 400},
                        Case{{{"target", {{"kind", "user"}, {"account_id", "x"}}}, {"reason", "rude"}}, 400},
                        Case{{{"target", {{"kind", "user"}, {"account_id", "x"}}}, {"reason", "spam"}, {"evidence", 3}}, 400}}) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(call("POST", "/v1/reports", a.token(), c.body).status, c.status);
  }
}

}  // namespace
}  // namespace quorvelle::testservice
