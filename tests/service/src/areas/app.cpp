// GET /v1/app: the application information, any JSON value, passed through by the client.
#include "quorvelle/testservice/router.hpp"

namespace quorvelle::testservice {

void add_app_routes(Router& router) {
  router.add("GET", "/v1/app", Router::Access::open, [](Context& ctx) { return Reply::json(ctx.state.app_info()); });
}

}  // namespace quorvelle::testservice
