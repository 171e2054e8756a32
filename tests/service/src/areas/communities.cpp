// Communities and their public channels: the bearer's communities, creation (the creator as
// owner, a default role), change, deletion, the search of public communities, joining and
// leaving (leaving also drops the account from the community's conversations), channels, and
// the channels' messages with their reactions. Every change checks the permission bits; the
// accounts whose community list changed get {"type":"communities"} on their notice sockets, the
// members of a changed community {"type":"community", "community_id", "channel_id" (the channel
// of a message, reaction or pin, else null)}. Owners and moderators run a community here too: its
// options (read-only channels, slow mode and members' time-outs are enforced on posting), pins,
// invite codes, kicks, bans (a banned account joins neither directly nor by invite) and roles.
#include <algorithm>
#include <limits>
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
  // Built at the first call and shared by all channels. Posting takes ids from it while it holds
  // the state's lock, so ids are appended in the order they were drawn; the paging of messages by
  // binary search rests on that.
  static UuidV7Generator ids(system_clock(), system_random());
  return ids;
}

// Random ids for communities, channels and roles, which nothing sorts by id. Messages take theirs
// from message_ids instead, because their order matters.
std::string new_uuid() { return Uuid::v4(system_random()).to_string(); }

Reply community_unknown() { return Reply::error(404, "not_found", "Communauté introuvable."); }
Reply not_a_member() { return Reply::error(403, "forbidden", "Vous n'êtes pas membre de cette communauté."); }
Reply not_allowed() { return Reply::error(403, "forbidden", "Permission insuffisante."); }
Reply channel_unknown() { return Reply::error(404, "not_found", "Salon introuvable."); }
Reply message_unknown() { return Reply::error(404, "not_found", "Message introuvable."); }
Reply bad_name() { return Reply::error(400, "invalid_request", "Nom invalide."); }
Reply member_unknown() { return Reply::error(404, "not_found", "Membre introuvable."); }
Reply role_unknown() { return Reply::error(404, "not_found", "Rôle introuvable."); }
Reply invite_unknown() { return Reply::error(404, "not_found", "Invitation introuvable."); }
Reply banned() { return Reply::error(403, "banned", "Vous êtes banni de cette communauté."); }

// A ban list holds bare account ids and is separate from the members: a banned account is normally
// no longer a member, so the join routes must ask here as well.
bool is_banned(const Community& c, const std::string& account_id) {
  return std::find(c.bans.begin(), c.bans.end(), account_id) != c.bans.end();
}

