// The community and public-channel commands on the command bridge.
#include "communities/administration_commands.hpp"
#include "communities/community_commands.hpp"
#include "communities/private_channels.hpp"
#include "lib/bridge.hpp"
#include "lib/core.hpp"

namespace quorvelle::app {

// Binds each bridge name to its function. The lambdas capture nothing: the core and the arguments
// come from the Call. Values read with arg go to plain parameters, those read with opt to
// std::optional ones. The quoted names are what callers use, so renaming one here means renaming
// it there too.
void route_community_commands(Bridge& bridge) {
  using namespace communities;
  bridge.route("communities_list", command_body([](Call& c) { return communities_list(c.core()); }));
  bridge.route("community_detail", command_body([](Call& c) { return community_detail(c.core(), c.arg<Uuid>("id")); }));
  // Creation reads isPublic as a plain bool, so the caller states the visibility.
  bridge.route("community_create", command_body([](Call& c) {
                 return community_create(c.core(), c.arg<std::string>("name"), c.opt<std::string>("description"),
                                         c.arg<bool>("isPublic"));
               }));
  // Here only id is read with arg. The other three reach the function as optionals, so an update
  // that omits isPublic differs from one that sends false.
  bridge.route("community_update", command_body([](Call& c) {
                 return community_update(c.core(), c.arg<Uuid>("id"), c.opt<std::string>("name"),
                                         c.opt<std::string>("description"), c.opt<bool>("isPublic"));
               }));
  bridge.route("community_delete", command_body([](Call& c) { return community_delete(c.core(), c.arg<Uuid>("id")); }));
  bridge.route("community_explore",
               command_body([](Call& c) { return community_explore(c.core(), c.arg<std::string>("query")); }));
  bridge.route("community_join", command_body([](Call& c) { return community_join(c.core(), c.arg<Uuid>("id")); }));
  bridge.route("community_leave", command_body([](Call& c) { return community_leave(c.core(), c.arg<Uuid>("id")); }));
  // In the channel commands, id is the community and channel the channel.
  bridge.route("channel_create", command_body([](Call& c) {
                 return channel_create(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("name"),
                                       c.opt<std::string>("topic"));
               }));
  // Both identifiers are Uuid, so swapping them would still compile; the order must follow the
  // declaration, community first.
  bridge.route("channel_update", command_body([](Call& c) {
                 return channel_update(c.core(), c.arg<Uuid>("id"), c.arg<Uuid>("channel"), c.opt<std::string>("name"),
                                       c.opt<std::string>("topic"));
               }));
  bridge.route("channel_delete", command_body([](Call& c) {
                 return channel_delete(c.core(), c.arg<Uuid>("id"), c.arg<Uuid>("channel"));
               }));
  // From here on the message commands name only the channel, without its community.
  bridge.route("channel_messages", command_body([](Call& c) {
                 return channel_messages(c.core(), c.arg<Uuid>("channel"), c.opt<Uuid>("before"));
               }));
  // The key is replyTo in camel case, while the parameter is reply_to.
  bridge.route("channel_post", command_body([](Call& c) {
                 return channel_post(c.core(), c.arg<Uuid>("channel"), c.arg<std::string>("body"),
                                     c.opt<Uuid>("replyTo"));
               }));
  // Channel comes before message, again two values of one type that the compiler cannot tell
  // apart.
  bridge.route("channel_edit", command_body([](Call& c) {
                 return channel_edit(c.core(), c.arg<Uuid>("channel"), c.arg<Uuid>("message"), c.arg<std::string>("body"));
               }));
  bridge.route("channel_delete_message", command_body([](Call& c) {
                 return channel_delete_message(c.core(), c.arg<Uuid>("channel"), c.arg<Uuid>("message"));
               }));
  // One command serves both directions, told apart by the remove flag.
  bridge.route("channel_react", command_body([](Call& c) {
                 return channel_react(c.core(), c.arg<Uuid>("channel"), c.arg<Uuid>("message"),
                                      c.arg<std::string>("emoji"), c.arg<bool>("remove"));
               }));
  // These two calls add the remaining community routes, so calling this one function registers
  // them together with the ones above.
  route_administration_commands(bridge);
  route_private_channel_commands(bridge);
}

}  // namespace quorvelle::app
