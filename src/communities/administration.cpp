// Running a community: icon, options, pins, invites, members, bans and roles, each on the
// community frame. Free texts (account ids, invite codes) reach the paths percent-encoded, one
// segment each.
#include "communities/administration_commands.hpp"
#include "communities/frame.hpp"
#include "lib/uploads.hpp"
#include "quorvelle/core/communities/administration.hpp"
#include "quorvelle/core/messaging/invite_code.hpp"

namespace quorvelle::app::communities {

using core::ApiClient;

// Two requests run under one admission here, so the steps that the later commands leave to
// community_request are written out. Header and body are checked first, which means bad input
// fails before any admission is asked for. The inner block then uploads and changes, leaves its
// answer in `result`, and ends the life of `admitted` before that answer is turned into a reply.
core::Task<CommandResult<core::CommunitySummary>> community_set_icon(Core& core, const Call& call) {
  auto upload = check_community_icon_upload(call);
  if (!upload) co_return std::unexpected(std::move(upload.error()));
  const Uuid id = upload->community;
  // Empty means no request has decided the outcome yet; once set, it holds the final answer, good
  // or bad. Each way through the block sets it, except a refused admission, which returns at once.
  std::optional<core::ClientResult<core::CommunitySummary>> result;
  {
    auto admitted = core.unlocked_api();
    if (!admitted) co_return std::unexpected(std::move(admitted.error()));
    core::UpdateCommunityRequest change;
    change.icon = std::optional<Uuid>();  // null: no icon
    if (!upload->icon.empty()) {
      // The upload has to come first because the change names the blob by the id returned here.
      // With an empty body this step is skipped and a single request goes out.
      auto uploading = core::upload_public_blob(admitted->api, upload->icon);
      auto uploaded = co_await std::move(uploading);
      if (uploaded)
        change.icon = std::optional<Uuid>(*uploaded);
      else
        result = std::unexpected(std::move(uploaded.error()));
    }
    // This tests the optional, not the expected inside it. After a failed upload it already holds
    // that error, so the change is not sent and the community keeps the icon it had.
    if (!result) {
      auto updating = admitted->api.update_community(id, std::move(change));
      result = co_await std::move(updating);
    }
  }
  // Now the expected inside is tested. The dereference needs `result` to be set, so a new path
  // through the block must set it too.
  if (!*result) co_return std::unexpected(CommandError::from_client_error(result->error()));
  co_return std::move(**result);
}

// Answers with an Outcome because a success is raw bytes and not a record. It handles admission
// itself instead of using community_request, since it has to treat the two kinds of failure
// differently: a refusal is passed on, while a failed fetch loses its error and looks the same as
// an image of zero bytes.
core::Task<Outcome> community_icon(Core& core, Uuid blob) {
  std::optional<core::ClientResult<BufferBytes>> result;
  {
    auto admitted = core.unlocked_api();
    if (!admitted) co_return std::move(admitted.error());
    auto fetching = core::fetch_public_blob(admitted->api, blob);
    result = co_await std::move(fetching);
  }
  // The interface shows no image for an empty reply, whatever went wrong.
  if (!*result) co_return BytesReply{};
  co_return BytesReply{std::move(**result)};
}

// The pattern of most commands below: the lambda names the one request and community_request runs
// it. The lambda captures by reference, which holds because the parameters live in this
// coroutine's frame and the task is awaited before the frame ends. Handing the task back without
// awaiting it here would leave those references dangling.
core::Task<CommandResult<core::CommunityOptions>> community_options(Core& core, Uuid id) {
  auto fetched = community_request<core::CommunityOptions>(
      core, [&](ApiClient& api) { return core::fetch_community_options(api, id); });
  co_return co_await std::move(fetched);
}

// The lambda moves `options` out, so it is good for one call; a second could send a record already
// emptied.
core::Task<CommandResult<void>> community_options_update(Core& core, Uuid id, core::UpdateCommunityOptions options) {
  auto updated = community_request<void>(
      core, [&](ApiClient& api) { return core::update_community_options(api, id, std::move(options)); });
  co_return co_await std::move(updated);
}

// Needs the community as well as the channel, unlike the pin commands, which go by the channel id
// alone.
core::Task<CommandResult<void>> channel_options_update(Core& core, Uuid id, Uuid channel,
                                                       core::UpdateChannelOptions options) {
  auto updated = community_request<void>(
      core, [&](ApiClient& api) { return core::update_channel_options(api, id, channel, std::move(options)); });
  co_return co_await std::move(updated);
}

// One command both pins and unpins. `on` is the state wanted, not a toggle, so the caller must
// know which one it is asking for.
core::Task<CommandResult<void>> channel_pin(Core& core, Uuid channel, Uuid message, bool on) {
  auto pinned = community_request<void>(
      core, [&](ApiClient& api) { return core::set_channel_pin(api, channel, message, on); });
  co_return co_await std::move(pinned);
}

// Yields ids only; the caller has to match them to messages it gets elsewhere, such as from
// channel_messages.
core::Task<CommandResult<std::vector<Uuid>>> channel_pins(Core& core, Uuid channel) {
  auto listed = community_request<std::vector<Uuid>>(
      core, [&](ApiClient& api) { return core::fetch_channel_pins(api, channel); });
  co_return co_await std::move(listed);
}

core::Task<CommandResult<core::Invite>> invite_create(Core& core, Uuid id, std::optional<std::int32_t> max_uses,
                                                      std::optional<std::int64_t> expires_in) {
  // Filled by position, so the order must follow the record's fields. An absent limit travels as
  // an empty optional, and neither number is range-checked here.
  core::CreateInviteRequest body{max_uses, expires_in};
  auto created = community_request<core::Invite>(
      core, [&](ApiClient& api) { return core::create_invite(api, id, std::move(body)); });
  co_return co_await std::move(created);
}

core::Task<CommandResult<std::vector<core::Invite>>> invites_list(Core& core, Uuid id) {
  auto listed = community_request<std::vector<core::Invite>>(
      core, [&](ApiClient& api) { return core::list_invites(api, id); });
  co_return co_await std::move(listed);
}

// The code must match exactly, so pass it as invites_list or invite_create returned it, not as a
// user typed it.
core::Task<CommandResult<void>> invite_revoke(Core& core, Uuid id, std::string code) {
  auto revoked = community_request<void>(
      core, [&](ApiClient& api) { return core::revoke_invite(api, id, std::move(code)); });
  co_return co_await std::move(revoked);
}

// Reduction lets a code survive separators: "12-34 56" is looked up as "123456". It only reads
// `code`, so nothing is moved out of the parameter.
core::Task<CommandResult<core::InvitePreview>> invite_preview(Core& core, std::string code) {
  // The frame calls this only once admitted.
  auto previewed = community_request<core::InvitePreview>(
      core, [&](ApiClient& api) { return core::preview_invite(api, core::invite_code_from_text(code)); });
  co_return co_await std::move(previewed);
}

// Reduces the code just as invite_preview does, so text that previewed an invite joins by the same
// one. The summary of the community comes back, with no second request for it.
core::Task<CommandResult<core::CommunitySummary>> invite_join(Core& core, std::string code) {
  auto joined = community_request<core::CommunitySummary>(
      core, [&](ApiClient& api) { return core::join_by_invite(api, core::invite_code_from_text(code)); });
  co_return co_await std::move(joined);
}

core::Task<CommandResult<std::vector<core::CommunityMember>>> community_members(Core& core, Uuid id) {
  auto listed = community_request<std::vector<core::CommunityMember>>(
      core, [&](ApiClient& api) { return core::list_members(api, id); });
  co_return co_await std::move(listed);
}

// Account ids are strings here, not Uuids as for communities, channels and roles, so a malformed
// one is not caught by its type.
core::Task<CommandResult<void>> community_kick(Core& core, Uuid id, std::string account_id) {
  auto kicked = community_request<void>(
      core, [&](ApiClient& api) { return core::kick_member(api, id, std::move(account_id)); });
  co_return co_await std::move(kicked);
}

core::Task<CommandResult<void>> community_ban(Core& core, Uuid id, std::string account_id) {
  auto banned = community_request<void>(
      core, [&](ApiClient& api) { return core::ban_account(api, id, std::move(account_id)); });
  co_return co_await std::move(banned);
}

core::Task<CommandResult<void>> community_unban(Core& core, Uuid id, std::string account_id) {
  auto lifted = community_request<void>(
      core, [&](ApiClient& api) { return core::unban_account(api, id, std::move(account_id)); });
  co_return co_await std::move(lifted);
}

// Banned accounts come back as public profiles, not as the member records community_members gives.
core::Task<CommandResult<std::vector<core::PublicProfile>>> community_bans(Core& core, Uuid id) {
  auto listed = community_request<std::vector<core::PublicProfile>>(
      core, [&](ApiClient& api) { return core::list_bans(api, id); });
  co_return co_await std::move(listed);
}

// Both strings and record are moved inside the lambda, so neither may be used after the request
// has been built.
core::Task<CommandResult<void>> member_options_update(Core& core, Uuid id, std::string account_id,
                                                      core::UpdateMemberOptions options) {
  auto updated = community_request<void>(core, [&](ApiClient& api) {
    return core::update_member_options(api, id, std::move(account_id), std::move(options));
  });
  co_return co_await std::move(updated);
}

// The service answers with the whole role while this command promises only success or failure, so
// the answer is awaited by name and converted instead of being returned directly.
core::Task<CommandResult<void>> role_create(Core& core, Uuid id, std::string name, std::optional<std::int32_t> color,
                                            std::int64_t permissions) {
  // The position is the service's to choose.
  core::RoleRequest body{std::move(name), color, permissions, std::nullopt};
  // The type argument has to be the role, as create_role yields one, even though the command
  // itself returns void.
  auto created = community_request<core::CommunityRole>(
      core, [&](ApiClient& api) { return core::create_role(api, id, std::move(body)); });
  auto answer = co_await std::move(created);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return CommandResult<void>{};
}

// Name and permissions are not optional, so a caller changing one of them must send the current
// value of the other as well. As in role_create, the position is left empty.
core::Task<CommandResult<void>> role_update(Core& core, Uuid id, Uuid role, std::string name,
                                            std::optional<std::int32_t> color, std::int64_t permissions) {
  core::RoleRequest body{std::move(name), color, permissions, std::nullopt};
  auto updated = community_request<void>(
      core, [&](ApiClient& api) { return core::update_role(api, id, role, std::move(body)); });
  co_return co_await std::move(updated);
}

core::Task<CommandResult<void>> role_delete(Core& core, Uuid id, Uuid role) {
  auto deleted = community_request<void>(core, [&](ApiClient& api) { return core::delete_role(api, id, role); });
  co_return co_await std::move(deleted);
}

// The list goes out as given, an empty one included; duplicates are not removed here.
core::Task<CommandResult<void>> member_roles_set(Core& core, Uuid id, std::string account_id,
                                                 std::vector<Uuid> role_ids) {
  core::MemberRolesRequest body{std::move(role_ids)};
  auto set = community_request<void>(core, [&](ApiClient& api) {
    return core::set_member_roles(api, id, std::move(account_id), std::move(body));
  });
  co_return co_await std::move(set);
}

}  // namespace quorvelle::app::communities
