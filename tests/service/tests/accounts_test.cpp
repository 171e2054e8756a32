// The sign-in, second-factor, key and conversation areas of the test service, driven over HTTP
// with the client half of OPAQUE and real signatures: what the service accepts, what it refuses,
// and what it hands out.
#include <gtest/gtest.h>

#include <boost/beast/http.hpp>

#include "quorvelle/base/random.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/crypto/ed25519.hpp"
#include "quorvelle/identity/identity.hpp"
#include "quorvelle/opaque/client.hpp"
#include "quorvelle/opaque/opaque.hpp"
#include "quorvelle/testservice/totp.hpp"
#include "quorvelle/testsupport/api/service.hpp"
#include "service_accounts.hpp"

namespace http = boost::beast::http;
using nlohmann::json;
using quorvelle::testsupport::ServiceProcess;

namespace quorvelle::testservice {
namespace {

std::string b64(ByteView b) { return base64url_encode(b); }
Bytes unb64(const json& v) { return base64url_decode(v.get<std::string>()).value(); }
// Wall-clock seconds, used to compute the codes an authenticator would show at this moment.
std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Sent with each registration, login and recovery; the device list test expects this name back.
const json kDevice = {{"name", "Ordinateur Windows"}, {"platform", "windows"}};

// Identity keys from fixed seeds, so each test has its own accounts.
identity::IdentityKey identity_key(std::uint8_t n) {
  // The seed is 32 bytes of the same value n, so equal numbers give equal keys. Pick an unused
  // number for a new account: a key that is already registered is refused with 409.
  return identity::IdentityKey(crypto::Ed25519KeyPair::from_seed(Bytes(32, n)).value());
}

// Adds JSON shorthands and complete OPAQUE exchanges to the shared fixture. The helpers check the
// steps that have to succeed, so that tests can look at the step they are about.
class AccountsService : public ServiceAccountsTest {
 protected:
  static Answer send(http::verb method, const std::string& target, const json& body = nullptr,
                     const std::string& token = {}) {
    return call(std::string(http::to_string(method)), target, token, body);
  }
  static Answer post(const std::string& target, const json& body, const std::string& token = {}) {
    return send(http::verb::post, target, body, token);
  }
  static Answer get(const std::string& target, const std::string& token) {
    return send(http::verb::get, target, nullptr, token);
  }
  static Answer put(const std::string& target, const json& body, const std::string& token) {
    return send(http::verb::put, target, body, token);
  }

  // The OPAQUE client half of a registration: the upload after the server's response.
  static Bytes register_password(const std::string& start_path, json start_body, const std::string& password) {
    // The client state made here holds secrets that finish needs, so the same object has to live
    // across the HTTP call. Finishing consumes it, hence the move.
    auto reg = opaque::ClientRegistration::start(as_bytes(password)).value();
    // The request is added to whatever body the caller passed, which lets the same helper serve
    // both registration and the password step of recovery.
    start_body["registration_request"] = b64(reg.request().bytes());
    auto started = post(start_path, start_body);
    EXPECT_EQ(started.status, 200u) << started.body;
    auto response = opaque::RegistrationResponse::parse(unb64(started.body["registration_response"])).value();
    // Identity stretching leaves the password hash unstretched, which keeps the tests fast. Login
    // must use the same setting, or it derives other keys and fails.
    auto done = std::move(reg).finish(as_bytes(password), response, opaque::KeyStretching::identity()).value();
    return Bytes(done.upload.bytes().begin(), done.upload.bytes().end());
  }

  // Registers `username` with the identity key; gives the SessionTokens.
  static json register_account(const std::string& username, const identity::IdentityKey& key,
                               const std::string& password) {
    Bytes upload = register_password(
        "/v1/auth/register/start", {{"username", username}, {"identity_public_key", b64(key.public_key())}}, password);
    // The signature covers the username together with the upload, so neither can be swapped after
    // signing. The label ties it to registration and keeps it from passing for another purpose.
    auto signature = identity::sign_with_context(key.signing_key(), identity::ContextLabel::registration,
                                                 identity::registration_payload(username, upload));
    auto finished = post("/v1/auth/register/finish", {{"username", username},
                                                      {"identity_public_key", b64(key.public_key())},
                                                      {"identity_signature", b64(signature)},
                                                      {"registration_upload", b64(upload)},
                                                      {"device", kDevice}});
    EXPECT_EQ(finished.status, 200u) << finished.body;
    return finished.body;
  }

