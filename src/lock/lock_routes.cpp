#include "lock/lock_routes.hpp"

#include "lib/core.hpp"
#include "lock/lock_commands.hpp"

namespace quorvelle::app {
namespace {

template <class T>
Outcome to_outcome(CommandResult<T> result) {
  if (!result) return std::move(result.error());
  if constexpr (std::is_void_v<T>) return reply_null();
  else return reply_with(*result);
}

SecretString text_arg(Call& call, std::string_view key) { return SecretString(call.arg<std::string>(key)); }

}  // namespace

void route_lock_commands(Bridge& bridge) {
  bridge.route("lock_status", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return reply_with(co_await lock_status(c.core().lock_context()));
               }));
  bridge.route("lock_enable", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return to_outcome(co_await lock_enable(c.core().lock_context(), text_arg(c, "code"),
                                                           c.arg<std::uint32_t>("autoMinutes")));
               }));
  bridge.route("lock_change", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return to_outcome(
                     co_await lock_change(c.core().lock_context(), text_arg(c, "old"), text_arg(c, "new")));
               }));
  bridge.route("lock_set_minutes", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return to_outcome(co_await lock_set_minutes(c.core().lock_context(), c.arg<std::uint32_t>("autoMinutes")));
               }));
  bridge.route("lock_disable", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return to_outcome(co_await lock_disable(c.core().lock_context(), text_arg(c, "code")));
               }));
  bridge.route("lock_now", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return to_outcome(co_await lock_now(c.core().lock_context()));
               }));
  bridge.route("lock_open", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return to_outcome(co_await lock_open(c.core().lock_context(), text_arg(c, "code")));
               }));
  bridge.route("lock_forget", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return to_outcome(co_await lock_forget(c.core().lock_context()));
               }));
}

}  // namespace quorvelle::app