// Writes an explicit null for a missing value, so that the key is present in the reply either way.
json::Value optional_text(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

// A name the service keeps: 1 to 100 characters, not only blanks.
bool valid_name(const std::string& name) {
  // size() counts bytes, not letters: 50 two-byte UTF-8 letters fill the limit and a 51st is
  // refused. Only the four ASCII blanks count as blank here.
  return !name.empty() && name.size() <= 100 && name.find_first_not_of(" \t\r\n") != std::string::npos;
}

// The optional text member: absent (unchanged), null or a text; none when it is something else.
enum class Field { absent, null, text, number, bad };
// Only tells the kinds apart; the text itself is read with text_field afterwards. Field::text
// means the member is a string, so callers may then dereference text_field without testing it.
// Field::number is never given here, only by number_field.
Field field_kind(const json::Value& body, std::string_view key) {
  auto it = body.find(key);
  if (it == body.end()) return Field::absent;
  if (it->is_null()) return Field::null;
  return it->is_string() ? Field::text : Field::bad;
}

// An integer member: absent, null, or a whole number from `lo` to `hi` (Field::number).
struct Number {
  // A default Number stands for an absent member, which is what number_field returns as {}. The
  // value has a meaning only when kind is Field::number.
  Field kind = Field::absent;
  std::int64_t value = 0;
};
// Both bounds are inclusive and hi must not be negative, since it is cast to unsigned below.
// Numbers written as floating point are bad, even when they are whole.
Number number_field(const json::Value& body, std::string_view key, std::int64_t lo, std::int64_t hi) {
  auto it = body.find(key);
  if (it == body.end()) return {};
  if (it->is_null()) return {Field::null};
  if (!it->is_number_integer()) return {Field::bad};
  // Tested before the signed read: a number above the signed range, such as 18446744073709551615,
  // would turn into -1 there and could pass a range that allows negatives, like the position in
  // read_role.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(hi)) return {Field::bad};
  auto v = it->get<std::int64_t>();
  if (v < lo || v > hi) return {Field::bad};
  return {Field::number, v};
}

// The view depends on the viewer: my_permissions and is_owner are worked out for that account, so
// one viewer's summary must not be reused for another.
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
  // Starts from the summary and adds to it, so a member added to summary_json also shows up here.
  // Categories, slow mode and read-only flags are not part of this reply; options_json gives them.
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

// For accounts that may not belong to the community, in the search and behind an invite code. It
// therefore gives already_member in place of permissions, and no channels or roles.
json::Value preview_json(const Community& c, const std::string& viewer) {
  return {{"community_id", c.id},
          {"name", c.name},
          {"description", optional_text(c.description)},
          {"icon", optional_text(c.icon)},
          {"member_count", c.members.size()},
          {"already_member", c.member(viewer) != nullptr}};
}

// The reactions are counted per emoji from the accounts that gave them, and "mine" is the viewer's
// own share, so this too is built anew for each reader. A deleted message is still rendered, with
// the empty body and reactions its deletion left.
json::Value message_json(const Records& r, const ChannelMessage& m, const std::string& viewer) {
  json::Value reactions = json::Value::array();
  for (const auto& reaction : m.reactions)
    reactions.push_back({{"emoji", reaction.emoji},
                         {"count", reaction.accounts.size()},
                         {"mine", std::find(reaction.accounts.begin(), reaction.accounts.end(), viewer) !=
                                      reaction.accounts.end()}});
  // A message keeps only its author's account id, so a changed profile shows on old messages too.
  // An author without an account record gives null. profile_json returns text, which is parsed
  // again to nest it as an object and not as a string.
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
  // Only queues the notice in the records, so it has to be called inside a state edit. It goes to
  // one account, the one whose own list gained, lost or dropped a community.
  r.account_notices.push_back({account_id, R"({"type":"communities"})"});
}

// Every member but `except` learns that the community (or one of its channels) changed.
void notify_members(Records& r, const Community& c, const std::optional<std::string>& channel_id,
                    const std::string& except = {}) {
  // The frame is the same for all receivers and is built once. The member list is read at the time
  // of the call: who was removed before it gets nothing, who was added before it is told too
  // unless named in `except`. Handlers pass the caller there when the reply already tells it of
  // the change.
  std::string frame =
      json::Value({{"type", "community"}, {"community_id", c.id}, {"channel_id", optional_text(channel_id)}}).dump();
  for (const auto& m : c.members)
    if (m.account_id != except) r.account_notices.push_back({m.account_id, frame});
}

// ---- lookups ----

// The community and the caller's permissions in it; an unknown community or a caller who is not
// a member is the reply to give.
struct Membership {
  // Points into the records, so it holds only within the edit that found it and only until that
  // community is erased. Handlers must not keep it after their callback returns.
  Community* community = nullptr;
  std::int64_t permissions = 0;
};

// The unknown community is answered first with 404, then the stranger with 403. A Membership is
// therefore proof that the account is a member, but its permissions still have to be checked by
// the handler.
std::variant<Membership, Reply> membership(Records& r, const std::string& id, const std::string& account_id) {
  auto it = r.communities.find(id);
  if (it == r.communities.end()) return community_unknown();
  if (!it->second.member(account_id)) return not_a_member();
  return Membership{&it->second, it->second.permissions_of(account_id)};
}

// All wanted bits must be granted, not just one of them: granted 5 and wanted 3 give 5 & 3 = 1,
// which is not 3, so the answer is no. A wanted value of 0 is granted to everybody, which lets
// roles without permissions be handed out freely.
bool has(std::int64_t granted, std::int64_t wanted) { return (granted & wanted) == wanted; }

// A public channel, its community and the caller's permissions there.
struct ChannelAccess {
  // Like Membership, valid only inside the edit. Adding or erasing a channel of the community may
  // move the vector's elements and leave `channel` dangling.
  Community* community = nullptr;
  CommunityChannel* channel = nullptr;
  std::int64_t permissions = 0;
};

std::variant<ChannelAccess, Reply> channel_access(Records& r, const std::string& channel_id,
                                                  const std::string& account_id) {
  // Channel routes carry no community id, so every community is searched. A channel whose kind is
  // not "text" is passed over and ends as unknown. Membership is tested before the view
  // permission, so a stranger is told that it is not a member and not that it lacks a right.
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

// Compares the id as written. Messages keep canonical ids, so another spelling of the same UUID
// matches only if the caller normalises it first. Deleted messages are found as well; handlers
// that must not touch them test `deleted` themselves.
ChannelMessage* find_message(CommunityChannel& ch, const std::string& id) {
  for (auto& m : ch.messages)
    if (m.id == id) return &m;
  return nullptr;
}

// Runs `f(membership)` on a member's community under the state's lock.
template <class F>
Reply with_membership(Context& ctx, F&& f) {
  // Lookup, permission check and change happen in one edit, so the membership cannot be withdrawn
  // between the check and the change. The route's first parameter must be the community id. Bodies
  // are parsed before this call, which keeps malformed requests out of the edit.
  return ctx.state.edit([&](Records& r) -> Reply {
    auto found = membership(r, ctx.params[0], ctx.session->account_id);
    if (auto* reply = std::get_if<Reply>(&found)) return *reply;
    return f(r, std::get<Membership>(found));
  });
}

// The same frame for routes whose first parameter is a channel id. `f` starts with membership and
// the view permission already established; any further right, such as sending or managing
// messages, is for `f` to check.
template <class F>
Reply with_channel(Context& ctx, F&& f) {
  return ctx.state.edit([&](Records& r) -> Reply {
    auto found = channel_access(r, ctx.params[0], ctx.session->account_id);
    if (auto* reply = std::get_if<Reply>(&found)) return *reply;
    return f(r, std::get<ChannelAccess>(found));
  });
}

// Finds a channel of any kind, unlike channel_access, but only within the given community, so that
// a right held in one community cannot reach a channel of another.
CommunityChannel* find_channel(Community& c, const std::string& id) {
  for (auto& ch : c.channels)
    if (ch.id == id) return &ch;
  return nullptr;
}

// ---- communities ----

void add_community_crud(Router& router) {
  router.add("GET", "/v1/communities", Access::bearer, [](Context& ctx) {
    // The JSON is built inside the edit, while the records cannot change, and turned into text
    // only afterwards.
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
    // Creation needs is_public as a real boolean, where the later PATCH also takes null or
    // nothing. Wrong types are answered before the name's content is judged, so bad_name speaks
    // only of a name that is a text.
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
      // The creator is stored as an ordinary member as well as in `owner`. The lookups, the member
      // count and the notices go by the member list, so an owner missing from it would be locked
      // out of its own community.
      c.members.push_back({ctx.session->account_id, {}, c.created_at});
      // The default role comes first, at position 0, and is marked as default. That mark is what
      // keeps it from being deleted or assigned by hand.
      c.roles.push_back({new_uuid(), "@everyone", std::nullopt, 0, kDefaultPermissions, true});
      const std::string id = c.id;
      // `c` is emptied by the move, so everything after this line reads the stored community.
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
    // The icon is given as a UUID text and is checked for its form only; nothing here looks up
    // whether something is stored under it.
    if (icon == Field::text && !Uuid::parse(*text_field(*body, "icon"))) return invalid_request();
    if (name == Field::text && !valid_name(*text_field(*body, "name"))) return bad_name();
    return with_membership(ctx, [&](Records& r, Membership m) {
      // All parsing is done by now and this is the last refusal, so a request is applied as a
      // whole or not at all.
      if (!has(m.permissions, perm::manage_community)) return not_allowed();
      Community& c = *m.community;
      // Only a text changes the name. A null one passes the checks and leaves the name as it is,
      // because a community cannot be without one, whereas null clears the description and the
      // icon.
      if (name == Field::text) c.name = *text_field(*body, "name");
      if (description == Field::text) c.description = text_field(*body, "description");
      if (description == Field::null) c.description.reset();
      // Stored in canonical form whatever spelling was sent. The optional can be dereferenced
      // because the same text was parsed successfully before the edit.
      if (icon == Field::text) c.icon = Uuid::parse(*text_field(*body, "icon"))->to_string();
      if (icon == Field::null) c.icon.reset();
      if (is_public != body->end() && is_public->is_boolean()) c.is_public = is_public->get<bool>();
      // The caller is left out: the reply carries the new summary.
      notify_members(r, c, std::nullopt, ctx.session->account_id);
      return Reply::json(summary_json(c, ctx.session->account_id).dump());
    });
  });

  // The owner only; every member's list changes.
  router.add("DELETE", "/v1/communities/{}", Access::bearer, [](Context& ctx) {
    return with_membership(ctx, [&](Records& r, Membership m) {
      // Ownership is compared directly and no permission bit stands in for it, so even a member
      // holding every permission cannot delete the community.
      if (m.community->owner != ctx.session->account_id) return not_allowed();
      // The notices must be queued before the erase, since the member list goes away with the
      // community. The owner is in that list and is told too.
      for (const auto& member : m.community->members) notify_list_changed(r, member.account_id);
      r.communities.erase(m.community->id);
      return Reply::no_content();
    });
  });
}

// ---- discovery and membership ----

// ASCII letters compared without case.
bool contains_folded(std::string_view text, std::string_view part) {
  // Folds A to Z only, so "CAFE" finds "cafe" but an accented capital does not match its small
  // form. An empty part is not found in an empty text, because std::search then returns the end;
  // the caller treats an empty query on its own.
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
        // Private communities are left out even for their own members; those see them in their own
        // list.
        if (!c.is_public) continue;
        // The text is matched as a plain substring, so blanks around the query count. An absent
        // description is skipped and does not match.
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
      // Membership is tested first, so a member of a private community gets its summary and not a
      // refusal. The privacy test comes before the ban test, so a banned account learns of its ban
      // here only when the community is public.
      if (!c.member(joiner)) {
        if (!c.is_public) return Reply::error(403, "forbidden", "Cette communauté est privée.");
        if (is_banned(c, joiner)) return banned();
        c.members.push_back({joiner, {}, State::now()});
        notify_list_changed(r, joiner);
        // The joiner is already in the list by now and is left out, as it got its own notice just
        // above.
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
      // Checked before anything is changed, so a refused owner keeps its place in the
      // conversations too.
      if (c.owner == leaver)
        return Reply::error(409, "conflict", "Le propriétaire ne peut pas quitter sa communauté.");
      // The leaver is removed from the community first and then from its conversations. `leaver`
      // refers to the session and not to a list element, so it stays valid through these erasures.
      std::erase_if(c.members, [&](const CommunityMember& member) { return member.account_id == leaver; });
      std::string notice = json::Value({{"type", "left"}, {"account_id", leaver}}).dump();
      for (auto& [id, conversation] : r.conversations) {
        if (conversation.community_id != c.id) continue;
        auto before = conversation.members.size();
        // Removed before the devices are gone through, so the "left" item reaches the devices of
        // the remaining members and none of the leaver's.
        std::erase_if(conversation.members, [&](const ConversationMember& cm) { return cm.account_id == leaver; });
        // An unchanged size means the leaver was not in this conversation, and its members then
        // get no item.
        if (conversation.members.size() == before) continue;
        for (const auto& cm : conversation.members)
          for (const auto& device : r.live_devices_of(cm.account_id))
            r.add_inbox_item(device, conversation.id, "system", to_bytes(notice));
      }
      notify_list_changed(r, leaver);
      // Nobody has to be left out: the leaver is no longer in the member list and learns of it
      // from the notice above.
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
      // The number of channels before this one is added, so the line must stay above the
      // push_back. The first channel gets 0, the second 1.
      ch.position = static_cast<std::int32_t>(m.community->channels.size());
      // Stored as a copy, because the id is still needed for the reply. The kind keeps the
      // struct's default, as nothing in the request sets it.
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
      // The permission is checked before the channel is looked up, so a member without the right
      // gets 403 whether or not the channel exists.
      CommunityChannel* ch = find_channel(*m.community, ctx.params[1]);
      if (!ch) return channel_unknown();
      // A null name changes nothing, while a null topic removes the topic.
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
      // Messages, pins and slow mode times live inside the channel and go with it. No pointer to
      // another channel of this community may be used after this, as the later ones move up.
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
      // Brought to canonical form, because the search below compares ids as texts.
      bound = id->to_string();
    }
    return with_channel(ctx, [&](Records& r, ChannelAccess a) {
      const auto& all = a.channel->messages;
      // Needs the messages sorted by id, which holds because they are only appended and their ids
      // grow. Deleted messages stay in place, so a bound that names one still works. The bound
      // itself is not part of the page, and an id that names no message simply marks the place
      // where it would stand.
      auto end = bound ? std::lower_bound(all.begin(), all.end(), *bound,
                                          [](const ChannelMessage& m, const std::string& id) { return m.id < id; })
                       : all.end();
      // Steps back at most 50 from the end without passing the start. With 120 messages and no
      // bound, the page is indexes 70 to 119; with a bound at index 30 there are only 30 older
      // ones, so it is 0 to 29.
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
    // The limit is in bytes, as size() counts them. The text is not checked for blanks, unlike a
    // name.
    if (text->empty() || text->size() > 4000) return Reply::error(400, "invalid_request", "Message vide ou trop long.");
    return with_channel(ctx, [&](Records& r, ChannelAccess a) {
      if (!has(a.permissions, perm::send_messages)) return not_allowed();
      const std::string& me = ctx.session->account_id;
      const std::int64_t now = State::now();
      // Moderators pass read-only channels and slow mode; nobody passes a running time-out.
      const bool moderator = has(a.permissions, perm::manage_messages);
      // Never null here: channel_access has already refused anyone who is not a member.
      const CommunityMember* member = a.community->member(me);
      // The time-out is over as soon as the clock reaches muted_until, so nothing has to clear the
      // field. It is tested ahead of the channel's own rules, as it holds for moderators too.
      if (member->muted_until && *member->muted_until > now)
        return Reply::error(403, "timed_out", "Vous ne pouvez pas écrire pendant votre exclusion temporaire.");
      if (a.channel->read_only && !moderator) return Reply::error(403, "read_only", "Ce salon est en lecture seule.");
      auto last = a.channel->last_post.find(me);
      // With slow_mode 30 and a last post at 1000, a post at 1029 is refused and one at 1030 is
      // taken. An account that has not posted in this channel has no entry and does not wait.
      if (!moderator && a.channel->slow_mode > 0 && last != a.channel->last_post.end() &&
          now < last->second + a.channel->slow_mode)
        return Reply::error(429, "slow_mode", "Mode lent : patientez avant d'écrire à nouveau.");
      // The answered message must be in the same channel. A deleted one still counts, since it
      // stays in the list.
      if (reply_to && !find_message(*a.channel, *reply_to)) return message_unknown();
      // Written only after every refusal, so a rejected attempt does not prolong the wait.
      // Moderators are recorded too, and the time counts for them if they later lose that right.
      a.channel->last_post[me] = now;
      ChannelMessage m;
      m.id = message_ids().next().to_string();
      m.author = ctx.session->account_id;
      m.body = *text;
      m.reply_to = reply_to;
      m.created_at = State::now();
      // Always appended at the end, within the same edit that drew the id. Inserting anywhere else
      // would break the sorted order that the paging needs.
      a.channel->messages.push_back(m);
      // Carries the channel id, so that the receivers know which channel's messages to read again.
      // The author has the new id from the reply.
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
      // A deleted message is answered like an unknown one, so an edit cannot give it a text again.
      if (!m || m->deleted) return message_unknown();
      // The manage messages permission does not help here: a moderator may delete someone's
      // message but not rewrite it.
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
      // The entry is kept so that replies to it and page bounds that name it still resolve. Only
      // the content goes.
      m->deleted = true;
      m->body.clear();
      m->reactions.clear();
      // Keeps the rule that pins name live messages only; the pin routes uphold the other half by
      // refusing deleted ones.
      std::erase(a.channel->pins, m->id);
      notify_members(r, *a.community, a.channel->id, ctx.session->account_id);
      return Reply::no_content();
    });
  });

  // The bearer's reaction, added (PUT) or withdrawn (DELETE); doing either twice changes nothing.
  auto react = [](bool add) {
    // The outer call fixes the direction and returns the handler, so both routes share the same
    // checks. `add` is captured by value because the handler outlives the call that made it.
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
          // The insert may move the whole vector, so the iterator is taken from its result. The
          // new entry has no account yet, but the next step then adds one, so no empty reaction is
          // left behind.
          if (it == m->reactions.end()) it = m->reactions.insert(m->reactions.end(), ChannelReaction{emoji, {}});
          // Each account counts once per emoji; the length of this list is the count that
          // message_json gives.
          if (std::find(it->accounts.begin(), it->accounts.end(), me) == it->accounts.end()) {
            it->accounts.push_back(me);
            changed = true;
          }
        } else if (it != m->reactions.end()) {
          changed = std::erase(it->accounts, me) > 0;
          // The last withdrawal removes the emoji itself, otherwise the message would list it with
          // a count of 0. The iterator is dead after this and is not used again.
          if (it->accounts.empty()) m->reactions.erase(it);
        }
        // A repeated request is answered with success but sends no notice.
        if (changed) notify_members(r, *a.community, a.channel->id, me);
        return Reply::no_content();
      });
    };
  };
  router.add("PUT", "/v1/channels/{}/messages/{}/reactions/{}", Access::bearer, react(true));
  router.add("DELETE", "/v1/channels/{}/messages/{}/reactions/{}", Access::bearer, react(false));
}

