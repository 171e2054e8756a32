// The commands that run a community, on the command bridge.
#include "communities/administration_commands.hpp"
#include "lib/core.hpp"

namespace quorvelle::app::communities {

// Ties each command name to a lambda that reads the arguments from the call and starts the
// matching coroutine. The names and argument keys are the contract with the interface, so renaming
// one here breaks its callers. Arguments are read before the command begins and are passed by
// value, so the coroutine owns them across its suspensions. command_body wraps commands that
// return a CommandResult, raw_command_body the one that builds its own Outcome.
void route_administration_commands(Bridge& bridge) {
  // Gets the whole call and not single arguments, because the command reads a header and the raw
  // body from it.
  bridge.route("community_set_icon", command_body([](Call& c) { return community_set_icon(c.core(), c); }));
  // Needs the raw wrapper because community_icon already returns an Outcome, with bytes on
  // success.
  bridge.route("community_icon", raw_command_body([](Call& c) { return community_icon(c.core(), c.arg<Uuid>("blob")); }));
  bridge.route("community_options",
               command_body([](Call& c) { return community_options(c.core(), c.arg<Uuid>("id")); }));
  // A record argument is named twice: in the lambda, which takes it, and in the list at the end,
  // which gives the bridge its reader. Key and type must agree in both places, so change them
  // together.
  bridge.route("community_options_update",
               command_body([](Call& c) {
                 return community_options_update(c.core(), c.arg<Uuid>("id"),
                                                 c.record<core::UpdateCommunityOptions>("options"));
               }),
               {{"options", &read_record_arg<core::UpdateCommunityOptions>}});
  // Same double entry as above, with the channel's own record type; the community's reader would
  // not fit here.
  bridge.route("channel_options_update",
               command_body([](Call& c) {
                 return channel_options_update(c.core(), c.arg<Uuid>("id"), c.arg<Uuid>("channel"),
                                               c.record<core::UpdateChannelOptions>("options"));
               }),
               {{"options", &read_record_arg<core::UpdateChannelOptions>}});
  bridge.route("channel_pin", command_body([](Call& c) {
                 return channel_pin(c.core(), c.arg<Uuid>("channel"), c.arg<Uuid>("message"), c.arg<bool>("on"));
               }));
  bridge.route("channel_pins", command_body([](Call& c) { return channel_pins(c.core(), c.arg<Uuid>("channel")); }));
  // opt yields an empty optional where arg would demand a value, so an invite can be asked for
  // without a limit on uses or time. Keys are in camel case: "maxUses" here becomes max_uses in
  // the command.
  bridge.route("invite_create", command_body([](Call& c) {
                 return invite_create(c.core(), c.arg<Uuid>("id"), c.opt<std::int32_t>("maxUses"),
                                      c.opt<std::int64_t>("expiresIn"));
               }));
  bridge.route("invites_list", command_body([](Call& c) { return invites_list(c.core(), c.arg<Uuid>("id")); }));
  // The code is passed on as plain text by this route and the next two; whether it gets reduced is
  // decided in the command, not here.
  bridge.route("invite_revoke", command_body([](Call& c) {
                 return invite_revoke(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("code"));
               }));
  bridge.route("invite_preview",
               command_body([](Call& c) { return invite_preview(c.core(), c.arg<std::string>("code")); }));
  bridge.route("invite_join", command_body([](Call& c) { return invite_join(c.core(), c.arg<std::string>("code")); }));
  bridge.route("community_members",
               command_body([](Call& c) { return community_members(c.core(), c.arg<Uuid>("id")); }));
  bridge.route("community_kick", command_body([](Call& c) {
                 return community_kick(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("accountId"));
               }));
  bridge.route("community_ban", command_body([](Call& c) {
                 return community_ban(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("accountId"));
               }));
  bridge.route("community_unban", command_body([](Call& c) {
                 return community_unban(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("accountId"));
               }));
  bridge.route("community_bans", command_body([](Call& c) { return community_bans(c.core(), c.arg<Uuid>("id")); }));
  // The third route with a record argument, and so the third with a reader list; the others take
  // plain values.
  bridge.route("member_options_update",
               command_body([](Call& c) {
                 return member_options_update(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("accountId"),
                                              c.record<core::UpdateMemberOptions>("options"));
               }),
               {{"options", &read_record_arg<core::UpdateMemberOptions>}});
  // Only the color may be left out. Permissions are read as a 64-bit integer, so the value must
  // stay that wide all the way to the request.
  bridge.route("role_create", command_body([](Call& c) {
                 return role_create(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("name"),
                                    c.opt<std::int32_t>("color"), c.arg<std::int64_t>("permissions"));
               }));
  // Takes the same values as role_create plus the role's id, with the same one optional.
  bridge.route("role_update", command_body([](Call& c) {
                 return role_update(c.core(), c.arg<Uuid>("id"), c.arg<Uuid>("role"), c.arg<std::string>("name"),
                                    c.opt<std::int32_t>("color"), c.arg<std::int64_t>("permissions"));
               }));
  bridge.route("role_delete", command_body([](Call& c) {
                 return role_delete(c.core(), c.arg<Uuid>("id"), c.arg<Uuid>("role"));
               }));
  // The roles arrive as a list of ids under one key, so one malformed id concerns the whole
  // argument, not a single role.
  bridge.route("member_roles_set", command_body([](Call& c) {
                 return member_roles_set(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("accountId"),
                                         c.arg<std::vector<Uuid>>("roleIds"));
               }));
}

}  // namespace quorvelle::app::communities
