/*
 * Maps the names the web interface calls to the functions that register, sign in, recover and set
 * up an account. A handler reads its arguments from the Call by key, runs one account function and
 * hands the result to outcome_of, so a value and an error leave by the same path. Passwords and
 * phrases are read with c.secret, other text with c.arg.
 */
#include "account/account.hpp"
#include "lib/core.hpp"

namespace quorvelle::app::account {

void route_commands(Bridge& bridge) {
  bridge.route("register", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return outcome_of(co_await register_account(c.core(), c.arg<std::string>("username"),
                                                                c.secret("password")));
               }));
  bridge.route("login", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return outcome_of(co_await login(c.core(), c.arg<std::string>("identifier"), c.secret("password")));
               }));
  bridge.route("login_totp", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return outcome_of(
                     co_await login_totp(c.core(), c.arg<std::string>("challengeId"), c.arg<std::string>("code")));
               }));
  // recover takes the identifier as a view; co_await stands in the same full expression as c.arg,
  // so the viewed text lasts until recovery ends.
  bridge.route("recover", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return outcome_of(co_await recover(c.core(), c.arg<std::string>("identifier"), c.secret("phrase"),
                                                       c.secret("newPassword")));
               }));
  bridge.route("auth_state", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return outcome_of(co_await auth_state(c.core()));
               }));
  bridge.route("me", AsyncHandler([](Call& c) -> core::Task<Outcome> { co_return outcome_of(co_await me(c.core())); }));
  bridge.route("setup_with_phrase", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 co_return outcome_of(co_await setup_with_phrase(c.core(), c.secret("phrase")));
               }));
  // This command and the next need only the secure store and await nothing, hence SyncHandler.
  bridge.route("recovery_phrase",
               SyncHandler([](Call& c) { return outcome_of(recovery_phrase(c.core().secure_store())); }));
  // The key and record type given to the reader must match those in c.record.
  bridge.route(
      "confirm_backup",
      SyncHandler([](Call& c) {
        return outcome_of(confirm_backup(c.core().secure_store(), c.record<std::vector<core::QuizAnswer>>("answers")));
      }),
      {{"answers", &read_record_arg<std::vector<core::QuizAnswer>>}});
}

}  // namespace quorvelle::app::account
