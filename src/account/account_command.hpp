#pragma once
// The one sequence that every account-management command follows: admission through the app
// lock's gate (its refusal is the reply, and nothing else happens), the command's own checks and
// its one authorised request (refreshed and repeated once on a 401, inside the API client),
// leaving the gate exactly once whatever happened, the session written to the credential store
// where the command asks for it, and the reply or the client error as the command's error.
//
// A command gives its exchange (checks and request) and, where it has one, a last step run while
// it still holds the gate (the sign-out of `logout` and `delete_account`).
#include <expected>
#include <string>
#include <utility>

#include "lib/command_error.hpp"
#include "lib/core.hpp"
#include "quorvelle/core/api/api_client.hpp"
#include "quorvelle/core/api/client_error.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::app::account {

// When the session goes to the credential store, after the gate is left.
enum class SaveSession { never, on_success, always };

// A last step that needs nothing.
struct NoFinish {
  template <class Outcome>
  core::Task<void> operator()(core::ApiClient&, Outcome&) const {
    co_return;
  }
};

// Admission, then `body(api)` → core::Task<CommandResult<T>>, then the gate left, on every path.
template <class T, class Body>
core::Task<CommandResult<T>> with_admission(Core& core, Body body) {
  auto unlocked = core.unlocked_api();
  if (!unlocked) co_return std::unexpected(std::move(unlocked.error()));
  CommandResult<T> result = co_await body(unlocked->api);
  unlocked->admission.leave();
  co_return result;
}

// `exchange(api)` → core::Task<core::ClientResult<T>>; `finish(api, outcome)` → core::Task<void>,
// run on every path while the gate is still held and free to change the outcome.
template <class T, class Exchange, class Finish = NoFinish>
core::Task<CommandResult<T>> run_account_command(Core& core, SaveSession save, Exchange exchange,
                                                 Finish finish = {}) {
  auto outcome = co_await with_admission<core::ClientResult<T>>(
      core, [&](core::ApiClient& api) -> core::Task<CommandResult<core::ClientResult<T>>> {
        core::ClientResult<T> done = co_await exchange(api);
        co_await finish(api, done);
        co_return done;
      });
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  if (save == SaveSession::always || (save == SaveSession::on_success && *outcome)) co_await core.save_session();
  if (!*outcome) co_return std::unexpected(CommandError::from_client_error(outcome->error()));
  co_return std::move(**outcome);
}

// The exchange of a plain request: its reply decoded as `Reply`, where an empty body is a
// protocol error, or `core::NoPayload` for a reply that carries nothing.
template <class Reply>
[[nodiscard]] core::ClientResult<Reply> reply_of(core::ClientResult<core::ApiReply<Reply>>&& answer) {
  if constexpr (std::is_same_v<Reply, core::NoPayload>) {
    if (!answer) return std::unexpected(std::move(answer.error()));
    return core::NoPayload{};
  } else {
    return core::required_reply(std::move(answer));
  }
}

template <class Reply>
core::Task<CommandResult<Reply>> account_request(Core& core, SaveSession save, core::HttpMethod method,
                                                 std::string path) {
  co_return co_await run_account_command<Reply>(core, save, [&](core::ApiClient& api) -> core::Task<core::ClientResult<Reply>> {
    co_return reply_of(co_await api.authorized_request<Reply>(method, path));
  });
}

template <class Reply, class Body>
core::Task<CommandResult<Reply>> account_request(Core& core, SaveSession save, core::HttpMethod method,
                                                 std::string path, const Body& body) {
  co_return co_await run_account_command<Reply>(core, save, [&](core::ApiClient& api) -> core::Task<core::ClientResult<Reply>> {
    co_return reply_of(co_await api.authorized_request<Reply>(method, path, body));
  });
}

}  // namespace quorvelle::app::account
