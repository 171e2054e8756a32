// What the user tells the service about the account: the profile change, and abuse reports.
// Both go out exactly as the web interface gave them; the service checks and decides.
#include "account/management.hpp"

namespace quorvelle::app::account {

core::Task<CommandResult<core::MyAccount>> update_profile(Core& core, core::UpdateProfileRequest update) {
  co_return co_await account_request<core::MyAccount>(core, SaveSession::on_success, core::HttpMethod::patch, "/v1/me",
                                                      update);
}

core::Task<CommandResult<core::NoPayload>> report(Core& core, core::ReportRequest report) {
  co_return co_await account_request<core::NoPayload>(core, SaveSession::never, core::HttpMethod::post, "/v1/reports",
                                                      report);
}

}  // namespace quorvelle::app::account
