#pragma once
// The account-management commands: device linking, the device list, blocks, public profiles,
// account events, the profile change, the second factor, deletion and sign-out, and abuse
// reports. Each body takes what the command bridge read for it; `route_management_commands`
// puts them on the bridge.
#include <optional>
#include <string>
#include <vector>

#include "account/account_command.hpp"
#include "lib/bridge.hpp"
#include "lib/replies.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/records/account.hpp"
#include "quorvelle/core/records/devices.hpp"
#include "quorvelle/core/records/reports.hpp"

namespace quorvelle::app::account {

// ---- device linking ----
struct LinkStarted {
  std::string code;
};
QV_RECORD(LinkStarted, req("code", &Self::code))

// The new device: a one-time key pair registered under its link code, shown to the user.
core::Task<CommandResult<LinkStarted>> link_start(Core& core);
// The new device: none while the request waits; once approved, the received device signing key
// is checked against the account's directory, kept, and the session bootstrapped.
core::Task<CommandResult<std::optional<AuthState>>> link_poll(Core& core);
// A device that holds the device signing key hands it, sealed, to the request of the typed code.
core::Task<CommandResult<core::NoPayload>> link_approve(Core& core, std::string typed_code);

// ---- devices ----
core::Task<CommandResult<std::vector<core::DeviceInfo>>> list_devices(Core& core);
core::Task<CommandResult<core::NoPayload>> rename_device(Core& core, const Uuid& id, std::string name);
core::Task<CommandResult<core::NoPayload>> revoke_device(Core& core, const Uuid& id);
core::Task<CommandResult<core::NoPayload>> revoke_other_devices(Core& core);

// ---- blocks, public profiles, account events ----
core::Task<CommandResult<core::NoPayload>> block_account(Core& core, std::string account_id);
core::Task<CommandResult<core::NoPayload>> unblock(Core& core, std::string account_id);
core::Task<CommandResult<std::vector<core::PublicProfile>>> blocks(Core& core);
core::Task<CommandResult<core::PublicProfile>> user_profile(Core& core, std::string identifier);
core::Task<CommandResult<std::vector<core::AccountEvent>>> account_events(Core& core);

// ---- profile, second factor, reports ----
core::Task<CommandResult<core::MyAccount>> update_profile(Core& core, core::UpdateProfileRequest update);
core::Task<CommandResult<TotpSetupReply>> totp_setup(Core& core);
core::Task<CommandResult<std::vector<SecretString>>> totp_enable(Core& core, std::string code);
core::Task<CommandResult<core::NoPayload>> totp_disable(Core& core, std::string code);
core::Task<CommandResult<core::NoPayload>> report(Core& core, core::ReportRequest report);

// ---- leaving ----
// Signs out on the service and here; the device is signed out here even when the service could
// not be told. Local files and every other secret stay.
core::Task<CommandResult<core::NoPayload>> logout(Core& core);
// Once the service has deleted the account: signed out, and the account's local files and every
// secret of the credential store removed from this device.
core::Task<CommandResult<core::NoPayload>> delete_account(Core& core, std::string confirm_username,
                                                          std::optional<std::string> totp_code);

void route_management_commands(Bridge& bridge);

}  // namespace quorvelle::app::account
