/*
 * Binds the lock commands to their names on the bridge. Each handler builds a fresh lock context
 * from the call's core, reads its arguments by name, awaits the command and converts the result
 * into a reply.
 */
#include "lock/lock_routes.hpp"

#include "lib/core.hpp"
#include "lock/lock_commands.hpp"

namespace quorvelle::app {

void route_lock_commands(Bridge& bridge) {
  bridge.route("lock_status", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 // lock_status returns a plain status with no error case, hence reply_with instead
                 // of outcome_of.
                 co_return reply_with(co_await lock_status(c.core().lock_context()));
               }));
  bridge.route("lock_enable", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return outcome_of(co_await lock_enable(c.core().lock_context(), c.secret("code"),
                                                           c.arg<std::uint32_t>("autoMinutes")));
               }));
  bridge.route("lock_change", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return outcome_of(
                     co_await lock_change(c.core().lock_context(), c.secret("old"), c.secret("new")));
               }));
  bridge.route("lock_set_minutes", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 // Asks for no code, but the store refuses the change while it does not hold the
                 // lock key.
                 co_return outcome_of(co_await lock_set_minutes(c.core().lock_context(), c.arg<std::uint32_t>("autoMinutes")));
               }));
  bridge.route("lock_disable", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return outcome_of(co_await lock_disable(c.core().lock_context(), c.secret("code")));
               }));
  bridge.route("lock_now", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 // Holding a gate admission here would count this command as in flight, and its
                 // own wait for idle would run to the limit.
                 co_return outcome_of(co_await lock_now(c.core().lock_context()));
               }));
  bridge.route("lock_open", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return outcome_of(co_await lock_open(c.core().lock_context(), c.secret("code")));
               }));
  bridge.route("lock_forget", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 // lock_forget has no error return, so the reply is a success even when the memory
                 // wipe is skipped.
                 co_return outcome_of(co_await lock_forget(c.core().lock_context()));
               }));
}

}  // namespace quorvelle::app