  // Both login steps; the client half's own failure comes back as status 0.
  static Answer login(const std::string& identifier, const std::string& password, json device_id = nullptr) {
    // Runs the client half for real: a wrong password shows up when the client cannot finish,
    // before any proof is sent.
    auto state = opaque::ClientLogin::start(as_bytes(password)).value();
    auto started =
        post("/v1/auth/login/start", {{"identifier", identifier}, {"credential_request", b64(state.request().bytes())}});
    // A refused start is handed back as it is, since there is no credential response to parse.
    if (started.status != 200) return started;
    auto response = opaque::CredentialResponse::parse(unb64(started.body["credential_response"])).value();
    // The login context goes into the key exchange, so client and service must use the same value.
    auto finished = std::move(state).finish(as_bytes(password), response, opaque::KeyStretching::identity(),
                                            as_bytes(opaque::kLoginContext));
    if (!finished) return {0, nullptr};
    // A null device id asks for a new device; a known id asks for that device to be reused.
    return post("/v1/auth/login/finish", {{"login_id", started.body["login_id"]},
                                          {"credential_finalization", b64(finished->finalization.bytes())},
                                          {"device_id", device_id},
                                          {"device", kDevice}});
  }

};

TEST(Totp, Rfc6238Sha1Vectors) {
  // The RFC's SHA-1 seed; its 8-digit codes end in these six digits.
  const auto secret = as_bytes("12345678901234567890");
  // The times become step numbers by division by 30, so 59 gives step 1. 1111111109 and 1111111111
  // fall in neighbouring steps, 37037036 and 37037037, and must give different codes. Three of the
  // codes start with zero and so check the padding.
  const std::pair<std::int64_t, const char*> cases[] = {
      {59, "287082"}, {1111111109, "081804"}, {1111111111, "050471"}, {1234567890, "005924"}, {2000000000, "279037"}};
  for (const auto& [t, code] : cases) EXPECT_EQ(totp_code(secret, t), code) << t;
  // The code belongs to step 37037036. Thirty seconds later is step 37037037, whose window of
  // 37037036 to 37037038 still includes it.
  EXPECT_TRUE(totp_accepts(secret, "081804", 1111111109 + 30));   // one step late
  EXPECT_TRUE(totp_accepts(secret, "081804", 1111111109 - 30));   // one step early
  // Now the step is 37037038 and its window starts at 37037037, just past the code's own step.
  EXPECT_FALSE(totp_accepts(secret, "081804", 1111111109 + 60));  // two steps: refused
  // Codes are compared as text, so the same number without its leading zero does not match.
  EXPECT_FALSE(totp_accepts(secret, "81804", 1111111109));
  // Twenty bytes are 160 bits, exactly 32 base32 characters, so no padding arises. The text is in
  // upper case.
  EXPECT_EQ(totp_secret_text(secret), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
}

TEST_F(AccountsService, RegistrationChecksNameKeyAndSignature) {
  auto key = identity_key(1);
  // The account id follows from the public key alone, so the test can work it out before the
  // service answers.
  std::string account_id = identity::account_id_from_public_key(key.public_key());
  auto tokens = register_account("alice.one", key, "correct horse battery");
  EXPECT_EQ(tokens["account_id"], account_id);
  // Opening a session through the test route shows that the account is really stored under that
  // id.
  EXPECT_EQ(json::parse(service_->call("POST", "/_test/sessions", json{{"account_id", account_id}}.dump()).body)["account_id"],
            account_id);

  // Sends just the first step. The password does not matter, because the name and key are judged
  // before any upload exists.
  auto start = [&](const std::string& name, const identity::IdentityKey& k) {
    auto reg = opaque::ClientRegistration::start(as_bytes("whatever password")).value();
    return post("/v1/auth/register/start",
                {{"username", name}, {"identity_public_key", b64(k.public_key())},
                 {"registration_request", b64(reg.request().bytes())}});
  };
  // Each of these four calls breaks one rule and keeps the rest valid, so the status can be put
  // down to that rule: the first three use a free key, the last a free name.
  EXPECT_EQ(start("alice.one", identity_key(2)).status, 409u);  // name taken
  EXPECT_EQ(start("ALICE.ONE", identity_key(2)).status, 400u);  // not normalised
  EXPECT_EQ(start("admin", identity_key(2)).status, 400u);      // reserved
  EXPECT_EQ(start("alice.two", key).status, 409u);              // key taken

  // A signature that does not cover this upload is refused, and nothing is created.
  auto other = identity_key(3);
  // The start step succeeds for this name and key, so the refusal below comes from the finish
  // step.
  Bytes upload = register_password("/v1/auth/register/start",
                                   {{"username", "alice.three"}, {"identity_public_key", b64(other.public_key())}},
                                   "another password");
  // Key, username and upload are all right here; just the label is wrong, recovery where
  // registration is expected.
  auto wrong = identity::sign_with_context(other.signing_key(), identity::ContextLabel::recovery,
                                           identity::registration_payload("alice.three", upload));
  auto refused = post("/v1/auth/register/finish", {{"username", "alice.three"},
                                                   {"identity_public_key", b64(other.public_key())},
                                                   {"identity_signature", b64(wrong)},
                                                   {"registration_upload", b64(upload)},
                                                   {"device", kDevice}});
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.body["code"], "invalid_signature");
  // Status 0 comes from the client half, so the start step did answer for a name that has no
  // account.
  EXPECT_EQ(login("alice.three", "another password").status, 0u);  // no such account: fails like a wrong password
}

TEST_F(AccountsService, LoginByAnyIdentifierReusesKnownDevicesAndRefusesForgedProofs) {
  auto key = identity_key(10);
  auto tokens = register_account("bruno", key, "bruno password");
  std::string account_id = tokens["account_id"];
  std::string first_device = tokens["device_id"];

  // The capital letter is deliberate: login lowers the name, while registration refuses one that
  // is not already in lower case.
  auto by_name = login("Bruno", "bruno password", first_device);
  ASSERT_EQ(by_name.status, 200u) << by_name.body;
  EXPECT_EQ(by_name.body["status"], "authenticated");
  EXPECT_EQ(by_name.body["session"]["device_id"], first_device);  // the named device is reused
  // The account id works as the identifier as well as the username does.
  auto by_id = login(account_id, "bruno password");
  ASSERT_EQ(by_id.status, 200u);
  EXPECT_NE(by_id.body["session"]["device_id"], first_device);  // no device named: a new one
  EXPECT_EQ(login("bruno", "not the password").status, 0u);    // the client half fails

  // A finalization that proves nothing is refused, and the login id is used up.
  auto state = opaque::ClientLogin::start(as_bytes("x")).value();
  auto started =
      post("/v1/auth/login/start", {{"identifier", "bruno"}, {"credential_request", b64(state.request().bytes())}});
  // Kept in a variable because the identical body is sent twice, with a different answer expected
  // each time.
  json finish = {{"login_id", started.body["login_id"]},
                 {"credential_finalization", b64(Bytes(64, 7))},
                 {"device_id", nullptr},
                 {"device", kDevice}};
  auto forged = post("/v1/auth/login/finish", finish);
  // 401 rather than 400: the body was well formed and it was the proof that failed.
  EXPECT_EQ(forged.status, 401u);
  EXPECT_EQ(forged.body["message"], "Identifiants incorrects.");
  // The failed attempt consumed the login id, so the repeat is refused as an unusable request and
  // not as a bad proof.
  EXPECT_EQ(post("/v1/auth/login/finish", finish).status, 400u);

  auto devices = get("/v1/me/devices", by_id.body["session"]["access_token"]);
  ASSERT_EQ(devices.status, 200u);
  // One device from registration, reused by the first login, and one from the login by account id.
  // The failed attempts added none.
  ASSERT_EQ(devices.body.size(), 2u);
  int current = 0;
  for (const auto& d : devices.body) {
    EXPECT_EQ(d["name"], "Ordinateur Windows");
    current += d["current"].get<bool>() ? 1 : 0;
  }
  // The current flag depends on the token that asks, so exactly one entry carries it.
  EXPECT_EQ(current, 1);

  // Signing out ends both tokens of that session only.
  std::string access = by_id.body["session"]["access_token"];
  // Ends the session opened by account id. The one opened by name is kept as a control and must
  // still answer below.
  EXPECT_EQ(post("/v1/auth/logout", nullptr, access).status, 204u);
  EXPECT_EQ(get("/v1/me", access).status, 401u);
  EXPECT_EQ(post("/v1/auth/refresh", {{"refresh_token", by_id.body["session"]["refresh_token"]}}).status, 401u);
  auto me = get("/v1/me", by_name.body["session"]["access_token"]);
  ASSERT_EQ(me.status, 200u);
  EXPECT_EQ(me.body["username"], "bruno");
  EXPECT_EQ(me.body["totp_enabled"], false);
}

TEST_F(AccountsService, SecondFactorWithCodesAndSingleUseBackupCodes) {
  auto tokens = register_account("carla", identity_key(20), "carla password");
  std::string access = tokens["access_token"];
  auto setup = post("/v1/me/2fa/totp/setup", nullptr, access);
  ASSERT_EQ(setup.status, 200u);
  // The service gives the secret in upper case, while the decoder is fed lower case, hence the
  // conversion.
  Bytes secret = base32_decode(text::to_lower(setup.body["secret"].get<std::string>())).value();
  EXPECT_NE(setup.body["otpauth_uri"].get<std::string>().find("secret=" + setup.body["secret"].get<std::string>()),
            std::string::npos);
  // "000000" can happen to be the right code at this moment, so the expected outcome is computed
  // instead of being fixed to a refusal.
  EXPECT_EQ(post("/v1/me/2fa/totp/enable", {{"code", "000000"}}, access).status == 200u,
            totp_accepts(secret, "000000", unix_now()));
  auto enabled = post("/v1/me/2fa/totp/enable", {{"code", totp_code(secret, unix_now())}}, access);
  ASSERT_EQ(enabled.status, 200u) << enabled.body;
  ASSERT_EQ(enabled.body["backup_codes"].size(), 10u);
  std::string backup = enabled.body["backup_codes"][0];

  // Each call logs in again and returns a fresh challenge, since a challenge is used up once a
  // code has been accepted.
  auto challenge = [&] {
    auto r = login("carla", "carla password");
    EXPECT_EQ(r.body["status"], "totp_required");
    return r.body["challenge_id"].get<std::string>();
  };
  std::string id = challenge();
  // Five digits can never equal a six-digit code, so this is wrong at any time of day.
  auto wrong = post("/v1/auth/login/totp", {{"challenge_id", id}, {"code", "12345"}});
  EXPECT_EQ(wrong.status, 401u);
  EXPECT_EQ(wrong.body["message"], "Code de double authentification incorrect.");
  // The same challenge is used again: a wrong code does not end it, but this success does.
  auto ok = post("/v1/auth/login/totp", {{"challenge_id", id}, {"code", totp_code(secret, unix_now())}});
  ASSERT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body["status"], "authenticated");
  // The code is still valid here, so the 400 can only come from the spent challenge.
  EXPECT_EQ(post("/v1/auth/login/totp", {{"challenge_id", id}, {"code", totp_code(secret, unix_now())}}).status,
            400u);  // the challenge is used up

