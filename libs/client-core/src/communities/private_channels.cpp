/*
 * Posts a CreateGroupRequest to a community's private-channels path and hands back the
 * ChannelCreated reply, making the request task a named value before it is awaited.
 */
#include "quorvelle/core/communities/private_channels.hpp"

#include "quorvelle/core/communities/requests.hpp"

namespace quorvelle::core {

std::string private_channels_path(const Uuid& community) { return community_path(community) + "/private-channels"; }

Task<ClientResult<ChannelCreated>> register_private_channel(ApiClient& api, Uuid community, CreateGroupRequest body) {
  const std::string path = private_channels_path(community);
  auto registering = api.authorized_request<ChannelCreated>(HttpMethod::post, path, body);
  co_return required_reply(co_await std::move(registering));
}

}  // namespace quorvelle::core
