#pragma once
// The service requests of communities and their public channels: one authorised request each
// (one refresh and one repeat on a 401), with the path built from lower-case hyphenated
// identifiers and percent-encoded texts. A request with a reply record fails with the protocol
// kind when the 2xx answer is empty or does not decode; one without a reply record accepts only
// an empty body or JSON null. Nothing is kept on this side: the service holds every community.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/api/api_client.hpp"
#include "quorvelle/core/records/channels.hpp"
#include "quorvelle/core/records/community.hpp"
#include "quorvelle/core/records/community_requests.hpp"

namespace quorvelle::core {

// ---- paths ----

// "/v1/communities/" and the identifier.
[[nodiscard]] std::string community_path(const Uuid& community);
// "/v1/communities/{community}/channels/{channel}".
[[nodiscard]] std::string community_channel_path(const Uuid& community, const Uuid& channel);
// "/v1/channels/{channel}/messages", with "?before=" and the identifier when given.
[[nodiscard]] std::string channel_messages_path(const Uuid& channel, const std::optional<Uuid>& before);
// "/v1/channels/{channel}/messages/{message}".
[[nodiscard]] std::string channel_message_path(const Uuid& channel, const Uuid& message);
// The message's path, "/reactions/" and the emoji percent-encoded.
[[nodiscard]] std::string reaction_path(const Uuid& channel, const Uuid& message, std::string_view emoji);
// "/v1/explore?q=" and the text percent-encoded, untrimmed.
[[nodiscard]] std::string explore_path(std::string_view query);

// ---- communities ----

Task<ClientResult<std::vector<CommunitySummary>>> list_communities(ApiClient& api);
Task<ClientResult<CommunityDetail>> fetch_community(ApiClient& api, Uuid community);
Task<ClientResult<CommunitySummary>> create_community(ApiClient& api, CreateCommunityRequest body);
Task<ClientResult<void>> delete_community(ApiClient& api, Uuid community);

// ---- discovery and membership ----

Task<ClientResult<std::vector<InvitePreview>>> explore_communities(ApiClient& api, std::string query);
Task<ClientResult<CommunitySummary>> join_community(ApiClient& api, Uuid community);
Task<ClientResult<void>> leave_community(ApiClient& api, Uuid community);

// ---- channels ----

// The service's answer, whose channel_id is required.
Task<ClientResult<ChannelCreated>> create_channel(ApiClient& api, Uuid community, CreateChannelRequest body);
Task<ClientResult<void>> update_channel(ApiClient& api, Uuid community, Uuid channel, UpdateChannelRequest body);
Task<ClientResult<void>> delete_channel(ApiClient& api, Uuid community, Uuid channel);

// ---- channel messages ----

// One page, in the service's order; the page size and what `before` leaves out are the service's.
Task<ClientResult<std::vector<ChannelMessage>>> fetch_channel_messages(ApiClient& api, Uuid channel,
                                                                     std::optional<Uuid> before);
// The new message's identifier: the answer must be an object whose "id" is a UUID text.
Task<ClientResult<Uuid>> post_channel_message(ApiClient& api, Uuid channel, PostChannelMessageRequest body);
Task<ClientResult<void>> edit_channel_message(ApiClient& api, Uuid channel, Uuid message, EditChannelMessageRequest body);
Task<ClientResult<void>> delete_channel_message(ApiClient& api, Uuid channel, Uuid message);
// PUT adds the account's reaction, DELETE (`remove`) withdraws it; neither carries a body.
Task<ClientResult<void>> react_to_channel_message(ApiClient& api, Uuid channel, Uuid message, std::string emoji,
                                                  bool remove);

}  // namespace quorvelle::core
