#pragma once
// The application context is built on a short-lived thread of its own with a large stack.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "config/app_config.hpp"

namespace quorvelle::shell {

inline constexpr std::size_t kContextStack = 8 * 1024 * 1024;
inline constexpr int kContextFailure = 101;

using ContextBuilder = std::function<std::expected<app::config::AppContext, std::string>()>;

// Runs `build` on a new thread whose stack is 8 MiB and waits for it. A context that cannot be
// built is a fault of the program itself, not of the user's setup: when the thread cannot be
// created, or `build` fails or throws, the message goes to standard error and the process ends
// with exit code 101.
app::config::AppContext build_context_on_large_stack(const ContextBuilder& build);

}  // namespace quorvelle::shell
