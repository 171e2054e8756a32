// Drafts, scheduled messages, stars, the files list, usage figures and the export on the command
// bridge.
#include "extras/local_commands.hpp"
#include "lib/bridge.hpp"
#include "lib/core.hpp"

namespace quorvelle::app {

// Each lambda reads its arguments out of the call by name and returns the command's task. The
// commands take these values by value, so apart from the core a running task does not refer back
// to them. The argument names are what the caller has to send.
void route_local_commands(Bridge& bridge) {
  bridge.route("draft_set", command_body([](Call& c) {
                 return extras::draft_set(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("text"));
               }));
  // The time is in Unix seconds and is checked by the command, not here: at 1,000,000 it accepts
  // 1,000,030 up to 32,622,400.
  bridge.route("schedule_message", command_body([](Call& c) {
                 return extras::schedule_message(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("body"),
                                                 c.arg<std::int64_t>("sendAt"));
               }));
  // The one route here whose name differs from its function's.
  bridge.route("scheduled_list", command_body([](Call& c) { return extras::scheduled_entries(c.core()); }));
  bridge.route("scheduled_cancel",
               command_body([](Call& c) { return extras::scheduled_cancel(c.core(), c.arg<Uuid>("id")); }));
  bridge.route("star_message", command_body([](Call& c) {
                 return extras::star_message(c.core(), c.arg<Uuid>("id"), c.arg<Uuid>("message"), c.arg<bool>("on"));
               }));
  bridge.route("starred_list", command_body([](Call& c) { return extras::starred_list(c.core()); }));
  // Read as optional: without a conversation the list spans all of them.
  bridge.route("files_list",
               command_body([](Call& c) { return extras::files_list(c.core(), c.opt<Uuid>("conversation")); }));
  bridge.route("usage_stats",
               command_body([](Call& c) { return extras::usage_stats(c.core(), c.arg<std::int64_t>("offsetMinutes")); }));
  // The name affects the file name alone; the authors map goes to the collecting of the entries.
  bridge.route("export_conversation", command_body([](Call& c) {
                 return extras::export_conversation(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("name"),
                                                    c.arg<std::map<std::string, std::string>>("authors"));
               }));
}

}  // namespace quorvelle::app
