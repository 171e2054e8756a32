/*
 * Runs the server side of OPAQUE: the long-term keys, the registration answer and the two login
 * steps. ServerSetup holds an OPRF seed and a key pair; registration evaluates the client's
 * blinded element under a key derived from the seed and the credential identifier.
 * ServerLogin::start does the same for a login, masks the stored record, computes the handshake
 * keys and keeps the session key with the client MAC it expects. finish releases the session key
 * only for that MAC. The setup and the identifier must stay the same from registration to login.
 */
#include "quorvelle/opaque/server.hpp"

#include <array>

#include "protocol.hpp"

namespace quorvelle::opaque {

using detail::MessageAccess;
namespace r255 = detail::r255;

ServerSetup ServerSetup::generate(Random& rng) {
  SecretBytes oprf_seed(kOprfSeedBytes);
  rng.fill(oprf_seed.span());
  const detail::Scalar private_key = r255::scalar_random(rng);
  auto setup = from_keys(oprf_seed, private_key.bytes());
  return std::move(*setup);  // a non-zero canonical scalar and a seed of the right size
}

// Checks lengths and decoding before it fills in the setup, so a returned setup has a seed of the
// right size and a usable key pair. The public key is computed here and never taken from the
// caller.
std::expected<ServerSetup, Error> ServerSetup::from_keys(ByteView oprf_seed, ByteView private_key) {
  if (oprf_seed.size() != kOprfSeedBytes) return std::unexpected(Error::invalid_length);
  auto scalar = detail::deserialize_scalar(private_key);
  if (!scalar) return std::unexpected(scalar.error());
  auto public_key = r255::scalar_mult_base(*scalar);  // refuses zero
  if (!public_key) return std::unexpected(Error::invalid_input);
  ServerSetup setup;
  setup.oprf_seed_ = SecretBytes(oprf_seed);
  setup.private_key_ = SecretBytes(private_key);
  setup.public_key_ = public_key->bytes();
  return setup;
}

std::expected<ServerSetup, Error> ServerSetup::from_bytes(ByteView bytes) {
  if (bytes.size() != kSerializedBytes) return std::unexpected(Error::invalid_length);
  // The layout is the one to_bytes writes, seed and then private key. The public key is left out,
  // as from_keys derives it again.
  return from_keys(bytes.first(kOprfSeedBytes), bytes.subspan(kOprfSeedBytes));
}

SecretBytes ServerSetup::to_bytes() const {
  SecretBytes out(oprf_seed_);
  out.append(private_key_);
  return out;
}

// Deterministic for a given request and identifier, and nothing is recorded. The login must use
// the same identifier, or the client derives another randomized password.
std::expected<RegistrationResponse, Error> ServerSetup::registration_response(const RegistrationRequest& request,
                                                                              ByteView credential_identifier) const {
  auto oprf_key = detail::credential_oprf_key(oprf_seed_, credential_identifier);
  if (!oprf_key) return std::unexpected(oprf_key.error());
  auto blinded = detail::deserialize_element(request.blinded_element());
  if (!blinded) return std::unexpected(blinded.error());
  auto evaluated = r255::scalar_mult(*oprf_key, *blinded);
  if (!evaluated) return std::unexpected(detail::from_crypto(evaluated.error()));
  return MessageAccess::make<RegistrationResponse>({evaluated->view(), public_key_});
}

// Builds a record of the same shape as a real upload, so ServerLogin::start can answer for a
// credential that has none. The client cannot unmask the answer with its own masking key, and its
// login ends in authentication_failed, just as for a wrong password.
RegistrationUpload make_fake_registration_upload(Random& rng) {
  const detail::Scalar client_private_key = r255::scalar_random(rng);
  auto client_public_key = r255::scalar_mult_base(client_private_key);  // non-zero scalar
  const Bytes masking_key = rng.bytes(kHashBytes);
  const std::array<std::uint8_t, kEnvelopeBytes> envelope{};
  return MessageAccess::make<RegistrationUpload>({client_public_key->view(), masking_key, envelope});
}

std::expected<ServerLogin, Error> ServerLogin::start(const ServerSetup& setup, const RegistrationUpload& upload,
                                                     ByteView credential_identifier, const CredentialRequest& request,
                                                     ByteView context, const Identities& identities, Random& rng) {
  if (!detail::valid_identities(identities) || !detail::valid_context(context)) {
    return std::unexpected(Error::invalid_input);
  }
  auto client_public_key = detail::deserialize_element(upload.client_public_key());
  if (!client_public_key) return std::unexpected(client_public_key.error());
  auto client_keyshare = detail::deserialize_element(request.client_public_keyshare());
  if (!client_keyshare) return std::unexpected(client_keyshare.error());
  auto server_private_key = detail::deserialize_scalar(setup.private_key_);
  // from_keys already decoded this key, so a failure now is an internal fault and not bad input.
  if (!server_private_key) return std::unexpected(Error::internal);

  // CreateCredentialResponse.
  auto oprf_key = detail::credential_oprf_key(setup.oprf_seed_, credential_identifier);
  if (!oprf_key) return std::unexpected(oprf_key.error());
  auto blinded = detail::deserialize_element(request.blinded_element());
  if (!blinded) return std::unexpected(blinded.error());
  auto evaluated = r255::scalar_mult(*oprf_key, *blinded);
  if (!evaluated) return std::unexpected(detail::from_crypto(evaluated.error()));
  const Bytes masking_nonce = rng.bytes(kNonceBytes);
  // The public key goes first and the envelope second, 32 + 96 = 128 bytes, the exact length that
  // apply_credential_mask demands. The client splits at the same place.
  Bytes credentials(setup.public_key_.begin(), setup.public_key_.end());
  detail::append(credentials, upload.envelope());
  auto masked = detail::apply_credential_mask(upload.masking_key(), masking_nonce, credentials);
  if (!masked) return std::unexpected(masked.error());
  // Joins evaluated element, masking nonce and masked record, 32 + 32 + 128 = 192 bytes. The same
  // buffer goes into the preamble and the response, so the client hashes what the server hashed.
  Bytes credential_part(evaluated->view().begin(), evaluated->view().end());
  detail::append(credential_part, masking_nonce);
  detail::append(credential_part, masked->view());

  // AuthServerRespond.
  const Bytes server_nonce = rng.bytes(kNonceBytes);
  SecretBytes keyshare_seed(kNonceBytes);
  rng.fill(keyshare_seed.span());
  auto keyshare = detail::derive_dh_key_pair(keyshare_seed);
  if (!keyshare) return std::unexpected(keyshare.error());
  auto ids = detail::resolve_identities(identities, upload.client_public_key(), setup.public_key());
  if (!ids) return std::unexpected(ids.error());
  const Bytes preamble = detail::preamble(context, *ids, request.bytes(), credential_part, server_nonce,
                                          keyshare->public_key.view());
  // The mirror of the client's call: ephemeral with ephemeral, server static with client
  // ephemeral, server ephemeral with client static. Each product equals the client's at the same
  // position.
  auto keys = detail::derive_ake_keys(keyshare->private_key, *client_keyshare, *server_private_key, *client_keyshare,
                                      keyshare->private_key, *client_public_key, preamble);
  if (!keys) return std::unexpected(keys.error());
  SecretBytes server_mac = detail::server_mac(*keys, preamble);
  // Computed now, so that finish needs neither the preamble nor the MAC keys, just a comparison.
  SecretBytes expected_client_mac = detail::client_mac(*keys, preamble, server_mac);
  auto response = MessageAccess::make<CredentialResponse>(
      {credential_part, server_nonce, keyshare->public_key.view(), server_mac});
  return ServerLogin(response, std::move(expected_client_mac), std::move(keys->session_key));
}

std::expected<SecretBytes, Error> ServerLogin::finish(const CredentialFinalization& finalization) && {
  if (expected_client_mac_.empty()) return std::unexpected(Error::state_spent);
  // Both secrets are taken out before the comparison, so a wrong client MAC uses up the login and
  // a second try gets state_spent.
  const SecretBytes expected = std::move(expected_client_mac_);
  SecretBytes session_key = std::move(session_key_);
  if (!equal_constant_time(expected, finalization.client_mac())) return std::unexpected(Error::authentication_failed);
  return session_key;
}

}  // namespace quorvelle::opaque
