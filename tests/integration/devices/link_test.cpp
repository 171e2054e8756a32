// Device linking end to end: two clients of one account on their own data directories, the
// service between them, and what a wrong code, a restarted link or a hand-over sealed by
// someone else lead to.
#include "device_fixture.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/core/keys/device_link.hpp"
#include "secure/local_files.hpp"

namespace quorvelle::app::testing {
namespace {

// Drives device linking through clients of one account. The new device calls link_start, which
// registers a link public key and returns a code. The device that holds the account's key passes
// that code to link_approve, and the new device collects the sealed key with link_poll. The
// helpers read the service's recorded requests and a client's own store, so a test can compare
// what was sent with what was kept. Scripted replies put a different key or hand-over in the
// service's answer. The account has to be registered first, since the second client signs in with
// its username.
class DeviceLink : public DeviceTest {
 public:
  // The link public key that the new device registered last (from what the service received).
  Bytes registered_link_key() {
    // A repeated link_start adds another body, so only the last one belongs to the pending link.
    // With nothing recorded the expectation fails and empty bytes come back, because back() on an
    // empty vector is undefined.
    auto sent = bodies_sent("POST", "/v1/me/link");
    EXPECT_FALSE(sent.empty());
    return sent.empty() ? Bytes() : base64url_decode(sent.back()["public_key"].get<std::string>()).value();
  }
  // Hex lets a seed be compared and searched for as text. A client without a signing key gives an
  // empty string, so two equal results prove a shared key only together with a check that they are
  // not empty.
  static std::string seed_of(Client& c) {
    auto key = load_device_signing_key(c.store());
    return key ? hex_encode(key->seed()) : std::string();
  }
  // Turns "ABCDEFGH" into "abcd-efgh", a form a person might type. The cast to unsigned char is
  // needed because std::tolower is undefined for negative values. The code must have at least four
  // characters, or substr throws.
  static std::string with_hyphen_lower(std::string code) {
    for (char& ch : code) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return code.substr(0, 4) + "-" + code.substr(4);
  }
};

TEST_F(DeviceLink, ANewDeviceBecomesReadyWithTheAccountsKey) {
  Client& old_device = client();
  std::string username = register_on(old_device);
  Client& new_device = sign_in_new_device(username);
  // Signing in does not bring the account's key along: the device has a session but still needs a
  // link, and none is pending until link_start.
  EXPECT_EQ(new_device.invoke("auth_state").value["e2ee"], "needs_link");
  EXPECT_EQ(new_device.invoke("link_poll").message(), "Aucune liaison en cours.");

  auto started = new_device.invoke("link_start");
  ASSERT_TRUE(started.ok) << started.value;
  const std::string code = started.value["code"];
  ASSERT_EQ(code.size(), 8u);
  // The code is derived from the link public key. The approving device can therefore recompute it
  // from the key the service gives it and notice a swapped key.
  EXPECT_EQ(code, core::link_code(registered_link_key()));
  auto waiting = new_device.invoke("link_poll");
  ASSERT_TRUE(waiting.ok) << waiting.value;
  // Success with a null value means "not approved yet". It differs from the error above, which
  // means that no link was started.
  EXPECT_TRUE(waiting.value.is_null());

  // The clock is read before the call for the lower bound and again after it for the upper one, so
  // a slow call cannot fail the test. If the call runs from second 100 to second 103, any due time
  // from 110 to 113 passes.
  const auto before = static_cast<std::int64_t>(std::time(nullptr));
  auto approved = old_device.invoke("link_approve", {{"code", "  " + with_hyphen_lower(code) + " "}});
  ASSERT_TRUE(approved.ok) << approved.value;
  EXPECT_TRUE(approved.value.is_null());
  // The approving device looks at its conversations for the new device ten seconds later.
  const std::int64_t due = old_device.core().next_device_check.load();
  EXPECT_GE(due, before + 10);
  EXPECT_LE(due, static_cast<std::int64_t>(std::time(nullptr)) + 10);
  // The service relayed a sealed hand-over, never the seed itself.
  auto handed = bodies_sent("POST", "/v1/me/link/" + code + "/approve");
  // Finding the body under the plain code also shows that the blanks, the hyphen and the lower
  // case were undone before the path was built. The count is asserted because handed[0] is read
  // next.
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].dump().find(seed_of(old_device)), std::string::npos);