// ---- options ----

json::Value options_json(const Community& c) {
  // Lists the options of every channel and member whoever asks. A time-out is given as stored,
  // even when it has already run out, so a reader has to compare it with the clock.
  json::Value channels = json::Value::array();
  for (const auto& ch : c.channels)
    channels.push_back({{"id", ch.id},
                        {"category", optional_text(ch.category)},
                        {"slow_mode", ch.slow_mode},
                        {"read_only", ch.read_only}});
  json::Value members = json::Value::array();
  for (const auto& m : c.members)
    members.push_back({{"account_id", m.account_id},
                       {"nickname", optional_text(m.nickname)},
                       {"muted_until", m.muted_until ? json::Value(*m.muted_until) : json::Value(nullptr)}});
  return {{"rules", optional_text(c.rules)},
          {"welcome", optional_text(c.welcome)},
          {"color", optional_text(c.color)},
          {"channels", std::move(channels)},
          {"members", std::move(members)}};
}

// "#rrggbb", or "" for the default colour.
bool valid_color(const std::string& color) {
  if (color.empty()) return true;
  // Seven bytes in all: "#1a2B3c" passes, the short form "#abc" does not. Letters are taken in
  // either case and kept as sent.
  if (color.size() != 7 || color[0] != '#') return false;
  return std::all_of(color.begin() + 1, color.end(), [](char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
  });
}

