// The device's inbox: its unacknowledged items, oldest first, one batch per GET, and the
// acknowledgement that deletes them. Items are filed by the conversation routes, or by a test
// through POST /_test/inbox; a revoked device or a deleted account loses its inbox with it.
#include <algorithm>
#include <set>

#include "areas/bodies.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/json/value.hpp"
#include "quorvelle/testservice/router.hpp"

namespace quorvelle::testservice {

void add_inbox_routes(Router& router) {
  router.add("GET", "/v1/inbox", Router::Access::bearer, [](Context& ctx) {
    json::Value out = ctx.state.edit([&](Records& r) {
      json::Value items = json::Value::array();
      auto it = r.inboxes.find(ctx.session->device_id);
      if (it == r.inboxes.end()) return items;
      std::size_t n = std::min(it->second.size(), r.inbox_batch);
      for (std::size_t i = 0; i < n; ++i) {
        const InboxItem& item = it->second[i];
        items.push_back({{"id", item.id},
                         {"conversation_id", item.conversation_id},
                         {"kind", item.kind},
                         {"payload", base64url_encode(*item.payload)},
                         {"created_at", item.created_at}});
      }
      return items;
    });
    return Reply::json(out.dump());
  });

  // {ids: [UUID]}: only the bearer device's items go; other ids are ignored.
  router.add("POST", "/v1/inbox/ack", Router::Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body || !body->contains("ids") || !(*body)["ids"].is_array()) return invalid_request();
    std::set<std::string> acked;
    for (const json::Value& id : (*body)["ids"]) {
      if (!id.is_string()) return invalid_request();
      acked.insert(id.get<std::string>());
    }
    ctx.state.edit([&](Records& r) {
      auto it = r.inboxes.find(ctx.session->device_id);
      if (it == r.inboxes.end()) return;
      std::erase_if(it->second, [&](const InboxItem& item) { return acked.contains(item.id); });
      if (it->second.empty()) r.inboxes.erase(it);
    });
    return Reply::no_content();
  });
}

void add_inbox_control_routes(Router& router) {
  // {device_id, conversation_id, kind, payload (base64url), created_at?} -> {id}: any item, filed
  // like the conversation routes file theirs, so the device's sockets hear {"type":"inbox"}.
  router.add("POST", "/_test/inbox", Router::Access::open, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto device = text_field(*body, "device_id");
    auto conversation = text_field(*body, "conversation_id");
    auto kind = text_field(*body, "kind");
    auto payload = bytes_field(*body, "payload");
    if (!device || !conversation || !kind || !payload) return invalid_request();
    std::optional<std::int64_t> created_at;
    if (auto t = body->find("created_at"); t != body->end() && !t->is_null()) {
      if (!t->is_number_integer()) return invalid_request();
      created_at = t->get<std::int64_t>();
    }
    auto id = ctx.state.edit(
        [&](Records& r) { return r.add_inbox_item(*device, *conversation, *kind, *payload, created_at); });
    if (!id) return Reply::error(404, "not_found", "Appareil introuvable.");
    return Reply::json(json::Value({{"id", *id}}).dump());
  });
}

}  // namespace quorvelle::testservice
