// Conversations: the bearer account's list, starting a direct conversation and answering its
// request (accept, decline), the delivery of MLS messages under the conversation's delivery
// token, commits with their epoch check, and leaving. Deliveries, commits, welcomes and the
// "left" and "roster_changed" notices go into the devices' inboxes. The control route files a
// conversation directly, for tests that need one in a shape no command makes.
#include <algorithm>
#include <expected>
#include <limits>
#include <set>

#include "areas/bodies.hpp"
#include "areas/sessions.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/crypto/hash.hpp"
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

constexpr std::size_t kDeliveryTokenBytes = 32;

Reply conversation_unknown() { return Reply::error(404, "not_found", "Conversation introuvable."); }
Reply not_a_member() { return Reply::error(403, "forbidden", "Vous n'êtes pas membre de cette conversation."); }

bool is_member(const Conversation& c, const std::string& account_id) {
  return std::any_of(c.members.begin(), c.members.end(),
                     [&](const ConversationMember& m) { return m.account_id == account_id; });
}

// Every live device of every member of the conversation.
std::set<std::string> member_devices(const Records& r, const Conversation& c) {
  std::set<std::string> out;
  for (const auto& m : c.members)
    for (auto& id : r.live_devices_of(m.account_id)) out.insert(std::move(id));
  return out;
}

// POST /v1/deliver's body.
struct Delivery {
  std::string conversation_id;
  Bytes delivery_token;
  Bytes payload;
};

[[nodiscard]] std::expected<Delivery, Reply> read_delivery(const Request& request) {
  auto body = read_object(request);
  if (!body) return std::unexpected(invalid_request());
  auto id = text_field(*body, "conversation_id");
  auto token = bytes_field(*body, "delivery_token", kDeliveryTokenBytes);
  auto payload = bytes_field(*body, "payload");
  // ttl_secs: a whole number of seconds or null. Items are kept until acknowledged.
  auto ttl = body->find("ttl_secs");
  bool ttl_ok = ttl == body->end() || ttl->is_null() || ttl->is_number_unsigned();
  if (!id || !token || !payload || !ttl_ok) return std::unexpected(invalid_request());
  return Delivery{std::move(*id), std::move(*token), std::move(*payload)};
}

// POST /v1/conversations/{id}/commit's body.
struct Commit {
  std::string type;  // "none", "add_members", "remove_member", "add_my_devices"
  std::vector<std::string> added;   // add_members
  std::string removed;              // remove_member
  std::int64_t epoch = 0;           // the epoch the commit starts from
  Bytes commit;
  std::optional<Bytes> welcome;
  std::vector<std::string> welcome_devices;  // canonical UUID texts
  Bytes delivery_token_hash;                 // of the new epoch
};