// Six hours, in seconds (6 * 3600).
constexpr std::int64_t kMaxSlowMode = 21'600;
// In bytes, for each of the texts on its own.
constexpr std::size_t kMaxOptionText = 4000;
constexpr std::size_t kMaxNickname = 32;

void add_option_routes(Router& router) {
  router.add("GET", "/v1/communities/{}/options", Access::bearer, [](Context& ctx) {
    return with_membership(ctx, [&](Records&, Membership m) { return Reply::json(options_json(*m.community).dump()); });
  });

  // {rules?, welcome?, color?}: absent or null is unchanged; "" clears a text.
  router.add("PATCH", "/v1/communities/{}/options", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    // The order has to match `fields` in the edit below, since the two arrays are read with the
    // same index. A new option needs an entry in both and a higher loop bound.
    const char* keys[] = {"rules", "welcome", "color"};
    for (const char* key : keys) {
      auto kind = field_kind(*body, key);
      if (kind == Field::bad) return invalid_request();
      // The dereference holds because the kind is text at this point.
      if (kind == Field::text && text_field(*body, key)->size() > kMaxOptionText) return invalid_request();
    }
    if (auto color = text_field(*body, "color"); color && !valid_color(*color))
      return Reply::error(400, "invalid_request", "Couleur invalide.");
    return with_membership(ctx, [&](Records& r, Membership m) {
      if (!has(m.permissions, perm::manage_community)) return not_allowed();
      Community& c = *m.community;
      std::optional<std::string>* fields[] = {&c.rules, &c.welcome, &c.color};
      for (std::size_t i = 0; i < 3; ++i) {
        // Absent and null both read as none here, which is why null leaves a text alone; clearing
        // takes an empty one.
        auto text = text_field(*body, keys[i]);
        if (!text) continue;
        if (text->empty()) fields[i]->reset();
        else *fields[i] = *text;
      }
      notify_members(r, c, std::nullopt, ctx.session->account_id);
      return Reply::no_content();
    });
  });

  // {category?, slow_mode? (0 to 21600 s), read_only?}: absent is unchanged; a null or empty
  // category removes it.
  router.add("PATCH", "/v1/communities/{}/channels/{}/options", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto category = field_kind(*body, "category");
    auto slow = number_field(*body, "slow_mode", 0, kMaxSlowMode);
    auto read_only = body->find("read_only");
    bool read_only_ok = read_only == body->end() || read_only->is_null() || read_only->is_boolean();
    if (category == Field::bad || slow.kind == Field::bad || !read_only_ok) return invalid_request();
    // Only the length is checked, not valid_name, because an empty category is a legal request
    // here: it removes the category.
    if (category == Field::text && text_field(*body, "category")->size() > 100) return bad_name();
    return with_membership(ctx, [&](Records& r, Membership m) {
      if (!has(m.permissions, perm::manage_channels)) return not_allowed();
      CommunityChannel* ch = find_channel(*m.community, ctx.params[1]);
      if (!ch) return channel_unknown();
      // From here on nothing is refused any more, so the three options change together. The kinds
      // still tell null, which clears, from absent, which changes nothing.
      if (category == Field::null) ch->category.reset();
      if (category == Field::text) {
        auto text = *text_field(*body, "category");
        if (text.empty()) ch->category.reset();
        else ch->category = text;
      }
      // The range check above keeps the value at 21600 or below, so the narrowing loses nothing. A
      // null slow_mode leaves the setting as it is; 0 switches it off.
      if (slow.kind == Field::number) ch->slow_mode = static_cast<std::int32_t>(slow.value);
      if (read_only != body->end() && read_only->is_boolean()) ch->read_only = read_only->get<bool>();
      // The channel options are part of the community's options, which members read with the
      // community: the notice names no channel, so that they read them again.
      notify_members(r, *m.community, std::nullopt, ctx.session->account_id);
      return Reply::no_content();
    });
  });

  // {nickname?, timeout_secs?}: a nickname (at most 32 bytes, "" or null removes it) is the
  // member's own to set, or a manager's of the community; a time-out (muted_until = now +
  // timeout_secs, 0 lifts it) needs kick members and never reaches the owner.
  router.add("PATCH", "/v1/communities/{}/members/{}/options", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto nickname = field_kind(*body, "nickname");
    // At most 28 days, or 2419200 seconds. The result is stored as a point in time and not as a
    // length.
    auto timeout = number_field(*body, "timeout_secs", 0, 28LL * 86'400);
    if (nickname == Field::bad || timeout.kind == Field::bad) return invalid_request();
    if (nickname == Field::text && text_field(*body, "nickname")->size() > kMaxNickname) return bad_name();
    return with_membership(ctx, [&](Records& r, Membership m) {
      Community& c = *m.community;
      const std::string& target = ctx.params[1];
      auto it = std::find_if(c.members.begin(), c.members.end(),
                             [&](const CommunityMember& x) { return x.account_id == target; });
      if (it == c.members.end()) return member_unknown();
      const bool self = target == ctx.session->account_id;
      // A null nickname is a request to remove it and needs the same right as setting one, hence
      // the test against absent and not against text.
      if (nickname != Field::absent && !self && !has(m.permissions, perm::manage_community)) return not_allowed();
      // Applies to one's own time-out too: a member without kick members cannot lift it. Both
      // permission tests come before the first write, so a request with an allowed nickname and a
      // forbidden time-out changes neither.
      if (timeout.kind == Field::number) {
        if (!has(m.permissions, perm::kick_members)) return not_allowed();
        if (target == c.owner) return not_allowed();
      }
      if (nickname == Field::null) it->nickname.reset();
      if (nickname == Field::text) {
        auto text = *text_field(*body, "nickname");
        if (text.empty()) it->nickname.reset();
        else it->nickname = text;
      }
      if (timeout.kind == Field::number) {
        // A time-out replaces a running one and is not added to it: 60 sent at 1000 gives 1060
        // whatever stood there before, and posting is refused until then.
        if (timeout.value == 0) it->muted_until.reset();
        else it->muted_until = State::now() + timeout.value;
      }
      notify_members(r, c, std::nullopt, ctx.session->account_id);
      return Reply::no_content();
    });
  });
}

