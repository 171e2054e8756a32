// The signed-in account: its profile (GET /v1/me) and its devices.
#include "areas/sessions.hpp"
#include "quorvelle/json/value.hpp"
#include "quorvelle/testservice/router.hpp"

namespace quorvelle::testservice {

// Starts from the shared profile's JSON and adds the fields for the account's own holder. The
// value() call relies on profile_json producing valid JSON. For TOTP it tells whether a secret is
// set, not the secret itself.
std::string my_account_json(const Account& a) {
  json::Value v = json::parse(profile_json(a)).value();
  v["created_at"] = a.created_at;
  v["totp_enabled"] = a.totp.secret.has_value();
  v["message_policy"] = a.message_policy;
  v["discoverable"] = a.discoverable;
  return v.dump();
}

void add_me_routes(Router& router) {
  router.add("GET", "/v1/me", Router::Access::bearer, [](Context& ctx) {
    // The session names the account, but the record still has to be looked up and may be absent.
    auto account = ctx.state.account_by_id(ctx.session->account_id);
    if (!account) return Reply::error(404, "not_found", "Compte introuvable.");
    return Reply::json(my_account_json(*account));
  });

  router.add("GET", "/v1/me/devices", Router::Access::bearer, [](Context& ctx) {
    json::Value list = ctx.state.edit([&](Records& r) {
      json::Value out = json::Value::array();
      for (const auto& [id, d] : r.devices) {
        // Revoking keeps the device's record and sets its flag, so without this test revoked
        // devices would still be listed.
        if (d.account_id != ctx.session->account_id || d.revoked) continue;
        out.push_back({{"id", d.id},
                       {"name", d.name},
                       {"platform", d.platform},
                       {"created_at", d.created_at},
                       {"last_seen_at", d.last_seen_at},
                       {"current", d.id == ctx.session->device_id}});
      }
      return out;
    });
    return Reply::json(list.dump());
  });
}

}  // namespace quorvelle::testservice
