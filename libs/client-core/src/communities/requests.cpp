/*
 * Builds the /v1 paths for communities, channels, messages and reactions, and sends the matching
 * authorized requests through ApiClient. The request coroutines share one pattern: build the path,
 * await the call, then pass the reply through required_reply where a record is expected or
 * no_reply where none is. No state is kept between calls, and failures travel back as ClientError
 * values instead of exceptions. Only post_channel_message goes further and picks the JSON reply
 * apart itself.
 */
#include "quorvelle/core/communities/requests.hpp"

#include "quorvelle/core/api/url.hpp"
#include "quorvelle/json/value.hpp"

namespace quorvelle::core {

namespace {

// The answer of a request without a reply record: an empty body or JSON null.
ClientResult<void> no_reply(ClientResult<ApiReply<NoPayload>>&& r) {
  // Only the error is carried over; whatever a successful reply held is dropped, so callers learn
  // success or failure and nothing more.
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

std::string community_path(const Uuid& community) { return "/v1/communities/" + community.to_string(); }

std::string community_channel_path(const Uuid& community, const Uuid& channel) {
  return community_path(community) + "/channels/" + channel.to_string();
}

// Reading and posting share this path. The query part is added only when before is set, so posting
// passes nullopt; with before = B the result ends in /messages?before=B.
std::string channel_messages_path(const Uuid& channel, const std::optional<Uuid>& before) {
  std::string path = "/v1/channels/" + channel.to_string() + "/messages";
  if (before) path += "?before=" + before->to_string();
  return path;
}

std::string channel_message_path(const Uuid& channel, const Uuid& message) {
  return "/v1/channels/" + channel.to_string() + "/messages/" + message.to_string();
}

// The emoji is free text, so it is encoded to stay within one path segment. The two ids are plain
// UUID text and need no such step.
std::string reaction_path(const Uuid& channel, const Uuid& message, std::string_view emoji) {
  return channel_message_path(channel, message) + "/reactions/" + encode_path_segment(emoji);
}

// The q parameter is present whatever the query holds, the empty text included.
std::string explore_path(std::string_view query) { return "/v1/explore?q=" + encode_path_segment(query); }

// Unlike its neighbours this is a member of ApiClient, so the client itself must outlive the task.
// The id and the body are taken by value to live in the coroutine frame across the await, where a
// reference to a caller's temporary could dangle.
Task<ClientResult<CommunitySummary>> ApiClient::update_community(Uuid community, UpdateCommunityRequest body) {
  const std::string path = community_path(community);
  co_return required_reply(co_await authorized_request<CommunitySummary>(HttpMethod::patch, path, body));
}

// This and the other free functions below keep only a reference to the client, which therefore has
// to stay alive until the task has finished.
Task<ClientResult<std::vector<CommunitySummary>>> list_communities(ApiClient& api) {
  co_return required_reply(co_await api.authorized_request<std::vector<CommunitySummary>>(HttpMethod::get, "/v1/communities"));
}

Task<ClientResult<CommunityDetail>> fetch_community(ApiClient& api, Uuid community) {
  const std::string path = community_path(community);
  co_return required_reply(co_await api.authorized_request<CommunityDetail>(HttpMethod::get, path));
}

Task<ClientResult<CommunitySummary>> create_community(ApiClient& api, CreateCommunityRequest body) {
  co_return required_reply(co_await api.authorized_request<CommunitySummary>(HttpMethod::post, "/v1/communities", body));
}

Task<ClientResult<void>> delete_community(ApiClient& api, Uuid community) {
  const std::string path = community_path(community);
  co_return no_reply(co_await api.authorized_request<NoPayload>(HttpMethod::delete_, path));
}

Task<ClientResult<std::vector<InvitePreview>>> explore_communities(ApiClient& api, std::string query) {
  // A named local lives in the coroutine frame, so the path stays valid for as long as the request
  // is suspended.
  const std::string path = explore_path(query);
  co_return required_reply(co_await api.authorized_request<std::vector<InvitePreview>>(HttpMethod::get, path));
}

// Joining yields a CommunitySummary while leaving yields only success or failure, hence the
// different reply helpers on two otherwise similar POST calls.
Task<ClientResult<CommunitySummary>> join_community(ApiClient& api, Uuid community) {
  const std::string path = community_path(community) + "/join";
  co_return required_reply(co_await api.authorized_request<CommunitySummary>(HttpMethod::post, path));
}

Task<ClientResult<void>> leave_community(ApiClient& api, Uuid community) {
  const std::string path = community_path(community) + "/leave";
  co_return no_reply(co_await api.authorized_request<NoPayload>(HttpMethod::post, path));
}

Task<ClientResult<ChannelCreated>> create_channel(ApiClient& api, Uuid community, CreateChannelRequest body) {
  const std::string path = community_path(community) + "/channels";
  co_return required_reply(co_await api.authorized_request<ChannelCreated>(HttpMethod::post, path, body));
}

Task<ClientResult<void>> update_channel(ApiClient& api, Uuid community, Uuid channel, UpdateChannelRequest body) {
  const std::string path = community_channel_path(community, channel);
  co_return no_reply(co_await api.authorized_request<NoPayload>(HttpMethod::patch, path, body));
}

Task<ClientResult<void>> delete_channel(ApiClient& api, Uuid community, Uuid channel) {
  const std::string path = community_channel_path(community, channel);
  co_return no_reply(co_await api.authorized_request<NoPayload>(HttpMethod::delete_, path));
}

// Paging is left to the caller: one call makes one request, and an absent before just leaves the
// query off.
Task<ClientResult<std::vector<ChannelMessage>>> fetch_channel_messages(ApiClient& api, Uuid channel,
                                                                     std::optional<Uuid> before) {
  const std::string path = channel_messages_path(channel, before);
  co_return required_reply(co_await api.authorized_request<std::vector<ChannelMessage>>(HttpMethod::get, path));
}

// Returns the id the service gave the message. By the time the body is examined the service has
// already answered with success, so a protocol error from the checks below does not mean that the
// message was not posted.
Task<ClientResult<Uuid>> post_channel_message(ApiClient& api, Uuid channel, PostChannelMessageRequest body) {
  const std::string path = channel_messages_path(channel, std::nullopt);
  auto answer = required_reply(co_await api.authorized_request<RawJson>(HttpMethod::post, path, body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // Any object will do as long as its "id" is a UUID text; the rest is the service's.
  auto value = json::parse(answer->text);
  // The order of the tests matters: value is dereferenced only after the parse succeeded and
  // searched by key only once it is known to be an object. A reply such as [] or 42 ends here.
  if (!value || !value->is_object()) co_return std::unexpected(ClientError::protocol());
  auto id = value->find("id");
  // A missing id and one such as 17 both stop here, because get_ref below is valid only on a JSON
  // string.
  if (id == value->end() || !id->is_string()) co_return std::unexpected(ClientError::protocol());
  auto parsed = Uuid::parse(id->get_ref<const std::string&>());
  if (!parsed) co_return std::unexpected(ClientError::protocol());
  co_return *parsed;
}

Task<ClientResult<void>> edit_channel_message(ApiClient& api, Uuid channel, Uuid message,
                                              EditChannelMessageRequest body) {
  const std::string path = channel_message_path(channel, message);
  co_return no_reply(co_await api.authorized_request<NoPayload>(HttpMethod::patch, path, body));
}

Task<ClientResult<void>> delete_channel_message(ApiClient& api, Uuid channel, Uuid message) {
  const std::string path = channel_message_path(channel, message);
  co_return no_reply(co_await api.authorized_request<NoPayload>(HttpMethod::delete_, path));
}

// The flag picks the verb on one shared path: true sends DELETE and false sends PUT. HTTP defines
// both as idempotent, so repeating a call asks for the same end state.
Task<ClientResult<void>> react_to_channel_message(ApiClient& api, Uuid channel, Uuid message, std::string emoji,
                                                  bool remove) {
  const std::string path = reaction_path(channel, message, emoji);
  co_return no_reply(
      co_await api.authorized_request<NoPayload>(remove ? HttpMethod::delete_ : HttpMethod::put, path));
}

}  // namespace quorvelle::core