[[nodiscard]] std::expected<Commit, Reply> read_commit(const Request& request) {
  auto body = read_object(request);
  if (!body) return std::unexpected(invalid_request());
  Commit c;
  auto change = body->find("change");
  if (change == body->end() || !change->is_object()) return std::unexpected(invalid_request());
  c.type = text_field(*change, "type").value_or("");
  if (c.type == "add_members") {
    auto ids = text_array(*change, "account_ids");
    if (!ids || ids->empty()) return std::unexpected(invalid_request());
    c.added = std::move(*ids);
  } else if (c.type == "remove_member") {
    auto id = text_field(*change, "account_id");
    if (!id || id->empty()) return std::unexpected(invalid_request());
    c.removed = std::move(*id);
  } else if (c.type != "none" && c.type != "add_my_devices") {
    return std::unexpected(invalid_request());
  }
  auto epoch = body->find("epoch");
  if (epoch == body->end() || !epoch->is_number_integer() ||
      (epoch->is_number_unsigned() && epoch->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(invalid_request());
  c.epoch = epoch->get<std::int64_t>();
  auto commit = bytes_field(*body, "commit");
  auto hash = bytes_field(*body, "delivery_token_hash", crypto::kSha256Bytes);
  auto devices = uuid_array(*body, "welcome_devices");
  auto welcome = body->find("welcome");
  if (!commit || !hash || !devices || welcome == body->end()) return std::unexpected(invalid_request());
  if (!welcome->is_null()) {
    c.welcome = bytes_field(*body, "welcome");
    if (!c.welcome) return std::unexpected(invalid_request());
  }
  if (!c.welcome && !devices->empty()) return std::unexpected(invalid_request());
  c.welcome_devices = std::move(*devices);
  c.commit = std::move(*commit);
  c.delivery_token_hash = std::move(*hash);
  return c;
}

// POST /v1/conversations' body.
struct DirectStart {
  std::string peer;
  Bytes mls_group_id;
  Bytes delivery_token_hash;  // of epoch 1
  Bytes welcome;
  std::vector<std::string> welcome_devices;  // canonical UUID texts
};

[[nodiscard]] std::expected<DirectStart, Reply> read_direct_start(const Request& request) {
  auto body = read_object(request);
  if (!body) return std::unexpected(invalid_request());
  auto peer = text_field(*body, "peer_account_id");
  auto group = bytes_field(*body, "mls_group_id");
  auto hash = bytes_field(*body, "delivery_token_hash", crypto::kSha256Bytes);
  auto welcome = bytes_field(*body, "welcome");
  auto devices = uuid_array(*body, "welcome_devices");
  if (!peer || peer->empty() || !group || group->empty() || !hash || !welcome || !devices)
    return std::unexpected(invalid_request());
  DirectStart d{std::move(*peer), std::move(*group), std::move(*hash), std::move(*welcome), {}};
  d.welcome_devices = std::move(*devices);
  return d;
}

// Whether `starter` may open a direct conversation with `peer`: neither has blocked the other and
// the peer's message policy lets strangers in. This service keeps no community memberships, so
// "communities" is taken as allowing everyone; "nobody" refuses.
[[nodiscard]] std::expected<void, Reply> may_start_direct(const Records& r, const std::string& starter,
                                                          const Account& peer) {
  auto blocked = [&](const std::string& by, const std::string& whom) {
    auto it = r.blocks.find(by);
    return it != r.blocks.end() && std::find(it->second.begin(), it->second.end(), whom) != it->second.end();
  };
  if (blocked(starter, peer.account_id) || blocked(peer.account_id, starter))
    return std::unexpected(Reply::error(403, "forbidden", "Impossible de contacter cet utilisateur."));
  if (peer.message_policy == "nobody")
    return std::unexpected(Reply::error(403, "forbidden", "Cet utilisateur n'accepte pas de nouveaux messages."));
  return {};
}

// Sets the bearer's own member state ("active" on accept, "declined" on decline). When it
// changed, the other members' devices get {"type":"roster_changed"} as a system item, so their
// clients reload the list.
Reply answer_request(Context& ctx, const std::string& state) {
  return ctx.state.edit([&](Records& r) {
    auto it = r.conversations.find(ctx.params[0]);
    if (it == r.conversations.end()) return conversation_unknown();
    Conversation& c = it->second;
    const std::string& me = ctx.session->account_id;
    auto mine = std::find_if(c.members.begin(), c.members.end(),
                             [&](const ConversationMember& m) { return m.account_id == me; });
    if (mine == c.members.end()) return not_a_member();
    if (mine->state == state) return Reply::no_content();
    mine->state = state;
    std::set<std::string> others;
    for (const auto& m : c.members)
      if (m.account_id != me)
        for (auto& id : r.live_devices_of(m.account_id)) others.insert(std::move(id));
    Bytes notice = to_bytes(json::Value({{"type", "roster_changed"}}).dump());
    for (const auto& device : others) r.add_inbox_item(device, c.id, "system", notice);
    return Reply::no_content();
  });
}

}  // namespace

void add_conversation_routes(Router& router) {
  // A direct conversation at epoch 1 (the creator has merged the add of the peer): the creator
  // "active", the peer "request", both plain members; the welcome goes to each listed device.
  router.add("POST", "/v1/conversations", Router::Access::bearer, [](Context& ctx) {
    auto start = read_direct_start(ctx.request);
    if (!start) return start.error();
    const std::string& me = ctx.session->account_id;
    if (start->peer == me)
      return Reply::error(400, "invalid_request", "Impossible de démarrer une conversation avec soi-même.");
    return ctx.state.edit([&](Records& r) {
      const Account* peer = r.account(start->peer);
      if (!peer) return Reply::error(404, "not_found", "Utilisateur introuvable.");
      if (auto allowed = may_start_direct(r, me, *peer); !allowed) return allowed.error();
      Conversation c;
      c.id = Uuid::v4(system_random()).to_string();
      c.kind = "direct";
      c.mls_group_id = std::move(start->mls_group_id);
      c.epoch = 1;
      c.members = {{me, "member", "active"}, {peer->account_id, "member", "request"}};
      c.created_at = State::now();
      c.delivery_token_hash = std::move(start->delivery_token_hash);
      std::string id = c.id;
      r.conversations.emplace(id, std::move(c));
      for (const auto& device : start->welcome_devices) r.add_inbox_item(device, id, "welcome", start->welcome);
      return Reply::json(json::Value({{"conversation_id", id}}).dump());
    });
  });

  router.add("POST", "/v1/conversations/{}/accept", Router::Access::bearer,
             [](Context& ctx) { return answer_request(ctx, "active"); });
  router.add("POST", "/v1/conversations/{}/decline", Router::Access::bearer,
             [](Context& ctx) { return answer_request(ctx, "declined"); });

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

  // No bearer: knowing the epoch's delivery token is the proof. The sender is not known, so its
  // own devices get the message too.
  router.add("POST", "/v1/deliver", Router::Access::open, [](Context& ctx) {
    auto delivery = read_delivery(ctx.request);
    if (!delivery) return delivery.error();
    auto digest = crypto::sha256(delivery->delivery_token);
    return ctx.state.edit([&](Records& r) {
      auto it = r.conversations.find(delivery->conversation_id);
      if (it == r.conversations.end()) return conversation_unknown();
      const Conversation& c = it->second;
      if (!std::equal(digest.begin(), digest.end(), c.delivery_token_hash.begin(), c.delivery_token_hash.end()))
        return Reply::error(403, "forbidden", "Jeton de distribution refusé.");
      auto payload = std::make_shared<const Bytes>(std::move(delivery->payload));
      for (const auto& device : member_devices(r, c)) r.add_inbox_item(device, c.id, "message", payload);
      return Reply::no_content();
    });
  });

  router.add("POST", "/v1/conversations/{}/commit", Router::Access::bearer, [](Context& ctx) {
    auto commit = read_commit(ctx.request);
    if (!commit) return commit.error();
    return ctx.state.edit([&](Records& r) {
      auto it = r.conversations.find(ctx.params[0]);
      if (it == r.conversations.end()) return conversation_unknown();
      Conversation& c = it->second;
      if (!is_member(c, ctx.session->account_id)) return not_a_member();
      if (commit->epoch != c.epoch) return Reply::error(409, "conflict", "L'époque du groupe a changé.");
      c.epoch += 1;
      c.delivery_token_hash = commit->delivery_token_hash;
      // The commit reaches the members as they were before it, the removed account included,
      // but not the device that made it.
      auto targets = member_devices(r, c);
      if (!commit->removed.empty())
        for (auto& id : r.live_devices_of(commit->removed)) targets.insert(std::move(id));
      targets.erase(ctx.session->device_id);
      auto shared_commit = std::make_shared<const Bytes>(std::move(commit->commit));
      for (const auto& device : targets) r.add_inbox_item(device, c.id, "commit", shared_commit);
      if (commit->welcome) {
        auto welcome = std::make_shared<const Bytes>(std::move(*commit->welcome));
        for (const auto& device : commit->welcome_devices) r.add_inbox_item(device, c.id, "welcome", welcome);
      }
      if (commit->type == "add_members") {
        for (const auto& id : commit->added)
          if (!is_member(c, id)) c.members.push_back({id, "member", "request"});
      } else if (commit->type == "remove_member") {
        std::erase_if(c.members, [&](const ConversationMember& m) { return m.account_id == commit->removed; });
      }
      return Reply::no_content();
    });
  });

  // The account leaves; the remaining members' devices get {"type":"left","account_id"} as a
  // system item (an owner's or admin's device then commits the removal from the MLS group).
  router.add("POST", "/v1/conversations/{}/leave", Router::Access::bearer, [](Context& ctx) {
    return ctx.state.edit([&](Records& r) {
      auto it = r.conversations.find(ctx.params[0]);
      if (it == r.conversations.end()) return conversation_unknown();
      Conversation& c = it->second;
      const std::string& leaver = ctx.session->account_id;
      if (!is_member(c, leaver)) return not_a_member();
      std::erase_if(c.members, [&](const ConversationMember& m) { return m.account_id == leaver; });
      std::string notice = json::Value({{"type", "left"}, {"account_id", leaver}}).dump();
      for (const auto& device : member_devices(r, c)) r.add_inbox_item(device, c.id, "system", to_bytes(notice));
      return Reply::no_content();
    });
  });
}

void add_conversation_control_routes(Router& router) {
  // {kind, mls_group_id, epoch?, members: [{account_id, role?, state?}], community_id?,
  //  delivery_token_hash?} -> {id}; DELETE removes one.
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
    if (body->contains("delivery_token_hash")) {
      auto hash = bytes_field(*body, "delivery_token_hash", crypto::kSha256Bytes);
      if (!hash) return invalid_request();
      c.delivery_token_hash = std::move(*hash);
    }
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