// ---- pins ----

void add_pin_routes(Router& router) {
  router.add("GET", "/v1/channels/{}/pins", Access::bearer, [](Context& ctx) {
    return with_channel(ctx, [&](Records&, ChannelAccess a) {
      // Ids only, in the order they were pinned. Reading them takes no more than the view
      // permission that with_channel checks.
      json::Value out = json::Value::array();
      for (const auto& id : a.channel->pins) out.push_back(id);
      return Reply::json(out.dump());
    });
  });

  // Pinning twice or unpinning what is not pinned changes nothing; both need manage messages.
  auto pin = [](bool on) {
    return [on](Context& ctx) {
      return with_channel(ctx, [&](Records& r, ChannelAccess a) {
        if (!has(a.permissions, perm::manage_messages)) return not_allowed();
        // Parsed first, so that any spelling of the UUID that parses finds the message, whose id
        // is stored in canonical form. A text that is no UUID ends as an unknown message.
        auto id = Uuid::parse(ctx.params[1]);
        ChannelMessage* m = id ? find_message(*a.channel, id->to_string()) : nullptr;
        if (!m || m->deleted) return message_unknown();
        auto& pins = a.channel->pins;
        bool pinned = std::find(pins.begin(), pins.end(), m->id) != pins.end();
        // One test covers both repeats: pinning what is pinned and unpinning what is not. It
        // returns before the notice, and it keeps the list free of duplicates.
        if (on == pinned) return Reply::no_content();
        if (on) pins.push_back(m->id);
        else std::erase(pins, m->id);
        notify_members(r, *a.community, a.channel->id, ctx.session->account_id);
        return Reply::no_content();
      });
    };
  };
  router.add("PUT", "/v1/channels/{}/pins/{}", Access::bearer, pin(true));
  router.add("DELETE", "/v1/channels/{}/pins/{}", Access::bearer, pin(false));
}

