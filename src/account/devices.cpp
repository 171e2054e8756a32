// The account's devices as the service lists them; this device keeps no copy of the list, and
// revoking or renaming a device changes nothing local.
#include "account/management.hpp"

namespace quorvelle::app::account {

namespace {

using core::HttpMethod;
using core::NoPayload;

// Whatever UUID form the web interface used, the path carries it lower-case with hyphens.
std::string device_path(const Uuid& id) { return "/v1/me/devices/" + id.to_string(); }

struct DeviceName {
  std::string name;
};
QV_RECORD(DeviceName, req("name", &Self::name))

}  // namespace

core::Task<CommandResult<std::vector<core::DeviceInfo>>> list_devices(Core& core) {
  co_return co_await account_request<std::vector<core::DeviceInfo>>(core, SaveSession::on_success, HttpMethod::get,
                                                                    "/v1/me/devices");
}

core::Task<CommandResult<NoPayload>> rename_device(Core& core, const Uuid& id, std::string name) {
  // The name goes out exactly as typed; the service decides what it accepts.
  const DeviceName body{std::move(name)};
  co_return co_await account_request<NoPayload>(core, SaveSession::never, HttpMethod::patch, device_path(id), body);
}

core::Task<CommandResult<NoPayload>> revoke_device(Core& core, const Uuid& id) {
  co_return co_await account_request<NoPayload>(core, SaveSession::on_success, HttpMethod::delete_, device_path(id));
}

core::Task<CommandResult<NoPayload>> revoke_other_devices(Core& core) {
  co_return co_await account_request<NoPayload>(core, SaveSession::never, HttpMethod::delete_, "/v1/me/devices");
}

}  // namespace quorvelle::app::account
