// Users: the public profile lookup by account identifier or username.
#include "areas/sessions.hpp"
#include "quorvelle/json/value.hpp"
#include "quorvelle/testservice/router.hpp"

namespace quorvelle::testservice {

// The first three keys are present in every profile, as null when unset; the four decorative ones
// are left out when unset. A client can therefore rely on "bio" being there but not on "color".
std::string profile_json(const Account& a) {
  json::Value v = {{"account_id", a.account_id}, {"username", a.username}};
  for (const char* key : {"display_name", "bio", "status_text"}) {
    auto it = a.profile.find(key);
    v[key] = it == a.profile.end() ? json::Value(nullptr) : json::Value(it->second);
  }
  for (const char* key : {"color", "link", "emoji", "effect"}) {
    auto it = a.profile.find(key);
    if (it != a.profile.end()) v[key] = it->second;
  }
  return v.dump();
}

namespace {

bool valid_identifier(const std::string& id) {
  if (id.empty()) return false;
  // The unsigned char matters: std::isalnum is undefined for negative values, which a plain char
  // can hold for non-ASCII bytes.
  for (unsigned char c : id)
    if (!std::isalnum(c) && c != '.' && c != '_') return false;
  return true;
}

}  // namespace

void add_user_routes(Router& router) {
  router.add("GET", "/v1/users/{}", Router::Access::bearer, [](Context& ctx) {
    // The router has already percent-decoded this, so "a%20b" is checked as "a b" and refused.
    const std::string& id = ctx.params[0];
    if (!valid_identifier(id)) return Reply::error(400, "invalid_request", "Identifiant invalide.");
    auto account = ctx.state.account_by_id(id);
    if (!account) {
      // A hidden account is found by its identifier only.
      account = ctx.state.account_by_username(id);
      // Dropping the account here gives a hidden user the same 404 as an unknown name.
      if (account && !account->discoverable) account.reset();
    }
    if (!account) return Reply::error(404, "not_found", "Utilisateur introuvable.");
    return Reply::json(profile_json(*account));
  });
}

}  // namespace quorvelle::testservice
