// The attachment and profile-image commands on the command bridge.
#include "files/file_commands.hpp"
#include "lib/core.hpp"

namespace quorvelle::app::files {
// Binds each command name to its handler: those that return an Outcome go through
// raw_command_body, those that return a CommandResult through command_body.
void route_file_commands(Bridge& bridge) {
  bridge.route("send_attachment", command_body([](Call& c) { return send_attachment(c.core(), c); }));
  bridge.route("attachment_bytes", raw_command_body([](Call& c) {
                 return attachment_bytes(c.core(), c.arg<Uuid>("conversation"), c.arg<Uuid>("message"));
               }));
  bridge.route("save_attachment", command_body([](Call& c) {
                 return save_attachment(c.core(), c.arg<Uuid>("conversation"), c.arg<Uuid>("message"));
               }));
  // Takes the whole call, since the image is its raw body rather than a named argument.
  bridge.route("set_profile_image", command_body([](Call& c) { return set_profile_image(c.core(), c); }));
  bridge.route("profile_image", raw_command_body([](Call& c) {
                 // Without "account" the user's own image is read; a "which" other than "banner"
                 // reads the avatar.
                 return profile_image(c.core(), c.opt<std::string>("account"), c.arg<std::string>("which"));
               }));
  bridge.route("my_profile_images", command_body([](Call& c) { return my_profile_images(c.core()); }));
}

}  // namespace quorvelle::app::files
