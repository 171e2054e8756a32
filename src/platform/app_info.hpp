#pragma once
#include "lib/bridge.hpp"

namespace quorvelle::app {

// `app_info`: the service's public application document (GET /v1/app, no credentials, sent once),
// handed to the web interface exactly as it came. It works while the app is locked and while
// nobody is signed in.
void route_app_info(Bridge& bridge);

}  // namespace quorvelle::app
