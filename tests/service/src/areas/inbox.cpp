// The device's inbox: its unacknowledged items, oldest first, one batch per GET, and the
// acknowledgement that deletes them. Items are filed by the conversation routes; a revoked device
// or a deleted account loses its inbox with it.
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
                         {"payload", base64url_encode(item.payload)},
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

}  // namespace quorvelle::testservice