  auto linked = new_device.invoke("link_poll");
  ASSERT_TRUE(linked.ok) << linked.value;
  EXPECT_EQ(linked.value["status"], "signed_in");
  EXPECT_EQ(linked.value["e2ee"], "ready");
  EXPECT_EQ(linked.value["account"]["account_id"], old_device.account_id());
  EXPECT_EQ(new_device.account_id(), old_device.account_id());
  EXPECT_EQ(seed_of(new_device), seed_of(old_device));
  EXPECT_FALSE(seed_of(new_device).empty());
  // The received key was checked against the account's own directory before it was kept.
  EXPECT_EQ(service().requests_to("GET", "/v1/users/" + old_device.account_id() + "/keys").size(), 1u);
  // A completed link is no longer pending, so a further poll gets the same error as before the
  // start.
  EXPECT_EQ(new_device.invoke("link_poll").message(), "Aucune liaison en cours.");

  // Both clients must see the same two devices, but "current" depends on who asks: it has to match
  // the device identifier in the asking client's own store.
  for (Client* c : {&old_device, &new_device}) {
    auto listed = c->invoke("devices");
    ASSERT_TRUE(listed.ok) << listed.value;
    ASSERT_EQ(listed.value.size(), 2u);
    std::string mine = std::string(c->store().get(entry::device)->view());
    for (const auto& d : listed.value) EXPECT_EQ(d["current"].get<bool>(), d["id"] == mine);
  }
}

