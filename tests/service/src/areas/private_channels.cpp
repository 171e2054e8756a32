// Private channels: a group conversation made on a member's device and attached to a community.
// The service files it as POST /v1/groups does (the creator its owner, the listed accounts
// members, epoch 1 under the given delivery token hash, a welcome for each listed device) with
// the community set, lists a "private" channel pointing at it in the community's detail, and
// tells the other members {"type":"community"}. It never sees the channel's name.
#include <algorithm>
#include <memory>

#include "areas/bodies.hpp"
#include "areas/sessions.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/crypto/hash.hpp"
#include "quorvelle/json/value.hpp"
#include "quorvelle/testservice/router.hpp"

namespace quorvelle::testservice {

namespace {

// The body: members sorted by bytes, without repeats and without the creator (none at all when
// every welcomed device is the creator's own), the group, its token hash, the welcome and the
// devices to welcome.
struct ChannelStart {
  std::vector<std::string> members;
  Bytes mls_group_id;
  Bytes delivery_token_hash;
  Bytes welcome;
  std::vector<std::string> welcome_devices;
};

std::optional<ChannelStart> read_channel_start(const Request& request, const std::string& creator) {
  auto body = read_object(request);
  if (!body) return std::nullopt;
  auto members = text_array(*body, "member_account_ids");
  auto group = bytes_field(*body, "mls_group_id");
  auto hash = bytes_field(*body, "delivery_token_hash", crypto::kSha256Bytes);
  auto welcome = bytes_field(*body, "welcome");
  auto devices = uuid_array(*body, "welcome_devices");
  if (!members || !group || group->empty() || !hash || !welcome || welcome->empty() || !devices || devices->empty())
    return std::nullopt;
  const bool ordered = std::adjacent_find(members->begin(), members->end(),
                                          [](const std::string& a, const std::string& b) { return a >= b; }) ==
                       members->end();
  if (!ordered || std::find(members->begin(), members->end(), creator) != members->end()) return std::nullopt;
  return ChannelStart{std::move(*members), std::move(*group), std::move(*hash), std::move(*welcome),
                      std::move(*devices)};
}

}  // namespace

void add_private_channel_routes(Router& router) {
  // {member_account_ids, mls_group_id, delivery_token_hash, welcome, welcome_devices} ->
  // {channel_id, conversation_id}; a member with the manage-channels permission only.
  router.add("POST", "/v1/communities/{}/private-channels", Router::Access::bearer, [](Context& ctx) {
    const std::string& me = ctx.session->account_id;
    auto start = read_channel_start(ctx.request, me);
    if (!start) return invalid_request();
    return ctx.state.edit([&](Records& r) {
      auto found = r.communities.find(ctx.params[0]);
      if (found == r.communities.end()) return Reply::error(404, "not_found", "Communauté introuvable.");
      Community& community = found->second;
      if (!community.member(me)) return Reply::error(403, "forbidden", "Vous n'êtes pas membre de cette communauté.");
      if ((community.permissions_of(me) & community_permission::manage_channels) == 0)
        return Reply::error(403, "forbidden", "Permission insuffisante.");
      for (const auto& id : start->members)
        if (!r.account(id)) return Reply::error(404, "not_found", "Utilisateur introuvable.");
      if (start->members.empty()) {
        // Only this account's own devices can then be welcomed.
        const auto mine = r.live_devices_of(me);
        for (const auto& device : start->welcome_devices)
          if (std::find(mine.begin(), mine.end(), device) == mine.end()) return invalid_request();
      }

      Conversation c;
      c.id = Uuid::v4(system_random()).to_string();
      c.kind = "group";
      c.mls_group_id = std::move(start->mls_group_id);
      c.epoch = 1;
      c.members.reserve(start->members.size() + 1);
      c.members.push_back({me, "owner", "active"});
      for (auto& id : start->members) c.members.push_back({std::move(id), "member", "request"});
      c.community_id = community.id;
      c.created_at = State::now();
      c.delivery_token_hash = std::move(start->delivery_token_hash);
      const std::string conversation = c.id;
      r.conversations.emplace(conversation, std::move(c));
      auto welcome = std::make_shared<const Bytes>(std::move(start->welcome));
      for (const auto& device : start->welcome_devices) r.add_inbox_item(device, conversation, "welcome", welcome);

      CommunityChannel channel;
      channel.id = Uuid::v4(system_random()).to_string();
      channel.kind = "private";
      channel.position = static_cast<std::int32_t>(community.channels.size());
      channel.conversation_id = conversation;
      community.channels.push_back(channel);
      const std::string frame =
          json::Value({{"type", "community"}, {"community_id", community.id}, {"channel_id", nullptr}}).dump();
      for (const auto& m : community.members)
        if (m.account_id != me) r.account_notices.push_back({m.account_id, frame});
      return Reply::json(json::Value({{"channel_id", channel.id}, {"conversation_id", conversation}}).dump());
    });
  });
}

}  // namespace quorvelle::testservice
