#pragma once
// Every device of an account belongs to the groups of the account's conversations, or it cannot
// read them. A device linked later is not in the groups made before it; each device repairs
// that for its account, at most once every 300 seconds, from inbox synchronisation.
#include <string>

#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::app {

class Core;

inline constexpr std::int64_t kOwnDeviceCheckSeconds = 300;

// Adds the devices of the signed-in account that a cached conversation's group lacks, one
// "add_my_devices" commit per group, and writes the local state. Runs only when
// `Core::next_device_check` has passed (it moves 300 s ahead before any work); reports nothing.
core::Task<void> add_missing_own_devices(Core& core, std::string account_id);

}  // namespace quorvelle::app
