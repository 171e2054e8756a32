#pragma once
// What every sign-in ends with: the session bootstrap, which turns a held session into the
// signed-in state the web interface shows and makes the device ready for end-to-end encryption
// when it can be; and the device set-up that gives a device a new device signing key and its
// first published MLS keys once the user has proved the identity key on it.
#include <expected>
#include <string>

#include "lib/command_error.hpp"
#include "quorvelle/base/secret.hpp"
#include "lib/replies.hpp"
#include "quorvelle/core/api/api_client.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/identity/identity.hpp"

namespace quorvelle::app {

class Core;

// Always the signed-in state, or the error of a step. Passes the admission gate itself, so a
// caller may hold an admission or not.
core::Task<std::expected<AuthState, CommandError>> bootstrap_session(Core& core);

// A new device signing key published under the identity key, a new MLS state certified with it
// and 20 key packages: the failure's text otherwise (shown after "Chiffrement : "). The seed is
// kept as soon as the service holds its public key, so that no later failure leaves the
// account with a signing key that no device has.
core::Task<std::expected<void, std::string>> set_up_device_encryption(Core& core, core::ApiClient& api,
                                                                       const identity::IdentityKey& identity_key);

// The identity key of a recovery phrase as the user typed it; the phrase and its normalised form
// are wiped on every path. An unreadable phrase is "Phrase de récupération invalide.".
[[nodiscard]] std::expected<identity::IdentityKey, CommandError> identity_key_from_phrase(SecretString& phrase);

// "Chiffrement : " + the text, as invalid input.
CommandError encryption_error(std::string_view text);

}  // namespace quorvelle::app
