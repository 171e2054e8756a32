// The account-management commands on the command bridge.
#include "account/management.hpp"

namespace quorvelle::app::account {

namespace {

// A reply without payload answers null; everything else as the bridge answers it.
template <class T>
Outcome to_outcome(CommandResult<T>&& r) {
  // Chosen at compile time from the command's result type: logout yields NoPayload, so its success
  // becomes null, while link_start yields LinkStarted and goes through outcome_of. The branch not
  // taken is never instantiated for that type.
  if constexpr (std::is_same_v<T, core::NoPayload>) {
    if (!r) return std::move(r.error());
    return reply_null();
  } else {
    return outcome_of(std::move(r));
  }
}

// The handler of a command body that reads its arguments from the call; the body is a lambda
// without captures, so the coroutine keeps no reference to a lambda object.
template <class Body>
AsyncHandler handler(Body) {
  // The parameter serves only to deduce the type. A lambda with captures would lose them when a
  // new Body is made below, so it is refused here at compile time.
  static_assert(std::is_empty_v<Body>);
  // Body{} makes a new object for each call, which works because a lambda without captures is
  // default-constructible. The body returns the command's task, and the reply is built after that
  // task has finished.
  return [](Call& c) -> core::Task<Outcome> { co_return to_outcome(co_await Body{}(c)); };
}

}  // namespace

void route_management_commands(Bridge& bridge) {
  bridge.route("link_start", handler([](Call& c) { return link_start(c.core()); }));
  bridge.route("link_poll", handler([](Call& c) { return link_poll(c.core()); }));
  // The code is passed on as typed; link_approve normalises it before it goes into a request path.
  bridge.route("link_approve", handler([](Call& c) { return link_approve(c.core(), c.arg<std::string>("code")); }));

  bridge.route("devices", handler([](Call& c) { return list_devices(c.core()); }));
  bridge.route("rename_device", handler([](Call& c) {
                 return rename_device(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("name"));
               }));
  bridge.route("revoke_device", handler([](Call& c) { return revoke_device(c.core(), c.arg<Uuid>("id")); }));
  bridge.route("revoke_other_devices", handler([](Call& c) { return revoke_other_devices(c.core()); }));

  // Account identifiers travel as plain strings here, unlike device identifiers, which are read as
  // Uuid; unblock checks the form itself because it puts the value into a path.
  bridge.route("block_account", handler([](Call& c) { return block_account(c.core(), c.arg<std::string>("accountId")); }));
  bridge.route("unblock", handler([](Call& c) { return unblock(c.core(), c.arg<std::string>("accountId")); }));
  bridge.route("blocks", handler([](Call& c) { return blocks(c.core()); }));
  bridge.route("user_profile", handler([](Call& c) { return user_profile(c.core(), c.arg<std::string>("identifier")); }));
  bridge.route("account_events", handler([](Call& c) { return account_events(c.core()); }));

  // The record is named twice, in c.record and in the reader list; key and type must agree in
  // both.
  bridge.route("update_profile",
               handler([](Call& c) { return update_profile(c.core(), c.record<core::UpdateProfileRequest>("update")); }),
               {{"update", &read_record_arg<core::UpdateProfileRequest>}});
  bridge.route("totp_setup", handler([](Call& c) { return totp_setup(c.core()); }));
  bridge.route("totp_enable", handler([](Call& c) { return totp_enable(c.core(), c.arg<std::string>("code")); }));
  bridge.route("totp_disable", handler([](Call& c) { return totp_disable(c.core(), c.arg<std::string>("code")); }));
  bridge.route("report", handler([](Call& c) { return report(c.core(), c.record<core::ReportRequest>("report")); }),
               {{"report", &read_record_arg<core::ReportRequest>}});

  // totpCode may be absent, in which case the command receives an empty optional.
  bridge.route("delete_account", handler([](Call& c) {
                 return delete_account(c.core(), c.arg<std::string>("confirmUsername"), c.opt<std::string>("totpCode"));
               }));
  bridge.route("logout", handler([](Call& c) { return logout(c.core()); }));
}

}  // namespace quorvelle::app::account
