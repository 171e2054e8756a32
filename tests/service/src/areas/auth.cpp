// Authentication: registration, password login with its second factor, recovery, the session
// refresh and sign-out. Passwords go through OPAQUE (the service's one key pair, the account id
// as credential identifier whichever identifier is typed); the identity key signs the
// registration and the recovery, and the account id is derived from it.
#include "areas/bodies.hpp"
#include "areas/sessions.hpp"
#include "quorvelle/crypto/ed25519.hpp"
#include "quorvelle/identity/identity.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/json/value.hpp"
#include "quorvelle/opaque/opaque.hpp"
#include "quorvelle/testservice/router.hpp"
#include "quorvelle/testservice/totp.hpp"

namespace quorvelle::testservice {

// Access tokens last 15 minutes as far as the client is told; only a 401 ends one in practice.
constexpr int kAccessLifetime = 900;

// Registration, recovery and refresh send this object as the whole body, while a login wraps it
// through authenticated(). A changed member therefore reaches all of them.
std::string session_json(const Session& s) {
  json::Value v = {{"access_token", s.access_token},
                   {"access_expires_in", kAccessLifetime},
                   {"refresh_token", s.refresh_token},
                   {"account_id", s.account_id},
                   {"device_id", s.device_id}};
  return v.dump();
}

// Call it inside an edit and after the device has been added. The device's name and platform are
// copied into the event, so the history stays readable once the device is renamed or removed.
void record_event(Records& records, const std::string& account_id, std::string kind, const std::string& device_id) {
  AccountEvent e{account_id, std::move(kind), {}, {}, State::now()};
  // An unknown device does not stop the event: it is recorded with both texts empty.
  if (auto it = records.devices.find(device_id); it != records.devices.end()) {
    e.device_name = it->second.name;
    e.platform = it->second.platform;
  }
  records.events.push_back(std::move(e));
}

namespace {

// Sign-in exchanges left unfinished are forgotten after this long.
constexpr std::int64_t kExchangeLifetime = 600;
// Wrong codes allowed per challenge. The count starts at 0 and is raised before the comparison, so
// the fifth wrong code still gets invalid_code but removes the challenge, and a sixth try finds no
// exchange.
constexpr int kTotpAttempts = 5;

Reply username_refused() { return Reply::error(400, "invalid_username", "Pseudo invalide."); }
Reply signature_refused() { return Reply::error(400, "invalid_signature", "Signature invalide."); }
// One answer for an exchange that never existed, was dropped, was already used or is at the wrong
// stage.
Reply exchange_unknown() { return Reply::error(400, "invalid_exchange", "Échange inconnu ou expiré."); }
// Shared by the unknown identifier and the wrong password, so the reply does not say which it was.
Reply wrong_credentials() { return Reply::error(401, "unauthorized", "Identifiants incorrects."); }

// The trimmed, lower-case username exactly as the rule would give it; the client sends it so.
bool username_acceptable(const std::string& username) {
  // "Ada" would normalize to "ada", which differs from what was sent, so it is refused instead of
  // being changed on the way in.
  auto normalized = identity::validate_username(username);
  return normalized && *normalized == username;
}

// The device a sign-in ends on: the named one when it is a live device of the account,
// otherwise a new one.
std::string sign_in_device(Records& records, const std::string& account_id, const std::string& requested,
                           const DeviceDescription& description) {
  // A requested device that is not live, or not this account's, is no error: the sign-in goes on
  // with a new device. When the device is reused, its stored name and platform stay and the
  // description is ignored.
  if (!requested.empty() && records.live_device(account_id, requested)) return requested;
  std::string id = Uuid::v4(system_random()).to_string();
  Device d;
  d.id = id;
  d.account_id = account_id;
  d.name = description.name;
  d.platform = description.platform;
  d.created_at = State::now();
  records.devices.emplace(id, std::move(d));
  return id;
}

template <class Map>
void drop_stale(Map& exchanges) {
  // Serves the login, challenge and recovery maps, whose entries all have started_at. It runs when
  // an entry is added, so no timer is needed. An entry started at 1000 is kept at 1600 (600 is not
  // above the limit) and dropped at 1601.
  std::int64_t now = State::now();
  std::erase_if(exchanges, [&](const auto& e) { return now - e.second.started_at > kExchangeLifetime; });
}

Reply authenticated(const Session& session) {
  // The session text is parsed back so that it nests as an object and not as a quoted string.
  json::Value v = {{"status", "authenticated"}, {"session", json::parse(session_json(session)).value()}};
  return Reply::json(v.dump());
}

// Registration takes two requests, and the service keeps nothing between them: the finish receives
// the username and key again and repeats the checks.
void add_registration_routes(Router& router) {
  router.add("POST", "/v1/auth/register/start", Router::Access::open, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto username = text_field(*body, "username");
    auto key = bytes_field(*body, "identity_public_key", crypto::kEd25519PublicKeyBytes);
    auto request_bytes = bytes_field(*body, "registration_request");
    if (!username || !key || !request_bytes) return invalid_request();
    if (!username_acceptable(*username)) return username_refused();
    if (!crypto::ed25519_is_valid_public_key(*key)) return invalid_request();
    auto request = opaque::RegistrationRequest::parse(*request_bytes);
    if (!request) return invalid_request();
    // The same key always gives the same identifier, so a second registration with one identity
    // key ends in account_exists, whatever the username.
    std::string account_id = identity::account_id_from_public_key(*key);
    // Only an early answer: nothing is reserved, and someone else may take the name before the
    // finish.
    auto taken = ctx.state.edit([&](Records& r) -> std::optional<Reply> {
      if (r.account_by_identifier(*username)) return Reply::error(409, "username_taken", "Ce pseudo est déjà pris.");
      if (r.account(account_id)) return Reply::error(409, "account_exists", "Ce compte existe déjà.");
      return std::nullopt;
    });
    if (taken) return *taken;
    // The account identifier is bound in as the credential identifier. login/start has to pass the
    // same one, or the right password would fail.
    auto response = ctx.state.opaque_setup().registration_response(*request, as_bytes(account_id));
    if (!response) return invalid_request();
    return Reply::json(json::Value({{"registration_response", base64url_encode(response->bytes())}}).dump());
  });