// ---- invites ----

constexpr std::size_t kInviteLength = 10;

// 10 letters and digits, drawn without bias.
std::string new_invite_code() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string code;
  // Usually one draw of 16 bytes is enough; the loop draws again when too many of them were thrown
  // away to fill the code.
  while (code.size() < kInviteLength)
    for (auto b : system_random().bytes(16))
      if (b < 248 && code.size() < kInviteLength) code.push_back(kAlphabet[b % kAlphabet.size()]);
  return code;
}

// Gives the uses so far next to the limit; a null limit or expiry means that there is none.
json::Value invite_json(const CommunityInvite& i) {
  return {{"code", i.code},
          {"uses", i.uses},
          {"max_uses", i.max_uses ? json::Value(*i.max_uses) : json::Value(nullptr)},
          {"expires_at", i.expires_at ? json::Value(*i.expires_at) : json::Value(nullptr)}};
}

bool invite_spent(const CommunityInvite& i, std::int64_t now) {
  // Either limit is enough to end an invite. With max_uses 1, the first join raises uses to 1 and
  // the next sees 1 >= 1. The expiry second itself already counts as over, so an expires_in of 0
  // gives an invite that is spent from the start.
  return (i.expires_at && now >= *i.expires_at) || (i.max_uses && i.uses >= *i.max_uses);
}

// The invite of a code, exactly as written, and its community.
std::pair<Community*, CommunityInvite*> find_invite(Records& r, const std::string& code) {
  // The code alone has to lead to the community, so all of them are searched. Both pointers are
  // set or both are null, and they hold only until the invites or communities change.
  for (auto& [id, c] : r.communities)
    for (auto& i : c.invites)
      if (i.code == code) return {&c, &i};
  return {nullptr, nullptr};
}

void add_invite_routes(Router& router) {
  // {max_uses or null (at least 1), expires_in or null (seconds, 0 or more)}
  router.add("POST", "/v1/communities/{}/invites", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto max_uses = number_field(*body, "max_uses", 1, std::numeric_limits<std::int32_t>::max());
    // At most 366 days, or 31622400 seconds.
    auto expires_in = number_field(*body, "expires_in", 0, 366LL * 86'400);
    if (max_uses.kind == Field::bad || expires_in.kind == Field::bad) return invalid_request();
    return with_membership(ctx, [&](Records& r, Membership m) {
      if (!has(m.permissions, perm::create_invites)) return not_allowed();
      CommunityInvite invite;
      // Drawn again while any community already uses the code. Joining looks a code up without
      // naming a community, so a duplicate would lead to whichever community came first.
      do invite.code = new_invite_code();
      while (find_invite(r, invite.code).second);
      if (max_uses.kind == Field::number) invite.max_uses = static_cast<std::int32_t>(max_uses.value);
      if (expires_in.kind == Field::number) invite.expires_at = State::now() + expires_in.value;
      // Stored as a copy, since the reply is built from the local one. No member is notified:
      // invites are read on request.
      m.community->invites.push_back(invite);
      return Reply::json(invite_json(invite).dump());
    });
  });

  router.add("GET", "/v1/communities/{}/invites", Access::bearer, [](Context& ctx) {
    return with_membership(ctx, [&](Records&, Membership m) {
      if (!has(m.permissions, perm::create_invites)) return not_allowed();
      json::Value out = json::Value::array();
      for (const auto& i : m.community->invites) out.push_back(invite_json(i));
      return Reply::json(out.dump());
    });
  });

  router.add("DELETE", "/v1/communities/{}/invites/{}", Access::bearer, [](Context& ctx) {
    return with_membership(ctx, [&](Records&, Membership m) {
      if (!has(m.permissions, perm::create_invites)) return not_allowed();
      // Limited to this community's invites, so a code of another one is unknown here. Codes are
      // unique, so the count is 0 or 1.
      auto n = std::erase_if(m.community->invites, [&](const CommunityInvite& i) { return i.code == ctx.params[1]; });
      return n ? Reply::no_content() : invite_unknown();
    });
  });

  // Any signed-in account; a spent code shows nothing.
  router.add("GET", "/v1/invites/{}", Access::bearer, [](Context& ctx) {
    return ctx.state.edit([&](Records& r) {
      auto [c, invite] = find_invite(r, ctx.params[0]);
      // A spent code gets the same answer as one that does not exist. Testing `invite` is enough
      // for `c` too, since both are null together.
      if (!invite || invite_spent(*invite, State::now())) return invite_unknown();
      return Reply::json(preview_json(*c, ctx.session->account_id).dump());
    });
  });

  // A member already in is answered without using the code; a banned account is refused.
  router.add("POST", "/v1/invites/{}/join", Access::bearer, [](Context& ctx) {
    return ctx.state.edit([&](Records& r) {
      auto [c, invite] = find_invite(r, ctx.params[0]);
      if (!invite) return invite_unknown();
      const std::string& joiner = ctx.session->account_id;
      // Comes before the test for a spent invite, so a member can open an old link again and still
      // get the community.
      if (c->member(joiner)) return Reply::json(summary_json(*c, joiner).dump());
      if (invite_spent(*invite, State::now()))
        return Reply::error(410, "invite_expired", "Cette invitation a expiré ou a été épuisée.");
      // The invite stands in for the community being public: is_public is not asked here, so this
      // is the way into a private community. A ban still holds.
      if (is_banned(*c, joiner)) return banned();
      // Counted only once every refusal is past, in the same edit as the new member, so two joins
      // cannot share the last use.
      ++invite->uses;
      c->members.push_back({joiner, {}, State::now()});
      notify_list_changed(r, joiner);
      notify_members(r, *c, std::nullopt, joiner);
      return Reply::json(summary_json(*c, joiner).dump());
    });
  });
}

