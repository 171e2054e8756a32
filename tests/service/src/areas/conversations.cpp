// Conversations: the bearer account's list. The control route files a conversation directly, for
// tests that need one before the commands that create them run.
#include <algorithm>

#include "areas/bodies.hpp"
#include "areas/sessions.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/json/value.hpp"
#include "quorvelle/testservice/router.hpp"

namespace quorvelle::testservice {

namespace {

json::Value profile_of(const Records& r, const std::string& account_id) {
  auto it = r.accounts.find(account_id);
  if (it == r.accounts.end()) return {{"account_id", account_id}, {"username", account_id}};
  return json::parse(profile_json(it->second)).value();
}

// The conversation as `viewer` sees it; none when the viewer is not a member.
std::optional<json::Value> conversation_for(const Records& r, const Conversation& c, const std::string& viewer) {
  auto me = std::find_if(c.members.begin(), c.members.end(),
                         [&](const ConversationMember& m) { return m.account_id == viewer; });
  if (me == c.members.end()) return std::nullopt;
  json::Value v = {{"id", c.id},
                   {"kind", c.kind},
                   {"mls_group_id", base64url_encode(c.mls_group_id)},
                   {"epoch", c.epoch},
                   {"my_state", me->state},
                   {"my_role", me->role},
                   {"created_at", c.created_at}};
  json::Value members = json::Value::array();
  for (const auto& m : c.members) {
    members.push_back({{"profile", profile_of(r, m.account_id)}, {"role", m.role}, {"state", m.state}});
    if (c.kind == "direct" && m.account_id != viewer) {
      v["peer"] = profile_of(r, m.account_id);
      v["peer_state"] = m.state;
    }
  }
  v["members"] = std::move(members);
  if (c.community_id) v["community_id"] = *c.community_id;
  return v;
}

}  // namespace

void add_conversation_routes(Router& router) {
  router.add("GET", "/v1/conversations", Router::Access::bearer, [](Context& ctx) {
    json::Value list = ctx.state.edit([&](Records& r) {
      std::vector<const Conversation*> mine;
      for (const auto& [id, c] : r.conversations) mine.push_back(&c);
      std::sort(mine.begin(), mine.end(), [](const Conversation* a, const Conversation* b) {
        return a->created_at != b->created_at ? a->created_at < b->created_at : a->id < b->id;
      });
      json::Value out = json::Value::array();
      for (const Conversation* c : mine)
        if (auto v = conversation_for(r, *c, ctx.session->account_id)) out.push_back(std::move(*v));
      return out;
    });
    return Reply::json(list.dump());
  });
}

void add_conversation_control_routes(Router& router) {
  // {kind, mls_group_id, epoch?, members: [{account_id, role?, state?}], community_id?} -> {id};
  // DELETE removes one.
  router.add("POST", "/_test/conversations", Router::Access::open, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto kind = text_field(*body, "kind");
    auto group = bytes_field(*body, "mls_group_id");
    auto members = body->find("members");
    if (!kind || !group || members == body->end() || !members->is_array()) return invalid_request();
    Conversation c;
    c.id = Uuid::v4(system_random()).to_string();
    c.kind = *kind;
    c.mls_group_id = std::move(*group);
    c.epoch = body->value("epoch", 1);
    c.community_id = text_field(*body, "community_id");
    c.created_at = State::now();
    for (const auto& m : *members) {
      if (!m.is_object() || !text_field(m, "account_id")) return invalid_request();
      c.members.push_back({*text_field(m, "account_id"), text_field(m, "role").value_or("member"),
                           text_field(m, "state").value_or("active")});
    }
    std::string id = c.id;
    ctx.state.edit([&](Records& r) { r.conversations.emplace(id, std::move(c)); });
    return Reply::json(json::Value({{"id", id}}).dump());
  });
  router.add("DELETE", "/_test/conversations/{}", Router::Access::open, [](Context& ctx) {
    ctx.state.edit([&](Records& r) { r.conversations.erase(ctx.params[0]); });
    return Reply::no_content();
  });
}

}  // namespace quorvelle::testservice
