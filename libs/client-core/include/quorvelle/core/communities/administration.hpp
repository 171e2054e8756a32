#pragma once
// The service requests with which owners and moderators run a community: its icon (a public
// blob), its and its channels' options, channel pins, invites, members, kicks, bans, member
// options and roles. Each is one authorised request (one refresh and one repeat on a 401).
// Identifiers go into paths in lower-case hyphenated form; every free text (an account id, an
// invite code) goes in as one percent-encoded segment, so that it can never climb the path.
#include <string>
#include <string_view>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/api/api_client.hpp"
#include "quorvelle/core/records/channels.hpp"
#include "quorvelle/core/records/community.hpp"
#include "quorvelle/core/records/community_requests.hpp"

namespace quorvelle::core {

// ---- paths ----

// "/v1/communities/{community}/members/" and the account id percent-encoded.
[[nodiscard]] std::string community_member_path(const Uuid& community, std::string_view account_id);
// "/v1/communities/{community}/invites/" and the code percent-encoded, unreduced.
[[nodiscard]] std::string community_invite_path(const Uuid& community, std::string_view code);
// "/v1/invites/" and the code percent-encoded.
[[nodiscard]] std::string invite_path(std::string_view code);

// ---- icon ----

// POST /v1/blobs?kind=public with the image's bytes, unchanged: the new blob's identifier, read
// from an answer object whose "id" must be a UUID text (anything else is the protocol kind).
Task<ClientResult<Uuid>> upload_public_blob(ApiClient& api, ByteView bytes);
// GET /v1/blobs/{blob}: the bytes as stored.
Task<ClientResult<BufferBytes>> fetch_public_blob(ApiClient& api, Uuid blob);

// ---- options ----

Task<ClientResult<CommunityOptions>> fetch_community_options(ApiClient& api, Uuid community);
Task<ClientResult<void>> update_community_options(ApiClient& api, Uuid community, UpdateCommunityOptions body);
Task<ClientResult<void>> update_channel_options(ApiClient& api, Uuid community, Uuid channel,
                                                UpdateChannelOptions body);

// ---- pins ----

// PUT pins (`on`), DELETE unpins; the same path either way, no body.
Task<ClientResult<void>> set_channel_pin(ApiClient& api, Uuid channel, Uuid message, bool on);
// The pinned messages in the service's order; every element must be a UUID text.
Task<ClientResult<std::vector<Uuid>>> fetch_channel_pins(ApiClient& api, Uuid channel);

// ---- invites ----

Task<ClientResult<Invite>> create_invite(ApiClient& api, Uuid community, CreateInviteRequest body);
Task<ClientResult<std::vector<Invite>>> list_invites(ApiClient& api, Uuid community);
Task<ClientResult<void>> revoke_invite(ApiClient& api, Uuid community, std::string code);
// The code as given here; the commands reduce a typed one first.
Task<ClientResult<InvitePreview>> preview_invite(ApiClient& api, std::string code);
Task<ClientResult<CommunitySummary>> join_by_invite(ApiClient& api, std::string code);

// ---- members and bans ----

Task<ClientResult<std::vector<CommunityMember>>> list_members(ApiClient& api, Uuid community);
Task<ClientResult<void>> kick_member(ApiClient& api, Uuid community, std::string account_id);
// The account id travels in the body, as given.
Task<ClientResult<void>> ban_account(ApiClient& api, Uuid community, std::string account_id);
Task<ClientResult<void>> unban_account(ApiClient& api, Uuid community, std::string account_id);
Task<ClientResult<std::vector<PublicProfile>>> list_bans(ApiClient& api, Uuid community);
Task<ClientResult<void>> update_member_options(ApiClient& api, Uuid community, std::string account_id,
                                               UpdateMemberOptions body);

// ---- roles ----

// The service's new role; an answer that is no role record is the protocol kind.
Task<ClientResult<CommunityRole>> create_role(ApiClient& api, Uuid community, RoleRequest body);
Task<ClientResult<void>> update_role(ApiClient& api, Uuid community, Uuid role, RoleRequest body);
Task<ClientResult<void>> delete_role(ApiClient& api, Uuid community, Uuid role);
// The member's complete set of roles.
Task<ClientResult<void>> set_member_roles(ApiClient& api, Uuid community, std::string account_id,
                                          MemberRolesRequest body);

}  // namespace quorvelle::core
