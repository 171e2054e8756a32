// The conversation and message commands on the command bridge.
#include "chat/chat_commands.hpp"
#include "lib/bridge.hpp"
#include "lib/core.hpp"

namespace quorvelle::app::chat {

// Ties each command name to a lambda that reads the arguments from its Call and returns the
// command's task. The lambdas capture nothing, so a route holds no state of its own. Command names
// and argument keys are plain strings agreed with the callers: a name changed on one side only
// breaks the command, and the compiler cannot notice.
void route_chat_commands(Bridge& bridge) {
  bridge.route("start_conversation",
               command_body([](Call& c) { return start_conversation(c.core(), c.arg<std::string>("identifier")); }));
  bridge.route("accept_conversation", command_body([](Call& c) { return accept_conversation(c.core(), c.arg<Uuid>("id")); }));
  bridge.route("decline_conversation", command_body([](Call& c) { return decline_conversation(c.core(), c.arg<Uuid>("id")); }));
  bridge.route("send_typing",
               command_body([](Call& c) { return send_typing(c.core(), c.arg<Uuid>("id"), c.arg<bool>("active")); }));
  bridge.route("send_message", command_body([](Call& c) {
                 // opt serves the two parameters that are std::optional, arg those that must have
                 // a value. The key is replyTo although the C++ parameter is reply_to.
                 return send_message(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("body"), c.opt<Uuid>("replyTo"),
                                     c.opt<bool>("forwarded"));
               }));
  bridge.route("edit_message", command_body([](Call& c) {
                 return edit_message(c.core(), c.arg<Uuid>("id"), c.arg<Uuid>("target"), c.arg<std::string>("body"));
               }));
  bridge.route("delete_message",
               command_body([](Call& c) { return delete_message(c.core(), c.arg<Uuid>("id"), c.arg<Uuid>("target")); }));
  bridge.route("react", command_body([](Call& c) {
                 // One route both sets and takes back a reaction; remove decides which.
                 return react(c.core(), c.arg<Uuid>("id"), c.arg<Uuid>("target"), c.arg<std::string>("emoji"),
                              c.arg<bool>("remove"));
               }));
  bridge.route("pin_message", command_body([](Call& c) {
                 return pin_message(c.core(), c.arg<Uuid>("id"), c.arg<Uuid>("target"), c.arg<bool>("pinned"));
               }));
  bridge.route("mark_read", command_body([](Call& c) { return mark_read(c.core(), c.arg<Uuid>("id"), c.arg<bool>("receipt")); }));
  bridge.route("set_disappearing", command_body([](Call& c) {
                 // seconds stays optional down to set_disappearing, so that no value and 0 remain
                 // distinct there.
                 return set_disappearing(c.core(), c.arg<Uuid>("id"), c.opt<std::uint32_t>("seconds"));
               }));
  // The one command here that also needs the AppHandle.
  bridge.route("sync_messages", command_body([](Call& c) { return sync_messages(c.app(), c.core()); }));
  bridge.route("safety_number", command_body([](Call& c) { return safety_number(c.core(), c.arg<Uuid>("id")); }));
}

}  // namespace quorvelle::app::chat
