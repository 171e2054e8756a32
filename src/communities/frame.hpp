#pragma once
// The frame of every community command: admission (the API client, "config" without one, then
// the lock gate, "locked" while the app is locked), one request to the service, its failure
// turned into the command error unchanged, and the gate left before the result is handed back,
// on every path (the admission is a token held only around the request).
#include <optional>
#include <type_traits>
#include <utility>

#include "lib/command_error.hpp"
#include "lib/core.hpp"
#include "quorvelle/core/api/client_error.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::app::communities {

// `send(api)` gives the task of the one request.
template <class T, class Send>
core::Task<CommandResult<T>> community_request(Core& core, Send send) {
  std::optional<core::ClientResult<T>> result;
  {
    auto admitted = core.unlocked_api();
    if (!admitted) co_return std::unexpected(std::move(admitted.error()));
    auto request = send(admitted->api);
    result = co_await std::move(request);
  }
  if (!*result) co_return std::unexpected(CommandError::from_client_error(result->error()));
  if constexpr (std::is_void_v<T>) {
    co_return CommandResult<void>{};
  } else {
    co_return std::move(**result);
  }
}

}  // namespace quorvelle::app::communities