  router.add("POST", "/v1/auth/register/finish", Router::Access::open, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto username = text_field(*body, "username");
    auto key = bytes_field(*body, "identity_public_key", crypto::kEd25519PublicKeyBytes);
    auto signature = bytes_field(*body, "identity_signature", crypto::kEd25519SignatureBytes);
    auto upload_bytes = bytes_field(*body, "registration_upload");
    auto device = device_field(*body);
    if (!username || !key || !signature || !upload_bytes || !device) return invalid_request();
    if (!username_acceptable(*username)) return username_refused();
    auto upload = opaque::RegistrationUpload::parse(*upload_bytes);
    if (!upload) return invalid_request();
    // The signature covers the username together with the upload exactly as received, so neither
    // can be swapped without the identity key.
    if (!identity::verify_with_context(*key, identity::ContextLabel::registration,
                                       identity::registration_payload(*username, *upload_bytes), *signature))
      return signature_refused();
    // Derived again from the key that has just verified the signature, not taken from the client.
    std::string account_id = identity::account_id_from_public_key(*key);
    // The checks and the insertion share one edit, so of two finishes racing for a username only
    // one succeeds.
    auto created = ctx.state.edit([&] [[nodiscard]] (Records& r) -> std::expected<std::string, Reply> {
      if (r.account_by_identifier(*username))
        return std::unexpected(Reply::error(409, "username_taken", "Ce pseudo est déjà pris."));
      if (r.account(account_id)) return std::unexpected(Reply::error(409, "account_exists", "Ce compte existe déjà."));
      Account a;
      a.account_id = account_id;
      a.username = *username;
      a.identity_public_key = *key;
      a.password_file = *upload;
      a.created_at = State::now();
      r.accounts.emplace(account_id, std::move(a));
      // No device is requested, so a new one is always made. It has to exist before the event
      // below, which reads its name and platform.
      std::string device_id = sign_in_device(r, account_id, {}, *device);
      record_event(r, account_id, "created", device_id);
      return device_id;
    });
    if (!created) return created.error();
    // The session is issued once the edit has returned, with the device identifier it handed back;
    // the other sign-in routes do the same.
    return Reply::json(session_json(ctx.state.issue_session(account_id, *created)));
  });
}

