#pragma once
#include "lib/bridge.hpp"

namespace quorvelle::app {

// Routes the eight lock commands to their bodies with the Core's lock context. None passes the
// admission gate.
void route_lock_commands(Bridge& bridge);

}  // namespace quorvelle::app
