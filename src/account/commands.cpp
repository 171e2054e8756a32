#include "account/account.hpp"
#include "lib/core.hpp"

namespace quorvelle::app::account {

namespace {

template <class T>
Outcome to_outcome(Result<T>&& r) {
  if (!r) return std::move(r.error());
  if constexpr (std::is_void_v<T>) return reply_null();
  else return reply_with(*r);
}

SecretString secret_arg(Call& call, std::string_view key) { return SecretString(call.arg<std::string>(key)); }

}  // namespace

void route_commands(Bridge& bridge) {
  bridge.route("register", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return to_outcome(co_await register_account(c.core(), c.arg<std::string>("username"),
                                                                secret_arg(c, "password")));
               }));
  bridge.route("login", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return to_outcome(co_await login(c.core(), c.arg<std::string>("identifier"), secret_arg(c, "password")));
               }));
  bridge.route("login_totp", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return to_outcome(
                     co_await login_totp(c.core(), c.arg<std::string>("challengeId"), c.arg<std::string>("code")));
               }));
  bridge.route("recover", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return to_outcome(co_await recover(c.core(), c.arg<std::string>("identifier"), secret_arg(c, "phrase"),
                                                       secret_arg(c, "newPassword")));
               }));
  bridge.route("auth_state", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return to_outcome(co_await auth_state(c.core()));
               }));
  bridge.route("me", AsyncHandler([](Call& c) -> core::Task<Outcome> { co_return to_outcome(co_await me(c.core())); }));
  bridge.route("setup_with_phrase", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return to_outcome(co_await setup_with_phrase(c.core(), secret_arg(c, "phrase")));
               }));
  bridge.route("recovery_phrase",
               SyncHandler([](Call& c) { return to_outcome(recovery_phrase(c.core().secure_store())); }));
  bridge.route(
      "confirm_backup",
      SyncHandler([](Call& c) {
        return to_outcome(confirm_backup(c.core().secure_store(), c.record<std::vector<core::QuizAnswer>>("answers")));
      }),
      {{"answers", &read_record_arg<std::vector<core::QuizAnswer>>}});
}

}  // namespace quorvelle::app::account