// The start stores the server's half of the OPAQUE exchange, the finish consumes it, and an
// account with a second factor then gets a challenge that the totp route completes. Only the last
// step that applies creates a device, an event and a session.
void add_login_routes(Router& router) {
  router.add("POST", "/v1/auth/login/start", Router::Access::open, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto identifier = text_field(*body, "identifier");
    auto request_bytes = bytes_field(*body, "credential_request");
    if (!identifier || !request_bytes) return invalid_request();
    auto request = opaque::CredentialRequest::parse(*request_bytes);
    if (!request) return invalid_request();
    auto [account_id, password_file] = ctx.state.edit([&](Records& r) {
      const Account* a = r.account_by_identifier(*identifier);
      return a && a->password_file ? std::make_pair(a->account_id, *a->password_file)
                                   : std::make_pair(std::string(), ctx.state.unknown_password_file());
    });
    // An identifier without an account gets an answer of the same form, and fails at the finish.
    const std::string& credential_id = account_id.empty() ? *identifier : account_id;
    // For a known account this is the identifier used at registration, whichever identifier was
    // typed. For an unknown one the typed text takes its place.
    auto login = opaque::ServerLogin::start(ctx.state.opaque_setup(), password_file, as_bytes(credential_id), *request,
                                            as_bytes(opaque::kLoginContext));
    if (!login) return invalid_request();
    // Encoded now because the login object is moved into the map below.
    std::string response = base64url_encode(login->response().bytes());
    std::string login_id = State::new_id();
    // Unknown identifiers are stored too, with an empty account identifier, so the finish handles
    // them along the same path.
    ctx.state.edit([&](Records& r) {
      drop_stale(r.logins);
      r.logins.emplace(login_id, PendingLogin{account_id, std::move(*login), State::now()});
    });
    return Reply::json(json::Value({{"login_id", login_id}, {"credential_response", response}}).dump());
  });

  router.add("POST", "/v1/auth/login/finish", Router::Access::open, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto login_id = text_field(*body, "login_id");
    auto finalization_bytes = bytes_field(*body, "credential_finalization");
    auto device = device_field(*body);
    auto device_it = body->find("device_id");
    // device_id must be present, as null or a string: null asks for a new device, and leaving it
    // out is a bad request.
    if (!login_id || !finalization_bytes || !device || device_it == body->end() ||
        !(device_it->is_null() || device_it->is_string()))
      return invalid_request();
    std::string requested_device = device_it->is_string() ? device_it->get<std::string>() : std::string();
    auto finalization = opaque::CredentialFinalization::parse(*finalization_bytes);
    if (!finalization) return invalid_request();
    // The exchange leaves the map whatever the outcome, so a login_id allows one password check.
    // Malformed requests were turned away above and do not use it up.
    auto pending = ctx.state.edit([&](Records& r) -> std::optional<PendingLogin> {
      auto it = r.logins.find(*login_id);
      if (it == r.logins.end()) return std::nullopt;
      // Moved out first, since erasing destroys the entry.
      PendingLogin p = std::move(it->second);
      r.logins.erase(it);
      return p;
    });
    if (!pending) return exchange_unknown();
    // finish is evaluated first, so the proof is checked for an unknown identifier as well before
    // the empty account identifier refuses it.
    if (!std::move(pending->login).finish(*finalization) || pending->account_id.empty()) return wrong_credentials();
    struct Outcome {
      std::string challenge_id;
      std::string device_id;
    };
    auto outcome = ctx.state.edit([&](Records& r) -> std::optional<Outcome> {
      Account* a = r.account(pending->account_id);
      // The account may have been deleted since the exchange began.
      if (!a) return std::nullopt;
      // With a second factor the password alone creates no device and no event. The device wishes
      // are kept in the challenge, because the next request brings only the code.
      if (a->totp.secret) {
        drop_stale(r.challenges);
        std::string id = State::new_id();
        r.challenges.emplace(id, TotpChallenge{a->account_id, requested_device, device->name, device->platform,
                                               State::now(), 0});
        return Outcome{id, {}};
      }
      std::string device_id = sign_in_device(r, a->account_id, requested_device, *device);
      record_event(r, a->account_id, "login", device_id);
      // One of the two members is filled: a challenge identifier above, or a device identifier
      // here. The code after the edit tells the cases apart by the empty challenge_id.
      return Outcome{{}, device_id};
    });
    if (!outcome) return wrong_credentials();
    if (!outcome->challenge_id.empty())
      return Reply::json(json::Value({{"status", "totp_required"}, {"challenge_id", outcome->challenge_id}}).dump());
    return authenticated(ctx.state.issue_session(pending->account_id, outcome->device_id));
  });

  router.add("POST", "/v1/auth/login/totp", Router::Access::open, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto challenge_id = text_field(*body, "challenge_id");
    auto code = text_field(*body, "code");
    if (!challenge_id || !code) return invalid_request();
    struct Outcome {
      std::string account_id;
      std::string device_id;
    };
    auto outcome = ctx.state.edit([&] [[nodiscard]] (Records& r) -> std::expected<Outcome, Reply> {
      // Runs before the lookup, so a challenge past its lifetime is not found even if nothing else
      // has cleared it.
      drop_stale(r.challenges);
      auto it = r.challenges.find(*challenge_id);
      if (it == r.challenges.end()) return std::unexpected(exchange_unknown());
      TotpChallenge& challenge = it->second;
      Account* a = r.account(challenge.account_id);
      // The account was deleted or its second factor switched off after the password step. The
      // challenge can no longer be met, so it goes and the client starts over.
      if (!a || !a->totp.secret) {
        r.challenges.erase(it);
        return std::unexpected(exchange_unknown());
      }
      if (!accept_second_factor(*a, *code)) {
        // Erasing ends the life of the challenge reference, which must not be used after this.
        // Below the limit the challenge stays for another try.
        if (++challenge.failures >= kTotpAttempts) r.challenges.erase(it);
        return std::unexpected(Reply::error(401, "invalid_code", "Code de double authentification incorrect."));
      }
      // The device comes from the challenge, as given at the password step, so the entry may be
      // erased only after this.
      std::string device_id = sign_in_device(r, a->account_id, challenge.device_id,
                                             DeviceDescription{challenge.device_name, challenge.platform});
      record_event(r, a->account_id, "login", device_id);
      Outcome o{a->account_id, device_id};
      r.challenges.erase(it);
      return o;
    });
    if (!outcome) return outcome.error();
    return authenticated(ctx.state.issue_session(outcome->account_id, outcome->device_id));
  });
}

