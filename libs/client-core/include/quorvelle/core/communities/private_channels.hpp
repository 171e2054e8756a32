#pragma once
// The registration of a private channel: an MLS group made on the device, which the service
// attaches to a community as a conversation of its own (the service never reads its messages).
#include <string>

#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/api/api_client.hpp"
#include "quorvelle/core/records/channels.hpp"
#include "quorvelle/core/records/community_requests.hpp"

namespace quorvelle::core {

// "/v1/communities/{community}/private-channels".
[[nodiscard]] std::string private_channels_path(const Uuid& community);

// POST of the group's registration (one refresh and one repeat on a 401); the answer must decode
// as `ChannelCreated`, whose conversation may be absent.
Task<ClientResult<ChannelCreated>> register_private_channel(ApiClient& api, Uuid community, CreateGroupRequest body);

}  // namespace quorvelle::core
