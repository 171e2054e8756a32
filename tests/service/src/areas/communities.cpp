// Communities and their public channels: the bearer's communities, creation (the creator as
// owner, a default role), change, deletion, the search of public communities, joining and
// leaving (leaving also drops the account from the community's conversations), channels, and
// the channels' messages with their reactions. Every change checks the permission bits; the
// accounts whose community list changed get {"type":"communities"} on their notice sockets, the
// members of a changed community {"type":"community", "community_id", "channel_id" (the channel
// of a message or reaction, else null)}.
#include <algorithm>
#include <optional>
#include <variant>

#include "areas/bodies.hpp"
#include "areas/sessions.hpp"
#include "quorvelle/base/clock.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/json/value.hpp"
#include "quorvelle/testservice/router.hpp"

namespace quorvelle::testservice {

namespace {

using Access = Router::Access;
namespace perm = community_permission;

// What every member holds unless a role says more.
constexpr std::int64_t kDefaultPermissions = perm::view_channels | perm::send_messages | perm::create_invites;
// The most messages one page gives.
constexpr std::size_t kMessagePage = 50;

// Message ids in posting order for the whole process.
UuidV7Generator& message_ids() {
  static UuidV7Generator ids(system_clock(), system_random());
  return ids;
}

std::string new_uuid() { return Uuid::v4(system_random()).to_string(); }

Reply community_unknown() { return Reply::error(404, "not_found", "Communauté introuvable."); }
Reply not_a_member() { return Reply::error(403, "forbidden", "Vous n'êtes pas membre de cette communauté."); }
Reply not_allowed() { return Reply::error(403, "forbidden", "Permission insuffisante."); }
Reply channel_unknown() { return Reply::error(404, "not_found", "Salon introuvable."); }
Reply message_unknown() { return Reply::error(404, "not_found", "Message introuvable."); }
Reply bad_name() { return Reply::error(400, "invalid_request", "Nom invalide."); }

json::Value optional_text(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

// A name the service keeps: 1 to 100 characters, not only blanks.
bool valid_name(const std::string& name) {
  return !name.empty() && name.size() <= 100 && name.find_first_not_of(" \t\r\n") != std::string::npos;
}

// The optional text member: absent (unchanged), null or a text; none when it is something else.
enum class Field { absent, null, text, bad };
Field field_kind(const json::Value& body, std::string_view key) {
  auto it = body.find(key);
  if (it == body.end()) return Field::absent;
  if (it->is_null()) return Field::null;
  return it->is_string() ? Field::text : Field::bad;
}

json::Value summary_json(const Community& c, const std::string& viewer) {
  return {{"id", c.id},
          {"name", c.name},
          {"description", optional_text(c.description)},
          {"icon", optional_text(c.icon)},
          {"is_public", c.is_public},
          {"member_count", c.members.size()},
          {"my_permissions", c.permissions_of(viewer)},
          {"is_owner", c.owner == viewer}};
}

json::Value detail_json(const Community& c, const std::string& viewer) {
  json::Value v = summary_json(c, viewer);
  json::Value channels = json::Value::array();
  for (const auto& ch : c.channels)
    channels.push_back({{"id", ch.id},
                        {"kind", ch.kind},
                        {"name", ch.name},
                        {"topic", optional_text(ch.topic)},
                        {"position", ch.position},
                        {"conversation_id", optional_text(ch.conversation_id)}});
  json::Value roles = json::Value::array();
  for (const auto& r : c.roles)
    roles.push_back({{"id", r.id},
                     {"name", r.name},
                     {"color", r.color ? json::Value(*r.color) : json::Value(nullptr)},
                     {"position", r.position},
                     {"permissions", r.permissions},
                     {"is_default", r.is_default}});
  v["channels"] = std::move(channels);
  v["roles"] = std::move(roles);
  return v;
}

json::Value preview_json(const Community& c, const std::string& viewer) {
  return {{"community_id", c.id},
          {"name", c.name},
          {"description", optional_text(c.description)},
          {"icon", optional_text(c.icon)},
          {"member_count", c.members.size()},
          {"already_member", c.member(viewer) != nullptr}};
}

json::Value message_json(const Records& r, const ChannelMessage& m, const std::string& viewer) {
  json::Value reactions = json::Value::array();
  for (const auto& reaction : m.reactions)
    reactions.push_back({{"emoji", reaction.emoji},
                         {"count", reaction.accounts.size()},
                         {"mine", std::find(reaction.accounts.begin(), reaction.accounts.end(), viewer) !=
                                      reaction.accounts.end()}});
  auto author = r.accounts.find(m.author);
  return {{"id", m.id},
          {"author", author == r.accounts.end() ? json::Value(nullptr) : json::parse(profile_json(author->second)).value()},
          {"body", m.body},
          {"reply_to", optional_text(m.reply_to)},
          {"created_at", m.created_at},
          {"edited", m.edited},
          {"deleted", m.deleted},
          {"reactions", std::move(reactions)}};
}

// ---- notices ----

void notify_list_changed(Records& r, const std::string& account_id) {
  r.account_notices.push_back({account_id, R"({"type":"communities"})"});
}

// Every member but `except` learns that the community (or one of its channels) changed.
void notify_members(Records& r, const Community& c, const std::optional<std::string>& channel_id,
                    const std::string& except = {}) {
  std::string frame =
      json::Value({{"type", "community"}, {"community_id", c.id}, {"channel_id", optional_text(channel_id)}}).dump();
  for (const auto& m : c.members)
    if (m.account_id != except) r.account_notices.push_back({m.account_id, frame});
}

// ---- lookups ----

// The community and the caller's permissions in it; an unknown community or a caller who is not
// a member is the reply to give.
struct Membership {
  Community* community = nullptr;
  std::int64_t permissions = 0;
};

std::variant<Membership, Reply> membership(Records& r, const std::string& id, const std::string& account_id) {
  auto it = r.communities.find(id);
  if (it == r.communities.end()) return community_unknown();
  if (!it->second.member(account_id)) return not_a_member();
  return Membership{&it->second, it->second.permissions_of(account_id)};
}

bool has(std::int64_t granted, std::int64_t wanted) { return (granted & wanted) == wanted; }

// A public channel, its community and the caller's permissions there.
struct ChannelAccess {
  Community* community = nullptr;
  CommunityChannel* channel = nullptr;
  std::int64_t permissions = 0;
};

std::variant<ChannelAccess, Reply> channel_access(Records& r, const std::string& channel_id,
                                                  const std::string& account_id) {
  for (auto& [id, c] : r.communities)
    for (auto& ch : c.channels)
      if (ch.id == channel_id && ch.kind == "text") {
        if (!c.member(account_id)) return not_a_member();
        auto bits = c.permissions_of(account_id);
        if (!has(bits, perm::view_channels)) return not_allowed();
        return ChannelAccess{&c, &ch, bits};
      }
  return channel_unknown();
}

ChannelMessage* find_message(CommunityChannel& ch, const std::string& id) {
  for (auto& m : ch.messages)
    if (m.id == id) return &m;
  return nullptr;
}

// Runs `f(membership)` on a member's community under the state's lock.
template <class F>
Reply with_membership(Context& ctx, F&& f) {
  return ctx.state.edit([&](Records& r) -> Reply {
    auto found = membership(r, ctx.params[0], ctx.session->account_id);
    if (auto* reply = std::get_if<Reply>(&found)) return *reply;
    return f(r, std::get<Membership>(found));
  });
}

template <class F>
Reply with_channel(Context& ctx, F&& f) {
  return ctx.state.edit([&](Records& r) -> Reply {
    auto found = channel_access(r, ctx.params[0], ctx.session->account_id);
    if (auto* reply = std::get_if<Reply>(&found)) return *reply;
    return f(r, std::get<ChannelAccess>(found));
  });
}

CommunityChannel* find_channel(Community& c, const std::string& id) {
  for (auto& ch : c.channels)
    if (ch.id == id) return &ch;
  return nullptr;
}

// ---- communities ----

void add_community_crud(Router& router) {
  router.add("GET", "/v1/communities", Access::bearer, [](Context& ctx) {
    auto list = ctx.state.edit([&](Records& r) {
      json::Value out = json::Value::array();
      for (const auto& [id, c] : r.communities)
        if (c.member(ctx.session->account_id)) out.push_back(summary_json(c, ctx.session->account_id));
      return out;
    });
    return Reply::json(list.dump());
  });

  // {name, description or null, is_public}
  router.add("POST", "/v1/communities", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto name = text_field(*body, "name");
    auto description = field_kind(*body, "description");
    auto is_public = body->find("is_public");
    if (!name || description == Field::bad || is_public == body->end() || !is_public->is_boolean())
      return invalid_request();
    if (!valid_name(*name)) return bad_name();
    return ctx.state.edit([&](Records& r) {
      Community c;
      c.id = new_uuid();
      c.name = *name;
      if (description == Field::text) c.description = text_field(*body, "description");
      c.is_public = is_public->get<bool>();
      c.owner = ctx.session->account_id;
      c.created_at = State::now();
      c.members.push_back({ctx.session->account_id, {}, c.created_at});
      c.roles.push_back({new_uuid(), "@everyone", std::nullopt, 0, kDefaultPermissions, true});
      const std::string id = c.id;
      auto& stored = r.communities[id] = std::move(c);
      notify_list_changed(r, ctx.session->account_id);
      return Reply::json(summary_json(stored, ctx.session->account_id).dump());
    });
  });

  router.add("GET", "/v1/communities/{}", Access::bearer, [](Context& ctx) {
    return with_membership(ctx, [&](Records&, Membership m) {
      return Reply::json(detail_json(*m.community, ctx.session->account_id).dump());
    });
  });

  // {name?, description?, is_public?, icon?}: absent is unchanged; null removes the
  // description or the icon.
  router.add("PATCH", "/v1/communities/{}", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto name = field_kind(*body, "name");
    auto description = field_kind(*body, "description");
    auto icon = field_kind(*body, "icon");
    auto is_public = body->find("is_public");
    bool public_ok = is_public == body->end() || is_public->is_null() || is_public->is_boolean();
    if (name == Field::bad || description == Field::bad || icon == Field::bad || !public_ok) return invalid_request();
    if (icon == Field::text && !Uuid::parse(*text_field(*body, "icon"))) return invalid_request();
    if (name == Field::text && !valid_name(*text_field(*body, "name"))) return bad_name();
    return with_membership(ctx, [&](Records& r, Membership m) {
      if (!has(m.permissions, perm::manage_community)) return not_allowed();
      Community& c = *m.community;
      if (name == Field::text) c.name = *text_field(*body, "name");
      if (description == Field::text) c.description = text_field(*body, "description");
      if (description == Field::null) c.description.reset();
      if (icon == Field::text) c.icon = Uuid::parse(*text_field(*body, "icon"))->to_string();
      if (icon == Field::null) c.icon.reset();
      if (is_public != body->end() && is_public->is_boolean()) c.is_public = is_public->get<bool>();
      notify_members(r, c, std::nullopt, ctx.session->account_id);
      return Reply::json(summary_json(c, ctx.session->account_id).dump());
    });
  });

