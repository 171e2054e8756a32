// The attachment and profile-image commands on the command bridge.
#include "files/file_commands.hpp"
#include "lib/core.hpp"

namespace quorvelle::app::files {
namespace {

// The handler of a command body that reads its arguments from the call; the body is a lambda
// without captures, so the coroutine keeps no reference to a lambda object.
template <class Body>
AsyncHandler handler(Body) {
  static_assert(std::is_empty_v<Body>);
  return [](Call& c) -> core::Task<Outcome> {
    auto running = Body{}(c);
    co_return outcome_of(co_await std::move(running));
  };
}

// The same for a body that gives its outcome itself (a byte reply).
template <class Body>
AsyncHandler raw_handler(Body) {
  static_assert(std::is_empty_v<Body>);
  return [](Call& c) -> core::Task<Outcome> {
    auto running = Body{}(c);
    co_return co_await std::move(running);
  };
}

}  // namespace

void route_file_commands(Bridge& bridge) {
  bridge.route("send_attachment", handler([](Call& c) { return send_attachment(c.core(), c); }));
  bridge.route("attachment_bytes", raw_handler([](Call& c) {
                 return attachment_bytes(c.core(), c.arg<Uuid>("conversation"), c.arg<Uuid>("message"));
               }));
  bridge.route("save_attachment", handler([](Call& c) {
                 return save_attachment(c.core(), c.arg<Uuid>("conversation"), c.arg<Uuid>("message"));
               }));
  bridge.route("set_profile_image", handler([](Call& c) { return set_profile_image(c.core(), c); }));
  bridge.route("profile_image", raw_handler([](Call& c) {
                 return profile_image(c.core(), c.opt<std::string>("account"), c.arg<std::string>("which"));
               }));
  bridge.route("my_profile_images", handler([](Call& c) { return my_profile_images(c.core()); }));
}

}  // namespace quorvelle::app::files
