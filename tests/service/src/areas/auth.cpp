// Authentication: the session refresh. Sign-up, sign-in and recovery join this area with their
// own routes.
#include "areas/sessions.hpp"
#include "quorvelle/json/value.hpp"
#include "quorvelle/testservice/router.hpp"

namespace quorvelle::testservice {

// Access tokens last 15 minutes as far as the client is told; only a 401 ends one in practice.
constexpr int kAccessLifetime = 900;

std::string session_json(const Session& s) {
  json::Value v = {{"access_token", s.access_token},
                   {"access_expires_in", kAccessLifetime},
                   {"refresh_token", s.refresh_token},
                   {"account_id", s.account_id},
                   {"device_id", s.device_id}};
  return v.dump();
}

void add_auth_routes(Router& router) {
  router.add("POST", "/v1/auth/refresh", Router::Access::open, [](Context& ctx) {
    auto body = json::parse(ctx.request.body);
    if (!body || !body->is_object() || !body->contains("refresh_token") || !(*body)["refresh_token"].is_string())
      return Reply::error(400, "invalid_request", "Requête invalide.");
    auto session = ctx.state.refresh((*body)["refresh_token"].get<std::string>());
    if (!session) return Reply::error(401, "unauthorized", "Session expirée.");
    return Reply::json(session_json(*session));
  });
}

}  // namespace quorvelle::testservice