  // The owner only; every member's list changes.
  router.add("DELETE", "/v1/communities/{}", Access::bearer, [](Context& ctx) {
    return with_membership(ctx, [&](Records& r, Membership m) {
      if (m.community->owner != ctx.session->account_id) return not_allowed();
      for (const auto& member : m.community->members) notify_list_changed(r, member.account_id);
      r.communities.erase(m.community->id);
      return Reply::no_content();
    });
  });
}

// ---- discovery and membership ----

// ASCII letters compared without case.
bool contains_folded(std::string_view text, std::string_view part) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [&](char a, char b) { return fold(a) == fold(b); }) != text.end();
}

void add_membership_routes(Router& router) {
  // The public communities whose name or description holds q (untrimmed); an empty q: all.
  router.add("GET", "/v1/explore", Access::bearer, [](Context& ctx) {
    std::string q = ctx.request.query_param("q").value_or("");
    auto list = ctx.state.edit([&](Records& r) {
      json::Value out = json::Value::array();
      for (const auto& [id, c] : r.communities) {
        if (!c.is_public) continue;
        if (q.empty() || contains_folded(c.name, q) || (c.description && contains_folded(*c.description, q)))
          out.push_back(preview_json(c, ctx.session->account_id));
      }
      return out;
    });
    return Reply::json(list.dump());
  });

  // Public communities only; joining again changes nothing.
  router.add("POST", "/v1/communities/{}/join", Access::bearer, [](Context& ctx) {
    return ctx.state.edit([&](Records& r) {
      auto it = r.communities.find(ctx.params[0]);
      if (it == r.communities.end()) return community_unknown();
      Community& c = it->second;
      const std::string& joiner = ctx.session->account_id;
      if (!c.member(joiner)) {
        if (!c.is_public) return Reply::error(403, "forbidden", "Cette communauté est privée.");
        c.members.push_back({joiner, {}, State::now()});
        notify_list_changed(r, joiner);
        notify_members(r, c, std::nullopt, joiner);
      }
      return Reply::json(summary_json(c, joiner).dump());
    });
  });

  // The owner cannot leave (the community would have none); the others leave it with its
  // conversations.
  router.add("POST", "/v1/communities/{}/leave", Access::bearer, [](Context& ctx) {
    return with_membership(ctx, [&](Records& r, Membership m) {
      Community& c = *m.community;
      const std::string& leaver = ctx.session->account_id;
      if (c.owner == leaver)
        return Reply::error(409, "conflict", "Le propriétaire ne peut pas quitter sa communauté.");
      std::erase_if(c.members, [&](const CommunityMember& member) { return member.account_id == leaver; });
      std::string notice = json::Value({{"type", "left"}, {"account_id", leaver}}).dump();
      for (auto& [id, conversation] : r.conversations) {
        if (conversation.community_id != c.id) continue;
        auto before = conversation.members.size();
        std::erase_if(conversation.members, [&](const ConversationMember& cm) { return cm.account_id == leaver; });
        if (conversation.members.size() == before) continue;
        for (const auto& cm : conversation.members)
          for (const auto& device : r.live_devices_of(cm.account_id))
            r.add_inbox_item(device, conversation.id, "system", to_bytes(notice));
      }
      notify_list_changed(r, leaver);
      notify_members(r, c, std::nullopt);
      return Reply::no_content();
    });
  });
}

