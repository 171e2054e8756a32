// The group commands on the command bridge.
#include "groups/group_commands.hpp"
#include "lib/bridge.hpp"
#include "lib/core.hpp"

namespace quorvelle::app::groups {

// Bridge::add throws on a name that is not in the command table, on the wrong mode and on a second
// route for a name, so a mistake here shows at registration. The keys have to be those the table
// declares, or Call::find throws during the call.
void route_group_commands(Bridge& bridge) {
  bridge.route("set_group_image", command_body([](Call& c) { return set_group_image(c.core(), c); }));
  // group_image builds its Outcome itself, bytes or error, where the other handlers return a
  // CommandResult; hence the other wrapper.
  bridge.route("group_image", raw_command_body([](Call& c) { return group_image(c.core(), c.arg<Uuid>("id")); }));
  bridge.route("create_group", command_body([](Call& c) {
                 return create_group(c.core(), c.arg<std::string>("name"), c.arg<std::vector<std::string>>("members"));
               }));
  bridge.route("group_add_members", command_body([](Call& c) {
                 return add_members(c.core(), c.arg<Uuid>("id"), c.arg<std::vector<std::string>>("members"));
               }));
  bridge.route("group_remove_member", command_body([](Call& c) {
                 return remove_member(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("accountId"));
               }));
  // The role is a record argument, so its reader has to be given with the route; without it the
  // registration throws.
  bridge.route("group_set_role",
               command_body([](Call& c) {
                 return set_role(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("accountId"),
                                 c.record<core::GroupRole>("role"));
               }),
               {{"role", &read_record_arg<core::GroupRole>}});
  bridge.route("group_leave", command_body([](Call& c) { return leave(c.core(), c.arg<Uuid>("id")); }));
  bridge.route("group_update_info", command_body([](Call& c) {
                 return update_info(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("name"),
                                    c.opt<std::string>("description"));
               }));
}

}  // namespace quorvelle::app::groups