// Recovery takes three requests on one exchange: start hands out a challenge, password proves the
// identity key by signing it, and finish stores the new password file. The proven flag keeps the
// steps in order.
void add_recovery_routes(Router& router) {
  router.add("POST", "/v1/auth/recover/start", Router::Access::open, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto identifier = text_field(*body, "identifier");
    if (!identifier) return invalid_request();
    Bytes challenge = system_random().bytes(32);
    std::string recover_id = State::new_id();
    bool known = ctx.state.edit([&](Records& r) {
      const Account* a = r.account_by_identifier(*identifier);
      // Without an identity key no signature could be checked, so such an account is answered like
      // an unknown one.
      if (!a || a->identity_public_key.empty()) return false;
      drop_stale(r.recoveries);
      r.recoveries.emplace(recover_id, PendingRecovery{a->account_id, challenge, false, State::now()});
      return true;
    });
    if (!known) return Reply::error(404, "not_found", "Compte introuvable.");
    return Reply::json(json::Value({{"recover_id", recover_id}, {"challenge", base64url_encode(challenge)}}).dump());
  });

  router.add("POST", "/v1/auth/recover/password", Router::Access::open, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto recover_id = text_field(*body, "recover_id");
    auto signature = bytes_field(*body, "identity_signature", crypto::kEd25519SignatureBytes);
    auto request_bytes = bytes_field(*body, "registration_request");
    if (!recover_id || !signature || !request_bytes) return invalid_request();
    // Parsed before the exchange is touched, so a malformed request does not spend the single
    // attempt.
    auto request = opaque::RegistrationRequest::parse(*request_bytes);
    if (!request) return invalid_request();
    // One attempt per challenge: a refused signature ends the exchange.
    auto account_id = ctx.state.edit([&] [[nodiscard]] (Records& r) -> std::expected<std::string, Reply> {
      auto it = r.recoveries.find(*recover_id);
      // A proven exchange is refused here but stays in the map, so repeating this step does not
      // spoil the finish.
      if (it == r.recoveries.end() || it->second.proven) return std::unexpected(exchange_unknown());
      const Account* a = r.account(it->second.account_id);
      // Checked under the recovery label, not the registration one, so each signature counts only
      // for its own purpose.
      if (!a || !identity::verify_with_context(a->identity_public_key, identity::ContextLabel::recovery,
                                               it->second.challenge, *signature)) {
        r.recoveries.erase(it);
        return std::unexpected(signature_refused());
      }
      // The exchange is kept, not erased: the finish finds the account through it.
      it->second.proven = true;
      return a->account_id;
    });
    if (!account_id) return account_id.error();
    // Uses the same credential identifier as the registration, so later logins work with the new
    // password file.
    auto response = ctx.state.opaque_setup().registration_response(*request, as_bytes(*account_id));
    if (!response) return invalid_request();
    return Reply::json(json::Value({{"registration_response", base64url_encode(response->bytes())}}).dump());
  });

  router.add("POST", "/v1/auth/recover/finish", Router::Access::open, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto recover_id = text_field(*body, "recover_id");
    auto upload_bytes = bytes_field(*body, "registration_upload");
    auto device = device_field(*body);
    if (!recover_id || !upload_bytes || !device) return invalid_request();
    auto upload = opaque::RegistrationUpload::parse(*upload_bytes);
    if (!upload) return invalid_request();
    struct Outcome {
      std::string account_id;
      std::string device_id;
    };
    auto outcome = ctx.state.edit([&](Records& r) -> std::optional<Outcome> {
      auto it = r.recoveries.find(*recover_id);
      // An exchange that is not proven yet is left in place, so a finish sent too early does not
      // end it.
      if (it == r.recoveries.end() || !it->second.proven) return std::nullopt;
      Account* a = r.account(it->second.account_id);
      // The account is looked up first, since its identifier lives in the entry. Erasing here
      // makes the exchange good for one password change.
      r.recoveries.erase(it);
      if (!a) return std::nullopt;
      // From here the old password no longer works; the account keeps its identifier, username and
      // identity key.
      a->password_file = *upload;
      std::string device_id = sign_in_device(r, a->account_id, {}, *device);
      record_event(r, a->account_id, "recovered", device_id);
      return Outcome{a->account_id, device_id};
    });
    if (!outcome) return exchange_unknown();
    return Reply::json(session_json(ctx.state.issue_session(outcome->account_id, outcome->device_id)));
  });
}

}  // namespace

void add_auth_routes(Router& router) {
  add_registration_routes(router);
  add_login_routes(router);
  add_recovery_routes(router);

  router.add("POST", "/v1/auth/refresh", Router::Access::open, [](Context& ctx) {
    auto body = json::parse(ctx.request.body());
    // The order matters: the body must be known to be an object holding the member before it is
    // indexed.
    if (!body || !body->is_object() || !body->contains("refresh_token") || !(*body)["refresh_token"].is_string())
      return Reply::error(400, "invalid_request", "Requête invalide.");
    auto session = ctx.state.refresh((*body)["refresh_token"].get<std::string>());
    if (!session) return Reply::error(401, "unauthorized", "Session expirée.");
    return Reply::json(session_json(*session));
  });

  router.add("POST", "/v1/auth/logout", Router::Access::bearer, [](Context& ctx) {
    ctx.state.end_session(ctx.session->access_token);
    // The device is looked up by the session's identifier. If its record is gone, the sign-out
    // still enters the history, without a device name.
    ctx.state.edit([&](Records& r) { record_event(r, ctx.session->account_id, "logout", ctx.session->device_id); });
    return Reply::no_content();
  });
}

}  // namespace quorvelle::testservice
