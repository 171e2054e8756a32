// The second factor: a set-up issues a secret that stays pending until a code made with it
// turns it on, with ten backup codes; switching it off takes a code or a backup code.
#include <algorithm>

#include "areas/bodies.hpp"
#include "areas/sessions.hpp"
#include "quorvelle/crypto/random.hpp"
#include "quorvelle/json/value.hpp"
#include "quorvelle/testservice/router.hpp"
#include "quorvelle/testservice/totp.hpp"

namespace quorvelle::testservice {

namespace {

// Each code encodes 5 random bytes: 40 bits at 5 bits per base32 character give 8 characters.
constexpr std::size_t kBackupCodes = 10;

Reply wrong_code() { return Reply::error(401, "invalid_code", "Code de double authentification incorrect."); }

}  // namespace

// The time-based code is tried first, so a current one never costs a backup code. A matching
// backup code is erased at once and cannot be accepted again. The account is changed in place, so
// callers pass the stored record from inside an edit, as the disable route does.
bool accept_second_factor(Account& account, std::string_view code) {
  if (!account.totp.secret) return false;
  if (totp_accepts(*account.totp.secret, code, State::now())) return true;
  auto& codes = account.totp.backup_codes;
  auto it = std::find_if(codes.begin(), codes.end(),
                         [&](const std::string& c) { return crypto::constant_time_equal(as_bytes(c), as_bytes(code)); });
  if (it == codes.end()) return false;
  codes.erase(it);
  return true;
}

void add_totp_routes(Router& router) {
  router.add("POST", "/v1/me/2fa/totp/setup", Router::Access::bearer, [](Context& ctx) {
    Bytes secret = system_random().bytes(kTotpSecretBytes);
    // Only the pending secret is written, so a factor that is already on keeps working with its
    // old secret until the enable route succeeds. A second set-up replaces the pending secret of
    // the first. An empty result means that the account no longer exists.
    auto username = ctx.state.edit([&](Records& r) -> std::optional<std::string> {
      Account* a = r.account(ctx.session->account_id);
      if (!a) return std::nullopt;
      a->totp.pending = secret;
      return a->username;
    });
    if (!username) return Reply::error(404, "not_found", "Compte introuvable.");
    json::Value v = {{"secret", totp_secret_text(secret)}, {"otpauth_uri", totp_uri(*username, secret)}};
    return Reply::json(v.dump());
  });

  router.add("POST", "/v1/me/2fa/totp/enable", Router::Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    auto code = body ? text_field(*body, "code") : std::nullopt;
    if (!code) return invalid_request();
    // The result carries either the new backup codes or the refusal to send. Both refusals come
    // before the first change, so after a wrong code the pending secret is still there for another
    // try.
    auto codes = ctx.state.edit([&] [[nodiscard]] (Records& r) -> std::expected<std::vector<std::string>, Reply> {
      Account* a = r.account(ctx.session->account_id);
      if (!a || !a->totp.pending) return std::unexpected(Reply::error(409, "totp_not_set_up", "Aucune configuration en attente."));
      if (!totp_accepts(*a->totp.pending, *code, State::now())) return std::unexpected(wrong_code());
      a->totp.secret = std::move(a->totp.pending);
      // Moving from an optional leaves it engaged with a moved-from value, so without this reset a
      // later enable call would still see a pending set-up.
      a->totp.pending.reset();
      // Codes from an earlier activation stop working here; the list then holds exactly the ten
      // new ones.
      a->totp.backup_codes.clear();
      for (std::size_t i = 0; i < kBackupCodes; ++i)
        a->totp.backup_codes.push_back(base32_encode(system_random().bytes(5)));
      record_event(r, a->account_id, "totp_enabled", ctx.session->device_id);
      return a->totp.backup_codes;
    });
    if (!codes) return codes.error();
    return Reply::json(json::Value({{"backup_codes", *codes}}).dump());
  });

  router.add("POST", "/v1/me/2fa/totp/disable", Router::Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    auto code = body ? text_field(*body, "code") : std::nullopt;
    if (!code) return invalid_request();
    auto refused = ctx.state.edit([&](Records& r) -> std::optional<Reply> {
      Account* a = r.account(ctx.session->account_id);
      // Checked apart from the code because accept_second_factor returns false both for a factor
      // that is off and for a wrong code, and the two get different answers, 409 and 401.
      if (!a || !a->totp.secret) return Reply::error(409, "totp_not_enabled", "La double authentification n'est pas activée.");
      if (!accept_second_factor(*a, *code)) return wrong_code();
      // Clears the secret, a pending set-up and the remaining backup codes together, so turning
      // the factor on again needs a new set-up.
      a->totp = {};
      record_event(r, a->account_id, "totp_disabled", ctx.session->device_id);
      return std::nullopt;
    });
    return refused ? *refused : Reply::no_content();
  });
}

}  // namespace quorvelle::testservice