TEST_F(DeviceLink, AWrongCodePostsNothing) {
  Client& old_device = client();
  std::string username = register_on(old_device);
  Client& new_device = sign_in_new_device(username);
  const std::string code = new_device.invoke("link_start").value["code"];

  struct Case {
    const char* what;
    std::string typed;
    std::string message;
  };
  // The unknown code must differ from the real one, so the B's step in if the real code happens to
  // be all A's.
  std::string unknown = code == "AAAAAAAA" ? "BBBBBBBB" : "AAAAAAAA";
  // The first three are refused for their form: a character that is not accepted, a tab that is
  // not dropped as the hyphen is, and a length of seven. The last is well formed and gets the
  // message for a request that cannot be found.
  const Case cases[] = {
      {"a digit 8", code.substr(0, 7) + "8", "Code de liaison invalide (8 caractères)."},
      {"a tab inside", code.substr(0, 4) + "\t" + code.substr(4), "Code de liaison invalide (8 caractères)."},
      {"seven characters", code.substr(0, 7), "Code de liaison invalide (8 caractères)."},
      {"no such request", unknown, "Demande de liaison introuvable ou expirée."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service().clear_requests();
    auto r = old_device.invoke("link_approve", {{"code", c.typed}});
    EXPECT_EQ(r.message(), c.message);
    EXPECT_EQ(service().requests_to("POST", "/v1/me/link/" + unknown + "/approve").size(), 0u);
    EXPECT_EQ(service().requests_to("POST", "/v1/me/link/" + code + "/approve").size(), 0u);
  }

  // The service relays another device's key under the typed code: nothing is sealed to it.
  auto other = core::new_link_key_pair().value();
  // The scripted body is complete and well formed, so it is the comparison of the key with the
  // typed code that refuses it, not the decoding.
  service().script({{"method", "GET"},
                    {"path", "/v1/me/link/" + code},
                    {"body", Json{{"public_key", base64url_encode(other.public_key)},
                                  {"device_id", "0190a0b0-0000-4000-8000-000000000001"},
                                  {"device_name", "Ordinateur Windows"}}
                                 .dump()}});
  service().clear_requests();
  auto r = old_device.invoke("link_approve", {{"code", code}});
  EXPECT_EQ(r.code(), "invalid_input");
  EXPECT_EQ(r.message(), "Le code ne correspond pas à la demande : liaison annulée.");
  // One lookup and no approval: the check sits between fetching the key and sealing the seed to
  // it.
  EXPECT_EQ(service().requests_to("GET", "/v1/me/link/" + code).size(), 1u);
  EXPECT_EQ(service().requests_to("POST", "/v1/me/link/" + code + "/approve").size(), 0u);
  // The request is still there for the right key.
  EXPECT_EQ(new_device.invoke("link_poll").value, Json());
}

TEST_F(DeviceLink, ASecondStartReplacesTheFirst) {
  Client& old_device = client();
  std::string username = register_on(old_device);
  Client& new_device = sign_in_new_device(username);
  const std::string first = new_device.invoke("link_start").value["code"];
  const std::string second = new_device.invoke("link_start").value["code"];
  // The request counts below are told apart by the code in the path, which needs two different
  // codes.
  ASSERT_NE(first, second);

  service().clear_requests();
  EXPECT_TRUE(new_device.invoke("link_poll").value.is_null());
  EXPECT_EQ(service().requests_to("GET", "/v1/me/link/" + second + "/result").size(), 1u);
  EXPECT_EQ(service().requests_to("GET", "/v1/me/link/" + first + "/result").size(), 0u);

  // Approving the replaced code fails and leaves the second link as it was: still waiting, and
  // then completed by its own code.
  EXPECT_FALSE(old_device.invoke("link_approve", {{"code", first}}).ok);
  EXPECT_TRUE(new_device.invoke("link_poll").value.is_null());
  ASSERT_TRUE(old_device.invoke("link_approve", {{"code", second}}).ok);
  EXPECT_EQ(new_device.invoke("link_poll").value["e2ee"], "ready");
}

TEST_F(DeviceLink, AKeySealedBySomeoneElseIsRefused) {
  Client& old_device = client();
  std::string username = register_on(old_device);
  Client& new_device = sign_in_new_device(username);
  const std::string code = new_device.invoke("link_start").value["code"];
  // Anyone who knows the link public key (the service does) can seal a seed to it.
  Bytes foreign_seed = system_random().bytes(32);
  // Sealed with the right key and the right code, this hand-over opens normally. Only the
  // comparison with the account's published keys can expose the foreign seed.
  Bytes sealed = core::seal_device_link(registered_link_key(), code, foreign_seed).value();
  service().script({{"method", "GET"},
                    {"path", "/v1/me/link/" + code + "/result"},
                    {"body", Json{{"status", "approved"}, {"sealed", base64url_encode(sealed)}}.dump()}});

  auto r = new_device.invoke("link_poll");
  EXPECT_EQ(r.code(), "protocol");
  EXPECT_EQ(r.message(), "réponse inattendue du serveur");
  // A refused seed must leave no trace in the store, or the device would go on with a key that is
  // not the account's.
  EXPECT_FALSE(new_device.store().get(entry::device_signing_key));
  EXPECT_EQ(new_device.invoke("auth_state").value["e2ee"], "needs_link");
  // The link stays pending: the real hand-over still completes it.
  ASSERT_TRUE(old_device.invoke("link_approve", {{"code", code}}).ok);
  // The scripted reply was used up by the first poll, so this one gets the service's own answer
  // with the real hand-over.
  EXPECT_EQ(new_device.invoke("link_poll").value["e2ee"], "ready");
  EXPECT_EQ(seed_of(new_device), seed_of(old_device));
}

TEST_F(DeviceLink, AHandOverThatDoesNotOpenIsRefused) {
  Client& old_device = client();
  std::string username = register_on(old_device);
  Client& new_device = sign_in_new_device(username);
  const std::string code = new_device.invoke("link_start").value["code"];
  auto other = core::new_link_key_pair().value();
  const Bytes seed(32, 7);
  const Bytes short_seed(31, 7);
  // Sealing accepts the 31-byte seed, so its length has to be checked by the receiving device. The
  // three loose bytes are no sealed message at all.
  const Bytes cases[] = {
      core::seal_device_link(other.public_key, core::link_code(other), seed).value(),  // to another key
      core::seal_device_link(registered_link_key(), code, short_seed).value(),         // 31 bytes
      Bytes{1, 2, 3},
  };
  // Each round scripts one reply for one poll of the same link. Looking at the store every time
  // ties a wrongly kept key to the case that let it in.
  for (const Bytes& sealed : cases) {
    service().script({{"method", "GET"},
                      {"path", "/v1/me/link/" + code + "/result"},
                      {"body", Json{{"status", "approved"}, {"sealed", base64url_encode(sealed)}}.dump()}});
    EXPECT_EQ(new_device.invoke("link_poll").code(), "protocol");
    EXPECT_FALSE(new_device.store().get(entry::device_signing_key));
  }
}

TEST_F(DeviceLink, ADeviceWithoutTheKeyCannotApprove) {
  std::string username = register_on(client());
  Client& unlinked = sign_in_new_device(username);
  service().clear_requests();
  // The code is well formed, so the refusal comes from the missing signing key. No request at all
  // means that this is checked before the link is looked up.
  auto r = unlinked.invoke("link_approve", {{"code", "ABCDEFGH"}});
  EXPECT_EQ(r.code(), "invalid_input");
  EXPECT_EQ(r.message(), "Cet appareil n'est pas encore approuvé.");
  EXPECT_EQ(requests_seen(), 0u);
}

}  // namespace
}  // namespace quorvelle::app::testing
