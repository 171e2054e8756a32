// Calls: the media service's address and an access token for one call of a conversation. The
// service does not track calls; any call id is accepted. The control route sets the media
// address, by default a loopback port where nothing listens.
#include <algorithm>

#include "areas/bodies.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/json/value.hpp"
#include "quorvelle/testservice/router.hpp"

namespace quorvelle::testservice {

namespace {

// 1 to 32 ASCII letters or digits, the same for every call of the account.
std::string call_identity(const std::string& account_id) {
  std::string out;
  for (char c : account_id) {
    if (out.size() == 32) break;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out.push_back(c);
  }
  return out.empty() ? std::string("caller") : out;
}

}  // namespace

void add_call_routes(Router& router) {
  // {"call_id"} -> {url, token, identity}; 404 for an unknown conversation, 403 for a non-member.
  router.add("POST", "/v1/conversations/{}/call-token", Router::Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto call_id = text_field(*body, "call_id");
    if (!call_id || !Uuid::parse(*call_id)) return invalid_request();
    return ctx.state.edit([&](Records& r) {
      auto it = r.conversations.find(ctx.params[0]);
      if (it == r.conversations.end()) return Reply::error(404, "not_found", "Conversation introuvable.");
      const auto& members = it->second.members;
      const std::string& account = ctx.session->account_id;
      if (std::none_of(members.begin(), members.end(), [&](const ConversationMember& m) { return m.account_id == account; }))
        return Reply::error(403, "forbidden", "Vous n'êtes pas membre de cette conversation.");
      json::Value reply = {{"url", r.media_url}, {"token", base64url_encode(system_random().bytes(32))}, {"identity", call_identity(account)}};
      return Reply::json(reply.dump());
    });
  });
}

void add_call_control_routes(Router& router) {
  // {"url"}: the media address later call tokens give.
  router.add("POST", "/_test/media", Router::Access::open, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto url = text_field(*body, "url");
    if (!url) return invalid_request();
    ctx.state.edit([&](Records& r) { r.media_url = *url; });
    return Reply::no_content();
  });
}

}  // namespace quorvelle::testservice
