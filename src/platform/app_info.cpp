/*
 * Answers `app_info` with one GET whose JSON is passed on without looking at its fields, so a new
 * field in the document needs no change here; failures come back as command errors.
 */
#include "platform/app_info.hpp"

#include "lib/core.hpp"

namespace quorvelle::app {

void route_app_info(Bridge& bridge) {
  bridge.route("app_info", AsyncHandler([](Call& call) -> core::Task<Outcome> {
                 auto api = call.core().api();
                 if (!api) co_return std::move(api.error());
                 auto reply = core::required_reply(
                     co_await api->get().request<json::Value>(core::HttpMethod::get, "/v1/app"));
                 if (!reply) co_return CommandError::from_client_error(reply.error());
                 co_return reply_with(*reply);
               }));
}

}  // namespace quorvelle::app
