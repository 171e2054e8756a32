// Group conversations: creating one with its welcome for every listed device, and the role
// changes that the owner and admins may make. Commits and leaving are the conversations' routes.
#include <algorithm>
#include <expected>
#include <memory>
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

// A group counts its creator: 2 to 1,000 members.
constexpr std::size_t kMaxOtherMembers = 999;

// POST /v1/groups' body.
struct GroupStart {
  std::vector<std::string> members;  // sorted, without repeats, without the creator
  Bytes mls_group_id;
  Bytes delivery_token_hash;  // of epoch 1
  Bytes welcome;
  std::vector<std::string> welcome_devices;  // canonical UUID texts
};

[[nodiscard]] std::expected<GroupStart, Reply> read_group_start(const Request& request, const std::string& creator) {
  auto body = read_object(request);
  if (!body) return std::unexpected(invalid_request());
  auto members = text_array(*body, "member_account_ids");
  auto group = bytes_field(*body, "mls_group_id");
  auto hash = bytes_field(*body, "delivery_token_hash", crypto::kSha256Bytes);
  auto welcome = bytes_field(*body, "welcome");
  auto devices = uuid_array(*body, "welcome_devices");
  if (!members || !group || group->empty() || !hash || !welcome || !devices) return std::unexpected(invalid_request());
  const bool ordered = std::adjacent_find(members->begin(), members->end(),
                                          [](const std::string& a, const std::string& b) { return a >= b; }) ==
                       members->end();
  const bool without_creator = std::find(members->begin(), members->end(), creator) == members->end();
  if (members->empty() || members->size() > kMaxOtherMembers || !ordered || !without_creator)
    return std::unexpected(invalid_request());
  GroupStart g{std::move(*members), std::move(*group), std::move(*hash), std::move(*welcome), {}};
  g.welcome_devices = std::move(*devices);
  return g;
}

ConversationMember* member_of(Conversation& c, const std::string& account_id) {
  auto it = std::find_if(c.members.begin(), c.members.end(),
                         [&](const ConversationMember& m) { return m.account_id == account_id; });
  return it == c.members.end() ? nullptr : &*it;
}

Reply forbidden(std::string_view message) { return Reply::error(403, "forbidden", message); }

}  // namespace

void add_group_routes(Router& router) {
  // A group at epoch 1 (the creator has merged the add of everyone): the creator its owner and
  // "active", the others plain members with a request; the welcome, one copy, goes to each
  // listed device.
  router.add("POST", "/v1/groups", Router::Access::bearer, [](Context& ctx) {
    const std::string& me = ctx.session->account_id;
    auto start = read_group_start(ctx.request, me);
    if (!start) return start.error();
    return ctx.state.edit([&](Records& r) {
      for (const auto& id : start->members)
        if (!r.account(id)) return Reply::error(404, "not_found", "Utilisateur introuvable.");
      Conversation c;
      c.id = Uuid::v4(system_random()).to_string();
      c.kind = "group";
      c.mls_group_id = std::move(start->mls_group_id);
      c.epoch = 1;
      c.members.reserve(start->members.size() + 1);
      c.members.push_back({me, "owner", "active"});
      for (auto& id : start->members) c.members.push_back({std::move(id), "member", "request"});
      c.created_at = State::now();
      c.delivery_token_hash = std::move(start->delivery_token_hash);
      std::string id = c.id;
      r.conversations.emplace(id, std::move(c));
      auto welcome = std::make_shared<const Bytes>(std::move(start->welcome));
      for (const auto& device : start->welcome_devices) r.add_inbox_item(device, id, "welcome", welcome);
      return Reply::json(json::Value({{"conversation_id", id}}).dump());
    });
  });

  // {account_id, role}: the owner and the admins may make a member an admin or a plain member;
  // nobody changes the owner's role. Only the owner names an owner, and so passes the ownership:
  // the member becomes the owner and the former owner an admin. The other members' devices hear
  // {"type":"roster_changed"}.
  router.add("PUT", "/v1/conversations/{}/role", Router::Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto target = text_field(*body, "account_id");
    auto role = text_field(*body, "role");
    if (!target || !role || (*role != "owner" && *role != "admin" && *role != "member")) return invalid_request();
    return ctx.state.edit([&](Records& r) {
      auto it = r.conversations.find(ctx.params[0]);
      if (it == r.conversations.end()) return Reply::error(404, "not_found", "Conversation introuvable.");
      Conversation& c = it->second;
      const std::string& me = ctx.session->account_id;
      const ConversationMember* mine = member_of(c, me);
      if (!mine) return forbidden("Vous n'êtes pas membre de cette conversation.");
      if (mine->role != "owner" && mine->role != "admin")
        return forbidden("Seuls le propriétaire et les administrateurs changent les rôles.");
      ConversationMember* whom = member_of(c, *target);
      if (!whom) return Reply::error(404, "not_found", "Membre introuvable.");
      if (whom->role == "owner") return forbidden("Le rôle du propriétaire ne change pas.");
      if (*role == "owner" && mine->role != "owner") return forbidden("Seul le propriétaire transmet la propriété.");
      if (whom->role == *role) return Reply::no_content();
      whom->role = *role;
      if (*role == "owner") member_of(c, me)->role = "admin";
      std::set<std::string> others;
      for (const auto& m : c.members)
        if (m.account_id != me)
          for (auto& id : r.live_devices_of(m.account_id)) others.insert(std::move(id));
      auto notice = std::make_shared<const Bytes>(to_bytes(json::Value({{"type", "roster_changed"}}).dump()));
      for (const auto& device : others) r.add_inbox_item(device, c.id, "system", notice);
      return Reply::no_content();
    });
  });
}

}  // namespace quorvelle::testservice
