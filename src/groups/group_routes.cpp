// The group commands on the command bridge.
#include "groups/group_commands.hpp"
#include "lib/bridge.hpp"
#include "lib/core.hpp"

namespace quorvelle::app::groups {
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

}  // namespace

void route_group_commands(Bridge& bridge) {
  bridge.route("create_group", handler([](Call& c) {
                 return create_group(c.core(), c.arg<std::string>("name"), c.arg<std::vector<std::string>>("members"));
               }));
  bridge.route("group_add_members", handler([](Call& c) {
                 return add_members(c.core(), c.arg<Uuid>("id"), c.arg<std::vector<std::string>>("members"));
               }));
  bridge.route("group_remove_member", handler([](Call& c) {
                 return remove_member(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("accountId"));
               }));
  bridge.route("group_set_role",
               handler([](Call& c) {
                 return set_role(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("accountId"),
                                 c.record<core::GroupRole>("role"));
               }),
               {{"role", &read_record_arg<core::GroupRole>}});
  bridge.route("group_leave", handler([](Call& c) { return leave(c.core(), c.arg<Uuid>("id")); }));
  bridge.route("group_update_info", handler([](Call& c) {
                 return update_info(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("name"),
                                    c.opt<std::string>("description"));
               }));
}

}  // namespace quorvelle::app::groups
