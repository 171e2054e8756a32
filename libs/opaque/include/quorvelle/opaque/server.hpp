#pragma once
// The server half of OPAQUE, for the test service: the long-term setup, the registration
// response, and login (credential response, then the check of the finalization).
//
//   ServerSetup setup = ServerSetup::generate();             // keep setup.to_bytes()
//   auto response = setup.registration_response(request, credential_id);
//   // store the client's RegistrationUpload (parse it) as the password file
//   auto login = ServerLogin::start(setup, upload, credential_id, credential_request,
//                                   as_bytes(kLoginContext));
//   // send login->response(), keep *login until the finalization comes
//   auto session_key = std::move(*login).finish(finalization);   // error: refuse the login
//
// The credential identifier names the password file for the OPRF key derivation; it must stay the
// same for an account as long as its password file does (an account id, not a login name that
// can change).
#include <array>
#include <cstdint>
#include <expected>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/opaque/error.hpp"
#include "quorvelle/opaque/identities.hpp"
#include "quorvelle/opaque/messages.hpp"

namespace quorvelle::opaque {

class ServerSetup {
 public:
  static constexpr std::size_t kOprfSeedBytes = kHashBytes;
  static constexpr std::size_t kSerializedBytes = kOprfSeedBytes + kScalarBytes;

  // A fresh OPRF seed and AKE key pair.
  [[nodiscard]] static ServerSetup generate(Random& rng = system_random());
  // A 64-byte OPRF seed and a 32-byte canonical, non-zero ristretto255 private key.
  [[nodiscard]] static std::expected<ServerSetup, Error> from_keys(ByteView oprf_seed, ByteView private_key);
  // The 96 bytes of to_bytes().
  [[nodiscard]] static std::expected<ServerSetup, Error> from_bytes(ByteView bytes);
  // oprf_seed ‖ private_key: everything the server has to keep.
  [[nodiscard]] SecretBytes to_bytes() const;

  [[nodiscard]] ByteView public_key() const noexcept { return public_key_; }

  // CreateRegistrationResponse.
  [[nodiscard]] std::expected<RegistrationResponse, Error> registration_response(
      const RegistrationRequest& request, ByteView credential_identifier) const;

 private:
  friend class ServerLogin;
  ServerSetup() = default;
  SecretBytes oprf_seed_;
  SecretBytes private_key_;
  std::array<std::uint8_t, kElementBytes> public_key_{};
};

// A password file for logins on an unknown account: answering with it makes the response look
// like the one of a real account, so that logins do not reveal which accounts exist. Make one
// once, keep it, and use it for every unknown identifier (with the identifier as the credential
// identifier); the login then fails at the client as a wrong password does.
[[nodiscard]] RegistrationUpload make_fake_registration_upload(Random& rng = system_random());

class ServerLogin {
 public:
  // Move-only: the secrets exist once, and a spent state cannot be revived from a copy.
  ServerLogin(ServerLogin&&) noexcept = default;
  ServerLogin& operator=(ServerLogin&&) noexcept = default;
  ServerLogin(const ServerLogin&) = delete;
  ServerLogin& operator=(const ServerLogin&) = delete;

  // GenerateKE2 for the stored upload. The context is at most 65,535 bytes.
  [[nodiscard]] static std::expected<ServerLogin, Error> start(const ServerSetup& setup,
                                                               const RegistrationUpload& upload,
                                                               ByteView credential_identifier,
                                                               const CredentialRequest& request, ByteView context,
                                                               const Identities& identities = {},
                                                               Random& rng = system_random());

  [[nodiscard]] const CredentialResponse& response() const noexcept { return response_; }

  // ServerFinish: the session key when the finalization proves the password, otherwise
  // authentication_failed. Consumes the state either way.
  [[nodiscard]] std::expected<SecretBytes, Error> finish(const CredentialFinalization& finalization) &&;

 private:
  ServerLogin(const CredentialResponse& response, SecretBytes expected_client_mac, SecretBytes session_key)
      : response_(response), expected_client_mac_(std::move(expected_client_mac)), session_key_(std::move(session_key)) {}
  CredentialResponse response_;
  SecretBytes expected_client_mac_;
  SecretBytes session_key_;
};

}  // namespace quorvelle::opaque