// ---- channels ----

void add_channel_routes(Router& router) {
  // {name, topic or null} -> {channel_id, conversation_id: null}
  router.add("POST", "/v1/communities/{}/channels", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto name = text_field(*body, "name");
    auto topic = field_kind(*body, "topic");
    if (!name || topic == Field::bad) return invalid_request();
    if (!valid_name(*name)) return bad_name();
    return with_membership(ctx, [&](Records& r, Membership m) {
      if (!has(m.permissions, perm::manage_channels)) return not_allowed();
      CommunityChannel ch;
      ch.id = new_uuid();
      ch.name = *name;
      if (topic == Field::text) ch.topic = text_field(*body, "topic");
      ch.position = static_cast<std::int32_t>(m.community->channels.size());
      m.community->channels.push_back(ch);
      notify_members(r, *m.community, std::nullopt, ctx.session->account_id);
      return Reply::json(json::Value({{"channel_id", ch.id}, {"conversation_id", nullptr}}).dump());
    });
  });

  // {name?, topic?}: absent is unchanged, a null topic removes it.
  router.add("PATCH", "/v1/communities/{}/channels/{}", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto name = field_kind(*body, "name");
    auto topic = field_kind(*body, "topic");
    if (name == Field::bad || topic == Field::bad) return invalid_request();
    if (name == Field::text && !valid_name(*text_field(*body, "name"))) return bad_name();
    return with_membership(ctx, [&](Records& r, Membership m) {
      if (!has(m.permissions, perm::manage_channels)) return not_allowed();
      CommunityChannel* ch = find_channel(*m.community, ctx.params[1]);
      if (!ch) return channel_unknown();
      if (name == Field::text) ch->name = *text_field(*body, "name");
      if (topic == Field::text) ch->topic = text_field(*body, "topic");
      if (topic == Field::null) ch->topic.reset();
      notify_members(r, *m.community, std::nullopt, ctx.session->account_id);
      return Reply::no_content();
    });
  });

  router.add("DELETE", "/v1/communities/{}/channels/{}", Access::bearer, [](Context& ctx) {
    return with_membership(ctx, [&](Records& r, Membership m) {
      if (!has(m.permissions, perm::manage_channels)) return not_allowed();
      auto& channels = m.community->channels;
      auto it = std::find_if(channels.begin(), channels.end(),
                             [&](const CommunityChannel& ch) { return ch.id == ctx.params[1]; });
      if (it == channels.end()) return channel_unknown();
      channels.erase(it);
      notify_members(r, *m.community, std::nullopt, ctx.session->account_id);
      return Reply::no_content();
    });
  });
}

