#pragma once
// The client half of OPAQUE: registration (request, then upload) and login (credential request,
// then finalization). Each exchange keeps its secrets in a state object that lives from start to
// finish; finish consumes it on every path, success or failure, and wipes it, so a failed finish
// leaves nothing that could produce a message to send.
//
//   auto reg = ClientRegistration::start(password);          // send reg->request()
//   auto done = std::move(*reg).finish(password, response, KeyStretching::argon2id());
//                                                           // send done->upload
//   auto login = ClientLogin::start(password);               // send login->request()
//   auto fin = std::move(*login).finish(password, credential_response, KeyStretching::argon2id(),
//                                       as_bytes(kLoginContext));
//   // fin: send fin->finalization; an error (authentication_failed: wrong password or a server
//   // that cannot prove its key) means nothing is to be sent.
#include <expected>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/opaque/error.hpp"
#include "quorvelle/opaque/identities.hpp"
#include "quorvelle/opaque/key_stretching.hpp"
#include "quorvelle/opaque/messages.hpp"

namespace quorvelle::opaque {

struct ClientRegistrationResult {
  RegistrationUpload upload;
  SecretBytes export_key;  // 64 bytes
};

class ClientRegistration {
 public:
  // Move-only: the secrets exist once, and a spent state cannot be revived from a copy.
  ClientRegistration(ClientRegistration&&) noexcept = default;
  ClientRegistration& operator=(ClientRegistration&&) noexcept = default;
  ClientRegistration(const ClientRegistration&) = delete;
  ClientRegistration& operator=(const ClientRegistration&) = delete;

  // Blinds the password. Fails only for a password of 65,535 bytes or more (invalid_input).
  [[nodiscard]] static std::expected<ClientRegistration, Error> start(ByteView password,
                                                                      Random& rng = system_random());

  [[nodiscard]] const RegistrationRequest& request() const noexcept { return request_; }

  // Unblinds the server's answer, stretches it and seals the envelope. The password must be the
  // one given to start.
  [[nodiscard]] std::expected<ClientRegistrationResult, Error> finish(ByteView password,
                                                                      const RegistrationResponse& response,
                                                                      const KeyStretching& key_stretching,
                                                                      const Identities& identities = {},
                                                                      Random& rng = system_random()) &&;

 private:
  ClientRegistration(SecretBytes blind, const RegistrationRequest& request)
      : blind_(std::move(blind)), request_(request) {}
  SecretBytes blind_;
  RegistrationRequest request_;
};

struct ClientLoginResult {
  CredentialFinalization finalization;
  SecretBytes session_key;  // 64 bytes, equal to the server's
  SecretBytes export_key;   // 64 bytes, equal to the one of the registration
};

class ClientLogin {
 public:
  // Move-only: the secrets exist once, and a spent state cannot be revived from a copy.
  ClientLogin(ClientLogin&&) noexcept = default;
  ClientLogin& operator=(ClientLogin&&) noexcept = default;
  ClientLogin(const ClientLogin&) = delete;
  ClientLogin& operator=(const ClientLogin&) = delete;

  // Blinds the password and draws the ephemeral key share. Fails only for a password of 65,535
  // bytes or more (invalid_input).
  [[nodiscard]] static std::expected<ClientLogin, Error> start(ByteView password, Random& rng = system_random());

  [[nodiscard]] const CredentialRequest& request() const noexcept { return request_; }

  // Recovers the credentials from the server's response and proves the password. A wrong
  // password, a tampered response or a server that does not hold the registration's key gives
  // authentication_failed. The context is at most 65,535 bytes.
  [[nodiscard]] std::expected<ClientLoginResult, Error> finish(ByteView password, const CredentialResponse& response,
                                                               const KeyStretching& key_stretching, ByteView context,
                                                               const Identities& identities = {}) &&;

 private:
  ClientLogin(SecretBytes blind, SecretBytes keyshare_secret, const CredentialRequest& request)
      : blind_(std::move(blind)), keyshare_secret_(std::move(keyshare_secret)), request_(request) {}
  SecretBytes blind_;
  SecretBytes keyshare_secret_;
  CredentialRequest request_;
};

}  // namespace quorvelle::opaque