// ---- members, kicks and bans ----

// Drops a member (not the owner) with its private-channel memberships kept as they are: the
// owner's devices remove it from those groups as after a leave. Gives whether it was a member.
bool remove_member(Records& r, Community& c, const std::string& account_id) {
  // `account_id` must not refer into the member list, as the erasure moves its elements and the
  // name is used again below. The callers make sure that it is not the owner.
  auto n = std::erase_if(c.members, [&](const CommunityMember& m) { return m.account_id == account_id; });
  if (n == 0) return false;
  notify_list_changed(r, account_id);
  // Sent after the erasure: the removed account only learns that its list changed, and everyone
  // left, the caller included, is told of the community.
  notify_members(r, c, std::nullopt);
  return true;
}

void add_member_routes(Router& router) {
  router.add("GET", "/v1/communities/{}/members", Access::bearer, [](Context& ctx) {
    return with_membership(ctx, [&](Records& r, Membership m) {
      json::Value out = json::Value::array();
      for (const auto& member : m.community->members) {
        auto account = r.accounts.find(member.account_id);
        // A member whose account record is gone has no profile to show and is left out, so this
        // list can be shorter than member_count.
        if (account == r.accounts.end()) continue;
        json::Value roles = json::Value::array();
        for (const auto& id : member.role_ids) roles.push_back(id);
        out.push_back({{"profile", json::parse(profile_json(account->second)).value()},
                       {"role_ids", std::move(roles)},
                       {"is_owner", member.account_id == m.community->owner},
                       {"joined_at", member.joined_at}});
      }
      return Reply::json(out.dump());
    });
  });

  router.add("DELETE", "/v1/communities/{}/members/{}", Access::bearer, [](Context& ctx) {
    return with_membership(ctx, [&](Records& r, Membership m) {
      if (!has(m.permissions, perm::kick_members)) return not_allowed();
      const std::string& target = ctx.params[1];
      // Tested before the removal, since remove_member itself would drop the owner like any other
      // member.
      if (target == m.community->owner) return not_allowed();
      return remove_member(r, *m.community, target) ? Reply::no_content() : member_unknown();
    });
  });

  // {account_id}: an existing account, not the owner; a member is removed as well.
  router.add("POST", "/v1/communities/{}/bans", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto target = text_field(*body, "account_id");
    if (!target) return invalid_request();
    return with_membership(ctx, [&](Records& r, Membership m) {
      if (!has(m.permissions, perm::ban_members)) return not_allowed();
      Community& c = *m.community;
      // A ban needs an existing account but no membership, so somebody can be kept out before ever
      // joining.
      if (!r.account(*target)) return Reply::error(404, "not_found", "Compte introuvable.");
      if (*target == c.owner) return not_allowed();
      // Kept free of duplicates, so that repeating a ban is harmless.
      if (!is_banned(c, *target)) c.bans.push_back(*target);
      // For a member, remove_member has queued the notices already. Otherwise they are sent here,
      // so the members are told once in either case.
      if (!remove_member(r, c, *target)) notify_members(r, c, std::nullopt, ctx.session->account_id);
      return Reply::no_content();
    });
  });

  router.add("GET", "/v1/communities/{}/bans", Access::bearer, [](Context& ctx) {
    return with_membership(ctx, [&](Records& r, Membership m) {
      if (!has(m.permissions, perm::ban_members)) return not_allowed();
      json::Value out = json::Value::array();
      for (const auto& id : m.community->bans)
        if (auto account = r.accounts.find(id); account != r.accounts.end())
          out.push_back(json::parse(profile_json(account->second)).value());
      return Reply::json(out.dump());
    });
  });

  router.add("DELETE", "/v1/communities/{}/bans/{}", Access::bearer, [](Context& ctx) {
    return with_membership(ctx, [&](Records& r, Membership m) {
      if (!has(m.permissions, perm::ban_members)) return not_allowed();
      // Lifting a ban does not bring the membership back; the account has to join again.
      if (std::erase(m.community->bans, ctx.params[1]) == 0) return member_unknown();
      notify_members(r, *m.community, std::nullopt, ctx.session->account_id);
      return Reply::no_content();
    });
  });

  // {role_ids}: the member's complete set of roles besides the default one.
  router.add("PUT", "/v1/communities/{}/members/{}/roles", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    // Canonical on return, so these ids can be compared directly with the stored role ids. An
    // empty array is valid and takes all roles away.
    auto ids = uuid_array(*body, "role_ids");
    if (!ids) return invalid_request();
    return with_membership(ctx, [&](Records& r, Membership m) {
      if (!has(m.permissions, perm::manage_roles)) return not_allowed();
      Community& c = *m.community;
      auto member = std::find_if(c.members.begin(), c.members.end(),
                                 [&](const CommunityMember& x) { return x.account_id == ctx.params[1]; });
      if (member == c.members.end()) return member_unknown();
      std::vector<std::string> set;
      for (const auto& id : *ids) {
        auto role = std::find_if(c.roles.begin(), c.roles.end(), [&](const CommunityRole& x) { return x.id == id; });
        // The default role holds for every member without being listed, so naming it is refused
        // like an unknown id.
        if (role == c.roles.end() || role->is_default) return role_unknown();
        // The caller must hold every permission of each role it names. As the list is the complete
        // set, that includes roles the member already had and is to keep.
        if (!has(m.permissions, role->permissions)) return not_allowed();
        // Repeats are dropped and the order is kept: a, a, b becomes a, b.
        if (std::find(set.begin(), set.end(), id) == set.end()) set.push_back(id);
      }
      // Assigned only after the whole list has passed, so one bad id leaves the member's roles as
      // they were.
      member->role_ids = std::move(set);
      notify_members(r, c, std::nullopt, ctx.session->account_id);
      return Reply::no_content();
    });
  });
}