// ---- channel messages ----

void add_message_routes(Router& router) {
  // At most 50, oldest first: the latest ones, or with before=m those older than m.
  router.add("GET", "/v1/channels/{}/messages", Access::bearer, [](Context& ctx) {
    auto before = ctx.request.query_param("before");
    std::optional<std::string> bound;
    if (before) {
      auto id = Uuid::parse(*before);
      if (!id) return invalid_request();
      bound = id->to_string();
    }
    return with_channel(ctx, [&](Records& r, ChannelAccess a) {
      const auto& all = a.channel->messages;
      auto end = bound ? std::lower_bound(all.begin(), all.end(), *bound,
                                          [](const ChannelMessage& m, const std::string& id) { return m.id < id; })
                       : all.end();
      auto begin = end - std::min<std::ptrdiff_t>(end - all.begin(), static_cast<std::ptrdiff_t>(kMessagePage));
      json::Value out = json::Value::array();
      for (auto it = begin; it != end; ++it) out.push_back(message_json(r, *it, ctx.session->account_id));
      return Reply::json(out.dump());
    });
  });

  // {body, reply_to or null} -> {id}; needs send messages.
  router.add("POST", "/v1/channels/{}/messages", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto text = text_field(*body, "body");
    auto reply_kind = field_kind(*body, "reply_to");
    if (!text || reply_kind == Field::bad) return invalid_request();
    std::optional<std::string> reply_to;
    if (reply_kind == Field::text) {
      auto id = Uuid::parse(*text_field(*body, "reply_to"));
      if (!id) return invalid_request();
      reply_to = id->to_string();
    }
    if (text->empty() || text->size() > 4000) return Reply::error(400, "invalid_request", "Message vide ou trop long.");
    return with_channel(ctx, [&](Records& r, ChannelAccess a) {
      if (!has(a.permissions, perm::send_messages)) return not_allowed();
      if (reply_to && !find_message(*a.channel, *reply_to)) return message_unknown();
      ChannelMessage m;
      m.id = message_ids().next().to_string();
      m.author = ctx.session->account_id;
      m.body = *text;
      m.reply_to = reply_to;
      m.created_at = State::now();
      a.channel->messages.push_back(m);
      notify_members(r, *a.community, a.channel->id, ctx.session->account_id);
      return Reply::json(json::Value({{"id", m.id}}).dump());
    });
  });

  // {body}: the author only.
  router.add("PATCH", "/v1/channels/{}/messages/{}", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto text = text_field(*body, "body");
    if (!text) return invalid_request();
    if (text->empty() || text->size() > 4000) return Reply::error(400, "invalid_request", "Message vide ou trop long.");
    return with_channel(ctx, [&](Records& r, ChannelAccess a) {
      ChannelMessage* m = find_message(*a.channel, ctx.params[1]);
      if (!m || m->deleted) return message_unknown();
      if (m->author != ctx.session->account_id)
        return Reply::error(403, "forbidden", "Seul l'auteur peut modifier ce message.");
      m->body = *text;
      m->edited = true;
      notify_members(r, *a.community, a.channel->id, ctx.session->account_id);
      return Reply::no_content();
    });
  });

  // The author, or whoever may manage messages; the message stays as deleted, without text or
  // reactions.
  router.add("DELETE", "/v1/channels/{}/messages/{}", Access::bearer, [](Context& ctx) {
    return with_channel(ctx, [&](Records& r, ChannelAccess a) {
      ChannelMessage* m = find_message(*a.channel, ctx.params[1]);
      if (!m || m->deleted) return message_unknown();
      if (m->author != ctx.session->account_id && !has(a.permissions, perm::manage_messages))
        return Reply::error(403, "forbidden", "Vous ne pouvez pas supprimer ce message.");
      m->deleted = true;
      m->body.clear();
      m->reactions.clear();
      notify_members(r, *a.community, a.channel->id, ctx.session->account_id);
      return Reply::no_content();
    });
  });

  // The bearer's reaction, added (PUT) or withdrawn (DELETE); doing either twice changes nothing.
  auto react = [](bool add) {
    return [add](Context& ctx) {
      const std::string& emoji = ctx.params[2];
      if (emoji.empty()) return invalid_request();
      return with_channel(ctx, [&](Records& r, ChannelAccess a) {
        ChannelMessage* m = find_message(*a.channel, ctx.params[1]);
        if (!m || m->deleted) return message_unknown();
        const std::string& me = ctx.session->account_id;
        auto it = std::find_if(m->reactions.begin(), m->reactions.end(),
                               [&](const ChannelReaction& x) { return x.emoji == emoji; });
        bool changed = false;
        if (add) {
          if (it == m->reactions.end()) it = m->reactions.insert(m->reactions.end(), ChannelReaction{emoji, {}});
          if (std::find(it->accounts.begin(), it->accounts.end(), me) == it->accounts.end()) {
            it->accounts.push_back(me);
            changed = true;
          }
        } else if (it != m->reactions.end()) {
          changed = std::erase(it->accounts, me) > 0;
          if (it->accounts.empty()) m->reactions.erase(it);
        }
        if (changed) notify_members(r, *a.community, a.channel->id, me);
        return Reply::no_content();
      });
    };
  };
  router.add("PUT", "/v1/channels/{}/messages/{}/reactions/{}", Access::bearer, react(true));
  router.add("DELETE", "/v1/channels/{}/messages/{}/reactions/{}", Access::bearer, react(false));
}

}  // namespace

void add_community_routes(Router& router) {
  add_community_crud(router);
  add_membership_routes(router);
  add_channel_routes(router);
  add_message_routes(router);
}

}  // namespace quorvelle::testservice
