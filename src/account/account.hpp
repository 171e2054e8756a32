#pragma once
// The account commands: sign-up, password sign-in with its second factor, recovery with the
// phrase, the authentication state, the device set-up from the phrase and the phrase backup. Each command body takes what the command bridge read for it; `route_commands` puts
// them on the bridge.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bridge.hpp"
#include "lib/command_error.hpp"
#include "lib/replies.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/core/records/devices.hpp"
#include "quorvelle/core/records/lock_sync.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::app {

class Core;
class SecureStore;

namespace account {

template <class T = void>
using Result = CommandResult<T>;

// How this client describes itself when it adds a device to an account (the shared name and
// platform as the service's record).
core::DeviceRegistration device_registration();

// What the command bodies share: a byte copy for a request record, and the protocol error of an
// answer that does not fit the exchange.
inline Bytes bytes_of(ByteView v) { return Bytes(v.begin(), v.end()); }
inline CommandError protocol_error() { return CommandError::from_client_error(core::ClientError::protocol()); }

core::Task<Result<AuthState>> register_account(Core& core, std::string_view username, SecretString password);
core::Task<Result<LoginReply>> login(Core& core, std::string_view identifier, SecretString password);
core::Task<Result<AuthState>> login_totp(Core& core, std::string_view challenge_id, std::string_view code);
core::Task<Result<AuthState>> recover(Core& core, std::string_view identifier, SecretString phrase,
                                      SecretString new_password);

core::Task<Result<AuthState>> auth_state(Core& core);
core::Task<Result<AuthState>> me(Core& core);
core::Task<Result<AuthState>> setup_with_phrase(Core& core, SecretString phrase);

// The words of the phrase waiting for its backup, in order.
[[nodiscard]] Result<std::vector<SecretString>> recovery_phrase(SecureStore& store);
// Three answers, each a distinct position below 24 and its word as typed (trimmed, lower-cased);
// when all match, the phrase leaves this device.
[[nodiscard]] Result<> confirm_backup(SecureStore& store, const std::vector<core::QuizAnswer>& answers);

void route_commands(Bridge& bridge);

}  // namespace account
}  // namespace quorvelle::app