// ---- roles ----

// {name, color (0 to 0xFFFFFF) or null, permissions (0 to 1023), position (ignored: the
// service puts a new role last)}
struct RoleBody {
  std::string name;
  // Empty for no colour, whether the body said null or left it out.
  std::optional<std::int32_t> color;
  std::int64_t permissions = 0;
};
std::variant<RoleBody, Reply> read_role(const Request& request) {
  auto body = read_object(request);
  if (!body) return invalid_request();
  auto name = text_field(*body, "name");
  auto color = number_field(*body, "color", 0, 0xFFFFFF);
  // The upper bound has all known bits set, so unknown bits are refused here. Unlike the colour,
  // this member is required and may not be null.
  auto permissions = number_field(*body, "permissions", 0, perm::all);
  // Only checked to be a whole number that fits 32 bits, then dropped; RoleBody has no place for
  // it.
  auto position = number_field(*body, "position", std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max());
  if (!name || color.kind == Field::bad || permissions.kind != Field::number || position.kind == Field::bad)
    return invalid_request();
  if (!valid_name(*name)) return bad_name();
  RoleBody role{*name, std::nullopt, permissions.value};
  if (color.kind == Field::number) role.color = static_cast<std::int32_t>(color.value);
  return role;
}

json::Value role_json(const CommunityRole& r) {
  return {{"id", r.id},
          {"name", r.name},
          {"color", r.color ? json::Value(*r.color) : json::Value(nullptr)},
          {"position", r.position},
          {"permissions", r.permissions},
          {"is_default", r.is_default}};
}

void add_role_routes(Router& router) {
  router.add("POST", "/v1/communities/{}/roles", Access::bearer, [](Context& ctx) {
    auto read = read_role(ctx.request);
    // The variant holds either the parsed role or the reply to send. The reply is returned before
    // the records are touched.
    if (auto* reply = std::get_if<Reply>(&read)) return *reply;
    auto& body = std::get<RoleBody>(read);
    return with_membership(ctx, [&](Records& r, Membership m) {
      // Nobody hands out a permission of which they do not hold.
      if (!has(m.permissions, perm::manage_roles) || !has(m.permissions, body.permissions)) return not_allowed();
      auto& roles = m.community->roles;
      // The count before the push is the next free position. This works because deletion numbers
      // the roles anew: with roles at 0, 1 and 2, the new one gets 3.
      CommunityRole role{new_uuid(), body.name, body.color, static_cast<std::int32_t>(roles.size()), body.permissions,
                         false};
      roles.push_back(role);
      notify_members(r, *m.community, std::nullopt, ctx.session->account_id);
      return Reply::json(role_json(role).dump());
    });
  });

  router.add("PATCH", "/v1/communities/{}/roles/{}", Access::bearer, [](Context& ctx) {
    auto read = read_role(ctx.request);
    if (auto* reply = std::get_if<Reply>(&read)) return *reply;
    auto& body = std::get<RoleBody>(read);
    return with_membership(ctx, [&](Records& r, Membership m) {
      if (!has(m.permissions, perm::manage_roles) || !has(m.permissions, body.permissions)) return not_allowed();
      auto& roles = m.community->roles;
      auto role = std::find_if(roles.begin(), roles.end(), [&](const CommunityRole& x) { return x.id == ctx.params[1]; });
      if (role == roles.end()) return role_unknown();
      // Replaces all three values, unlike the other PATCH routes: a body without a colour removes
      // the colour. The id, the position and the default mark stay, so the members who have the
      // role keep it.
      role->name = body.name;
      role->color = body.color;
      role->permissions = body.permissions;
      notify_members(r, *m.community, std::nullopt, ctx.session->account_id);
      return Reply::no_content();
    });
  });

  // The default role stays; the members lose a deleted role.
  router.add("DELETE", "/v1/communities/{}/roles/{}", Access::bearer, [](Context& ctx) {
    return with_membership(ctx, [&](Records& r, Membership m) {
      if (!has(m.permissions, perm::manage_roles)) return not_allowed();
      auto& roles = m.community->roles;
      auto role = std::find_if(roles.begin(), roles.end(), [&](const CommunityRole& x) { return x.id == ctx.params[1]; });
      if (role == roles.end()) return role_unknown();
      if (role->is_default) return Reply::error(409, "conflict", "Le rôle par défaut ne peut pas être supprimé.");
      // Copied first, as the erasure below invalidates the iterator and the id is needed for the
      // members.
      const std::string id = role->id;
      roles.erase(role);
      // Closes the gap: after deleting position 1 of 0 to 3, the roles at 2 and 3 become 1 and 2.
      // Without it, the next role created would share a position with an existing one.
      for (std::size_t i = 0; i < roles.size(); ++i) roles[i].position = static_cast<std::int32_t>(i);
      // No member may be left with an id that names no role.
      for (auto& member : m.community->members) std::erase(member.role_ids, id);
      notify_members(r, *m.community, std::nullopt, ctx.session->account_id);
      return Reply::no_content();
    });
  });
}

}  // namespace

// The only function here that is visible outside the unnamed namespace. A new group of routes has
// to be called from it, or its paths are never registered.
void add_community_routes(Router& router) {
  add_community_crud(router);
  add_membership_routes(router);
  add_channel_routes(router);
  add_message_routes(router);
  add_option_routes(router);
  add_pin_routes(router);
  add_invite_routes(router);
  add_member_routes(router);
  add_role_routes(router);
}

}  // namespace quorvelle::testservice