  EXPECT_EQ(post("/v1/auth/login/totp", {{"challenge_id", challenge()}, {"code", backup}}).status, 200u);
  // The challenge is new, so the refusal is due to the backup code having been spent by the call
  // above.
  EXPECT_EQ(post("/v1/auth/login/totp", {{"challenge_id", challenge()}, {"code", backup}}).status, 401u);
  // The session opened before the second factor was enabled goes on working.
  EXPECT_EQ(get("/v1/me", access).body["totp_enabled"], true);
}

TEST_F(AccountsService, RecoveryNeedsTheIdentityKeyAndReplacesThePassword) {
  auto key = identity_key(30);
  auto tokens = register_account("dario", key, "old password");
  auto start = post("/v1/auth/recover/start", {{"identifier", "dario"}});
  ASSERT_EQ(start.status, 200u);
  // Recovery proves ownership by signing these bytes with the identity key, with no need for the
  // old password.
  Bytes challenge = unb64(start.body["challenge"]);

  // Signed by another key: refused, and the exchange is over.
  auto reg = opaque::ClientRegistration::start(as_bytes("new password")).value();
  // Correct label and challenge but another account's key, so the key is the single thing wrong.
  auto forged = identity::sign_with_context(identity_key(31).signing_key(), identity::ContextLabel::recovery, challenge);
  json password_step = {{"recover_id", start.body["recover_id"]},
                        {"identity_signature", b64(forged)},
                        {"registration_request", b64(reg.request().bytes())}};
  EXPECT_EQ(post("/v1/auth/recover/password", password_step).status, 400u);
  // The signature is now the right one, yet the request still fails: the first refusal ended the
  // exchange, and a new start is needed.
  password_step["identity_signature"] =
      b64(identity::sign_with_context(key.signing_key(), identity::ContextLabel::recovery, challenge));
  EXPECT_EQ(post("/v1/auth/recover/password", password_step).status, 400u);

  // Recovery can also start from the account id, and each start hands out a different challenge,
  // so an earlier signature cannot be used again.
  auto again = post("/v1/auth/recover/start", {{"identifier", tokens["account_id"]}});
  Bytes second = unb64(again.body["challenge"]);
  EXPECT_NE(second, challenge);
  auto signature = identity::sign_with_context(key.signing_key(), identity::ContextLabel::recovery, second);
  // The password step answers with a registration response just as the start of a registration
  // does, so the same helper runs it. It also checks for status 200, which shows that the
  // signature was accepted.
  Bytes upload = register_password(
      "/v1/auth/recover/password",
      {{"recover_id", again.body["recover_id"]}, {"identity_signature", b64(signature)}}, "new password");
  auto finished =
      post("/v1/auth/recover/finish", {{"recover_id", again.body["recover_id"]}, {"registration_upload", b64(upload)},
                                       {"device", kDevice}});
  ASSERT_EQ(finished.status, 200u);
  EXPECT_EQ(finished.body["account_id"], tokens["account_id"]);
  // The stored password file was replaced, so the old password already fails in the client half.
  EXPECT_EQ(login("dario", "old password").status, 0u);
  EXPECT_EQ(login("dario", "new password").status, 200u);
  EXPECT_EQ(post("/v1/auth/recover/start", {{"identifier", "nobody.here"}}).status, 404u);
}

// Follows the chain of trust in order: the identity key signs the signing key, which certifies the
// device's MLS key. Key packages are then uploaded and handed out.
TEST_F(AccountsService, KeysArePublishedCheckedAndClaimedOnce) {
  auto key = identity_key(40);
  auto tokens = register_account("elsa", key, "elsa password");
  std::string access = tokens["access_token"], account = tokens["account_id"], device = tokens["device_id"];
  // Asks the service on each call, so comparisons before and after an upload see its current
  // answer.
  auto status = [&] { return get("/v1/me/keys/status", access).body; };
  EXPECT_EQ(status(), (json{{"signing_key", false}, {"device_certified", false}, {"key_packages", 0}}));

  auto signing = crypto::Ed25519KeyPair::generate();
  auto mls = crypto::Ed25519KeyPair::generate();
  auto certificate = [&](const crypto::Ed25519KeyPair& by, const std::string& device_id) {
    // The signed message is the label, account id and device id, each followed by a zero byte, and
    // then the raw key. The zeros are added as characters because a zero inside a string literal
    // would end the text there. Changing this layout makes the certificates invalid.
    std::string m = std::string("quorvelle/sig/device/v1") + '\0' + account + '\0' + device_id + '\0';
    Bytes message(m.begin(), m.end());
    message.insert(message.end(), mls.public_key().begin(), mls.public_key().end());
    return by.sign(message);
  };
  json device_key = {{"mls_signature_key", b64(mls.public_key())}, {"certificate", b64(certificate(signing, device))}};
  // The certificate itself is correct. It is refused with 409 because there is no published
  // signing key to check it against; the same body is accepted further down.
  EXPECT_EQ(put("/v1/me/keys/device", device_key, access).status, 409u);  // no signing key yet

  // Signs the new signing key with the given identity key, so the same lambda yields both the
  // foreign signature and the genuine one.
  auto label2 = [&](const identity::IdentityKey& by) {
    return b64(identity::sign_with_context(by.signing_key(), identity::ContextLabel::device_signing_key,
                                           signing.public_key()));
  };
  EXPECT_EQ(put("/v1/me/keys/signing",
                {{"signing_public_key", b64(signing.public_key())}, {"identity_signature", label2(identity_key(41))}},
                access)
                .status,
            400u);
  EXPECT_EQ(put("/v1/me/keys/signing", {{"signing_public_key", b64(signing.public_key())}, {"identity_signature", label2(key)}},
                access)
                .status,
            204u);
  // Signed by the right key but for another device id, so it must not certify the device this
  // token belongs to.
  json for_other_device = {{"mls_signature_key", b64(mls.public_key())},
                           {"certificate", b64(certificate(signing, "00000000-0000-4000-8000-000000000000"))}};
  EXPECT_EQ(put("/v1/me/keys/device", for_other_device, access).status, 400u);
  EXPECT_EQ(put("/v1/me/keys/device", device_key, access).status, 204u);

  EXPECT_EQ(post("/v1/me/keys/packages", {{"key_packages", {b64(as_bytes("kp-1")), b64(as_bytes("kp-2"))}}}, access)
                .body["available"],
            2);
  // An empty upload is accepted and adds nothing, so it reports the number still available.
  EXPECT_EQ(post("/v1/me/keys/packages", {{"key_packages", json::array()}}, access).body["available"], 2);
  EXPECT_EQ(status(), (json{{"signing_key", true}, {"device_certified", true}, {"key_packages", 2}}));

  // A second device without keys is left out of the directory and hands out nothing.
  auto other = json::parse(service_->call("POST", "/_test/sessions", json{{"account_id", account}}.dump()).body);
  auto directory = get("/v1/users/" + account + "/keys", other["access_token"]);
  ASSERT_EQ(directory.status, 200u);
  EXPECT_EQ(unb64(directory.body["identity_public_key"]), Bytes(key.public_key().begin(), key.public_key().end()));
  // Ed25519 signatures are deterministic, so signing again gives the same bytes as the uploaded
  // signature.
  EXPECT_EQ(unb64(directory.body["signing_signature"]), unb64(json(label2(key))));
  ASSERT_EQ(directory.body["devices"].size(), 1u);
  EXPECT_EQ(directory.body["devices"][0]["device_id"], device);

  std::vector<std::string> claimed;
  // Three claims for two packages: by the third there is nothing left, yet it must still answer
  // 200 with the directory.
  for (int i = 0; i < 3; ++i) {
    auto claim = post("/v1/users/" + account + "/keys/claim", nullptr, other["access_token"]);
    ASSERT_EQ(claim.status, 200u);
    EXPECT_EQ(claim.body["directory"]["account_id"], account);
    for (const auto& p : claim.body["key_packages"]) claimed.emplace_back(as_text(unb64(p["key_package"])));
  }
  // Each package turns up once, in upload order.
  EXPECT_EQ(claimed, (std::vector<std::string>{"kp-1", "kp-2"}));
  EXPECT_EQ(status()["key_packages"], 0);
  EXPECT_EQ(get("/v1/users/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/keys", access).status, 404u);
}

TEST_F(AccountsService, ConversationsAreListedForTheirMembersAsTheySeeThem) {
  auto a = register_account("fanny", identity_key(50), "fanny password");
  auto b = register_account("gaston", identity_key(51), "gaston password");
  // Files the conversation directly through the test route, without any MLS exchange. The first
  // member gives no state and the second no role, so the service's defaults are covered too.
  auto filed = json::parse(service_->call("POST", "/_test/conversations",
                                          json{{"kind", "direct"},
                                               {"mls_group_id", b64(as_bytes("group"))},
                                               {"members",
                                                {{{"account_id", a["account_id"]}, {"role", "owner"}},
                                                 {{"account_id", b["account_id"]}, {"state", "request"}}}}}
                                              .dump())
                               .body);
  auto seen_by_b = get("/v1/conversations", b["access_token"]).body;
  ASSERT_EQ(seen_by_b.size(), 1u);
  EXPECT_EQ(seen_by_b[0]["id"], filed["id"]);
  // The view is relative to the reader: the second member sees its own pending request as my_state
  // and the other side as the peer, whose state defaulted to active.
  EXPECT_EQ(seen_by_b[0]["my_state"], "request");
  EXPECT_EQ(seen_by_b[0]["peer"]["username"], "fanny");
  EXPECT_EQ(seen_by_b[0]["peer_state"], "active");
  EXPECT_EQ(seen_by_b[0]["epoch"], 1);
  // An account outside the conversation gets an empty array, not an error or null.
  auto outsider = register_account("hector", identity_key(52), "hector password");
  EXPECT_EQ(get("/v1/conversations", outsider["access_token"]).body, json::array());
}

}  // namespace
}  // namespace quorvelle::testservice
