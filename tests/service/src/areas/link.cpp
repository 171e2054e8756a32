// Device linking: a new device files its link public key under the code derived from it, a
// device of the same account fetches the request by that code and posts the sealed hand-over,
// and the new device polls for it. A request goes from pending to approved once and lives ten
// minutes.
#include "areas/bodies.hpp"
#include "quorvelle/crypto/hash.hpp"
#include "quorvelle/json/value.hpp"
#include "quorvelle/testservice/router.hpp"

namespace quorvelle::testservice {

namespace {

constexpr std::int64_t kLinkLifetime = 600;
constexpr std::size_t kLinkKeyBytes = 32;
constexpr std::size_t kMaxSealedBytes = 1024;

// Upper-case base32 of the first 5 bytes of SHA-256(public key): 8 characters.
std::string code_of(ByteView public_key) {
  auto digest = crypto::sha256(public_key);
  std::string code = base32_encode(ByteView(digest.data(), 5));
  for (char& c : code)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return code;
}

Reply link_unknown() { return Reply::error(404, "link_not_found", "Demande de liaison introuvable ou expirée."); }

void drop_expired(Records& r) {
  const std::int64_t now = State::now();
  std::erase_if(r.links, [&](const auto& l) { return now - l.second.created_at > kLinkLifetime; });
}

// The live request under `code` that the caller's account may see.
LinkRequest* visible_request(Records& r, const std::string& code, const Session& caller) {
  drop_expired(r);
  auto it = r.links.find(code);
  if (it == r.links.end() || it->second.account_id != caller.account_id) return nullptr;
  return &it->second;
}

}  // namespace

void add_link_routes(Router& router) {
  using Access = Router::Access;

  router.add("POST", "/v1/me/link", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    auto key = body ? bytes_field(*body, "public_key", kLinkKeyBytes) : std::nullopt;
    if (!key) return invalid_request();
    const std::string code = code_of(*key);
    auto refused = ctx.state.edit([&](Records& r) -> std::optional<Reply> {
      drop_expired(r);
      if (auto it = r.links.find(code); it != r.links.end() && it->second.device_id != ctx.session->device_id)
        return Reply::error(409, "link_code_taken", "Code de liaison déjà utilisé.");
      // A device has one request at a time: starting again abandons the earlier one.
      std::erase_if(r.links, [&](const auto& l) { return l.second.device_id == ctx.session->device_id; });
      r.links[code] = LinkRequest{code, ctx.session->account_id, ctx.session->device_id, *key, std::nullopt, State::now()};
      return std::nullopt;
    });
    if (refused) return *refused;
    return Reply::json(json::Value({{"code", code}}).dump());
  });

  router.add("GET", "/v1/me/link/{}", Access::bearer, [](Context& ctx) {
    return ctx.state.edit([&](Records& r) -> Reply {
      const LinkRequest* l = visible_request(r, ctx.params[0], *ctx.session);
      if (!l || l->sealed) return link_unknown();
      auto device = r.devices.find(l->device_id);
      json::Value v = {{"public_key", base64url_encode(l->public_key)},
                       {"device_id", l->device_id},
                       {"device_name", device == r.devices.end() ? std::string() : device->second.name}};
      return Reply::json(v.dump());
    });
  });

  router.add("POST", "/v1/me/link/{}/approve", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    auto sealed = body ? bytes_field(*body, "sealed") : std::nullopt;
    if (!sealed || sealed->empty() || sealed->size() > kMaxSealedBytes) return invalid_request();
    return ctx.state.edit([&](Records& r) -> Reply {
      LinkRequest* l = visible_request(r, ctx.params[0], *ctx.session);
      if (!l) return link_unknown();
      if (l->device_id == ctx.session->device_id)
        return Reply::error(400, "invalid_request", "Un appareil ne peut pas approuver sa propre liaison.");
      if (l->sealed) return Reply::error(409, "link_already_approved", "Liaison déjà approuvée.");
      l->sealed = std::move(*sealed);
      return Reply::no_content();
    });
  });

  router.add("GET", "/v1/me/link/{}/result", Access::bearer, [](Context& ctx) {
    return ctx.state.edit([&](Records& r) -> Reply {
      const LinkRequest* l = visible_request(r, ctx.params[0], *ctx.session);
      // Only the device that asked learns the outcome.
      if (!l || l->device_id != ctx.session->device_id) return link_unknown();
      if (!l->sealed) return Reply::json(R"({"status":"pending"})");
      return Reply::json(json::Value({{"status", "approved"}, {"sealed", base64url_encode(*l->sealed)}}).dump());
    });
  });
}

}  // namespace quorvelle::testservice
