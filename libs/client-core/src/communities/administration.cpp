/*
 * Sends the requests that administer communities: icons, options, pins, invites, members, bans and
 * roles. Each coroutine builds a path, awaits one ApiClient request and passes errors on through
 * ClientResult. Calls that return a record go through required_reply, those that only report
 * success through no_reply, and the public blob calls handle raw bytes. UUIDs enter paths as their
 * text, while account ids and invite codes are percent-encoded first. Nothing is cached here, so a
 * caller that shows this data must refresh its own copy after a change.
 */
#include "quorvelle/core/communities/administration.hpp"

#include "quorvelle/core/api/url.hpp"
#include "quorvelle/core/communities/requests.hpp"
#include "quorvelle/json/value.hpp"

namespace quorvelle::core {

namespace {

// The answer of a request without a reply record: an empty body or JSON null.
ClientResult<void> no_reply(ClientResult<ApiReply<NoPayload>>&& r) {
  // Only the error is carried over; whatever the successful reply holds is dropped.
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// Pins are addressed by channel alone, so callers need not know the community.
std::string pins_path(const Uuid& channel) { return "/v1/channels/" + channel.to_string() + "/pins"; }

}  // namespace

// Encoding keeps the id a single segment: "a/b" gives ".../members/a%2Fb", and a suffix such as
// "/roles" can then be appended without ambiguity. An empty id is not refused here and leaves the
// path ending in "/members/".
std::string community_member_path(const Uuid& community, std::string_view account_id) {
  return community_path(community) + "/members/" + encode_path_segment(account_id);
}

// The invite as its community manages it, used for revoking. Someone who holds only the code goes
// through invite_path instead.
std::string community_invite_path(const Uuid& community, std::string_view code) {
  return community_path(community) + "/invites/" + encode_path_segment(code);
}

// Needs no community id, because a person previewing or joining has only the code.
std::string invite_path(std::string_view code) { return "/v1/invites/" + encode_path_segment(code); }

// ---- icon ----

Task<ClientResult<Uuid>> upload_public_blob(ApiClient& api, ByteView bytes) {
  // The coroutine holds a view, not a copy, so the caller must keep the bytes alive and unchanged
  // until the task finishes.
  auto sending = api.request_bytes(HttpMethod::post, "/v1/blobs?kind=public", bytes);
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // Any object will do as long as its "id" is a UUID text; the rest is the service's.
  auto value = json::parse(as_text(*sent));
  // A reply that is not JSON and one that is JSON but no object, such as a list, both end as a
  // protocol error.
  if (!value || !value->is_object()) co_return std::unexpected(ClientError::protocol());
  auto id = value->find("id");
  // The end test must come first, since a missing "id" leaves no value to look at; the string test
  // must precede get_ref, which reads the value as a string.
  if (id == value->end() || !id->is_string()) co_return std::unexpected(ClientError::protocol());
  auto parsed = Uuid::parse(id->get_ref<const std::string&>());
  if (!parsed) co_return std::unexpected(ClientError::protocol());
  co_return *parsed;
}

Task<ClientResult<BufferBytes>> fetch_public_blob(ApiClient& api, Uuid blob) {
  // A named local lives in the coroutine frame, so the path outlasts the suspended request even if
  // that only refers to it.
  const std::string path = "/v1/blobs/" + blob.to_string();
  auto fetching = api.request_bytes(HttpMethod::get, path);
  co_return co_await std::move(fetching);
}

// ---- options ----

Task<ClientResult<CommunityOptions>> fetch_community_options(ApiClient& api, Uuid community) {
  const std::string path = community_path(community) + "/options";
  co_return required_reply(co_await api.authorized_request<CommunityOptions>(HttpMethod::get, path));
}

// The body is taken by value so that it stays in the coroutine frame while the request is pending.
// The client is only referenced and must outlive the task.
Task<ClientResult<void>> update_community_options(ApiClient& api, Uuid community, UpdateCommunityOptions body) {
  const std::string path = community_path(community) + "/options";
  co_return no_reply(co_await api.authorized_request<NoPayload>(HttpMethod::patch, path, body));
}

Task<ClientResult<void>> update_channel_options(ApiClient& api, Uuid community, Uuid channel,
                                                UpdateChannelOptions body) {
  // Unlike pins, channel options are reached through the community, so both ids are needed.
  const std::string path = community_channel_path(community, channel) + "/options";
  co_return no_reply(co_await api.authorized_request<NoPayload>(HttpMethod::patch, path, body));
}

// ---- pins ----

Task<ClientResult<void>> set_channel_pin(ApiClient& api, Uuid channel, Uuid message, bool on) {
  const std::string path = pins_path(channel) + "/" + message.to_string();
  // One path serves both directions: PUT pins the message and DELETE unpins it.
  co_return no_reply(co_await api.authorized_request<NoPayload>(on ? HttpMethod::put : HttpMethod::delete_, path));
}

Task<ClientResult<std::vector<Uuid>>> fetch_channel_pins(ApiClient& api, Uuid channel) {
  const std::string path = pins_path(channel);
  co_return required_reply(co_await api.authorized_request<std::vector<Uuid>>(HttpMethod::get, path));
}

// ---- invites ----

Task<ClientResult<Invite>> create_invite(ApiClient& api, Uuid community, CreateInviteRequest body) {
  const std::string path = community_path(community) + "/invites";
  // The returned Invite is the service's record, not an echo of the body sent.
  co_return required_reply(co_await api.authorized_request<Invite>(HttpMethod::post, path, body));
}

Task<ClientResult<std::vector<Invite>>> list_invites(ApiClient& api, Uuid community) {
  const std::string path = community_path(community) + "/invites";
  co_return required_reply(co_await api.authorized_request<std::vector<Invite>>(HttpMethod::get, path));
}

// The code is taken by value, so a caller's temporary string may go away while the request is
// suspended.
Task<ClientResult<void>> revoke_invite(ApiClient& api, Uuid community, std::string code) {
  const std::string path = community_invite_path(community, code);
  co_return no_reply(co_await api.authorized_request<NoPayload>(HttpMethod::delete_, path));
}

Task<ClientResult<InvitePreview>> preview_invite(ApiClient& api, std::string code) {
  const std::string path = invite_path(code);
  // A plain GET on the invite itself; joining is a separate POST below it.
  co_return required_reply(co_await api.authorized_request<InvitePreview>(HttpMethod::get, path));
}

Task<ClientResult<CommunitySummary>> join_by_invite(ApiClient& api, std::string code) {
  const std::string path = invite_path(code) + "/join";
  // Sent without a body: the code in the path is all that identifies the invite. Success yields
  // the summary of the joined community, so no second request is needed to show it.
  co_return required_reply(co_await api.authorized_request<CommunitySummary>(HttpMethod::post, path));
}

// ---- members and bans ----

Task<ClientResult<std::vector<CommunityMember>>> list_members(ApiClient& api, Uuid community) {
  const std::string path = community_path(community) + "/members";
  co_return required_reply(co_await api.authorized_request<std::vector<CommunityMember>>(HttpMethod::get, path));
}

Task<ClientResult<void>> kick_member(ApiClient& api, Uuid community, std::string account_id) {
  // This addresses the membership only; a ban is a separate request under "/bans".
  const std::string path = community_member_path(community, account_id);
  co_return no_reply(co_await api.authorized_request<NoPayload>(HttpMethod::delete_, path));
}

Task<ClientResult<void>> ban_account(ApiClient& api, Uuid community, std::string account_id) {
  const std::string path = community_path(community) + "/bans";
  // The id travels in the body here, so it is not percent-encoded. Moving it is fine because the
  // path does not use it, and the named body lives until the request has been awaited.
  const AccountIdRequest body{std::move(account_id)};
  co_return no_reply(co_await api.authorized_request<NoPayload>(HttpMethod::post, path, body));
}

Task<ClientResult<void>> unban_account(ApiClient& api, Uuid community, std::string account_id) {
  // Lifting a ban names the account in the path instead, so here the id must be encoded.
  const std::string path = community_path(community) + "/bans/" + encode_path_segment(account_id);
  co_return no_reply(co_await api.authorized_request<NoPayload>(HttpMethod::delete_, path));
}

Task<ClientResult<std::vector<PublicProfile>>> list_bans(ApiClient& api, Uuid community) {
  const std::string path = community_path(community) + "/bans";
  // Bans are listed as public profiles, not as the CommunityMember records that list_members
  // returns.
  co_return required_reply(co_await api.authorized_request<std::vector<PublicProfile>>(HttpMethod::get, path));
}

Task<ClientResult<void>> update_member_options(ApiClient& api, Uuid community, std::string account_id,
                                               UpdateMemberOptions body) {
  const std::string path = community_member_path(community, account_id) + "/options";
  co_return no_reply(co_await api.authorized_request<NoPayload>(HttpMethod::patch, path, body));
}

// ---- roles ----

Task<ClientResult<CommunityRole>> create_role(ApiClient& api, Uuid community, RoleRequest body) {
  const std::string path = community_path(community) + "/roles";
  co_return required_reply(co_await api.authorized_request<CommunityRole>(HttpMethod::post, path, body));
}

// Takes the same RoleRequest as create_role but returns no record, so a caller that needs the
// resulting role has to fetch it or keep what it sent.
Task<ClientResult<void>> update_role(ApiClient& api, Uuid community, Uuid role, RoleRequest body) {
  const std::string path = community_path(community) + "/roles/" + role.to_string();
  co_return no_reply(co_await api.authorized_request<NoPayload>(HttpMethod::patch, path, body));
}

Task<ClientResult<void>> delete_role(ApiClient& api, Uuid community, Uuid role) {
  const std::string path = community_path(community) + "/roles/" + role.to_string();
  co_return no_reply(co_await api.authorized_request<NoPayload>(HttpMethod::delete_, path));
}

Task<ClientResult<void>> set_member_roles(ApiClient& api, Uuid community, std::string account_id,
                                          MemberRolesRequest body) {
  const std::string path = community_member_path(community, account_id) + "/roles";
  // Uses PUT where the option and role updates use PATCH: the body is sent as the member's role
  // set, not as a partial change.
  co_return no_reply(co_await api.authorized_request<NoPayload>(HttpMethod::put, path, body));
}

}  // namespace quorvelle::core
