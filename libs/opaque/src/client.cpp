/*
 * Runs the client side of OPAQUE (RFC 9807) for registration and login, each as a start that
 * blinds the password and a finish that uses the server's answer. The object from start holds the
 * secret blind, for login also the ephemeral private key, and finish takes them out, so it works
 * once. Both finishes derive the randomized password, which yields the masking key and the
 * envelope keys. Registration seals an envelope with them; login reopens it, runs the 3DH key
 * schedule and checks the server's MAC before giving out the session key. Password, key stretching
 * and identities must match between registration and login.
 */
#include "quorvelle/opaque/client.hpp"

#include "protocol.hpp"
#include "quorvelle/opaque/oprf.hpp"

namespace quorvelle::opaque {

using detail::MessageAccess;

std::expected<ClientRegistration, Error> ClientRegistration::start(ByteView password, Random& rng) {
  auto blinded = oprf::blind(password, rng);
  if (!blinded) return std::unexpected(blinded.error());
  return ClientRegistration(std::move(blinded->blind), MessageAccess::make<RegistrationRequest>({blinded->blinded_element}));
}

// The password is passed in again because the object does not keep it. If it differs from the one
// given to start, the envelope opens under neither password, since one goes into the blinded
// element and the other into the final hash.
std::expected<ClientRegistrationResult, Error> ClientRegistration::finish(ByteView password,
                                                                          const RegistrationResponse& response,
                                                                          const KeyStretching& key_stretching,
                                                                          const Identities& identities, Random& rng) && {
  if (blind_.empty()) return std::unexpected(Error::state_spent);
  // The move comes before the input checks, so even a call that ends in invalid_input spends the
  // state and needs a new start. The check above relies on a moved-from SecretBytes being empty.
  const SecretBytes blind_bytes = std::move(blind_);
  if (!detail::valid_password(password) || !detail::valid_identities(identities)) {
    return std::unexpected(Error::invalid_input);
  }
  auto blind = detail::deserialize_scalar(blind_bytes);
  // The blind was made by start, so a failure to decode it is an internal fault and not the
  // caller's; a bad element from the server keeps its own error.
  if (!blind) return std::unexpected(Error::internal);
  auto evaluated = detail::deserialize_element(response.evaluated_element());
  if (!evaluated) return std::unexpected(evaluated.error());

  auto randomized_password = detail::randomized_password(password, *blind, *evaluated, key_stretching);
  if (!randomized_password) return std::unexpected(randomized_password.error());
  // ClientLogin::finish derives this key again to unmask the server's response, so label and
  // length must stay the same in both places.
  auto masking_key = detail::expand(*randomized_password, as_bytes("MaskingKey"), kHashBytes);
  if (!masking_key) return std::unexpected(masking_key.error());
  auto envelope = detail::store_envelope(*randomized_password, response.server_public_key(), identities, rng);
  if (!envelope) return std::unexpected(envelope.error());

  return ClientRegistrationResult{
      MessageAccess::make<RegistrationUpload>({envelope->client_public_key, *masking_key, envelope->envelope}),
      std::move(envelope->export_key)};
}

std::expected<ClientLogin, Error> ClientLogin::start(ByteView password, Random& rng) {
  auto blinded = oprf::blind(password, rng);
  if (!blinded) return std::unexpected(blinded.error());
  const Bytes client_nonce = rng.bytes(kNonceBytes);
  // derive_group_key_pair refuses a seed that is not kScalarBytes long, so the nonce length and
  // the scalar length have to agree.
  SecretBytes keyshare_seed(kNonceBytes);
  rng.fill(keyshare_seed.span());
  auto keyshare = detail::derive_dh_key_pair(keyshare_seed);
  if (!keyshare) return std::unexpected(keyshare.error());
  return ClientLogin(std::move(blinded->blind), SecretBytes(keyshare->private_key.bytes()),
                     MessageAccess::make<CredentialRequest>(
                         {blinded->blinded_element, client_nonce, keyshare->public_key.view()}));
}

std::expected<ClientLoginResult, Error> ClientLogin::finish(ByteView password, const CredentialResponse& response,
                                                            const KeyStretching& key_stretching, ByteView context,
                                                            const Identities& identities) && {
  if (blind_.empty()) return std::unexpected(Error::state_spent);
  const SecretBytes blind_bytes = std::move(blind_);
  // Both secrets leave the object together, before any check can fail, so no error path leaves a
  // half-used login behind.
  const SecretBytes keyshare_bytes = std::move(keyshare_secret_);
  if (!detail::valid_password(password) || !detail::valid_identities(identities) || !detail::valid_context(context)) {
    return std::unexpected(Error::invalid_input);
  }
  auto blind = detail::deserialize_scalar(blind_bytes);
  auto keyshare_secret = detail::deserialize_scalar(keyshare_bytes);
  if (!blind || !keyshare_secret) return std::unexpected(Error::internal);
  auto evaluated = detail::deserialize_element(response.evaluated_element());
  if (!evaluated) return std::unexpected(evaluated.error());
  auto server_keyshare = detail::deserialize_element(response.server_public_keyshare());
  if (!server_keyshare) return std::unexpected(server_keyshare.error());

  // RecoverCredentials.
  auto randomized_password = detail::randomized_password(password, *blind, *evaluated, key_stretching);
  if (!randomized_password) return std::unexpected(randomized_password.error());
  auto masking_key = detail::expand(*randomized_password, as_bytes("MaskingKey"), kHashBytes);
  if (!masking_key) return std::unexpected(masking_key.error());
  // A wrong password raises no error here: the pad differs, the result is 128 meaningless bytes,
  // and the tag check in recover_envelope turns that into authentication_failed.
  auto unmasked = detail::apply_credential_mask(*masking_key, response.masking_nonce(), response.masked_response());
  if (!unmasked) return std::unexpected(unmasked.error());
  // The split follows the order in which ServerLogin::start joined the parts: 32 bytes of public
  // key, then 96 of envelope. Both are views into unmasked, which must outlive them.
  const ByteView server_public_key = unmasked->view().first(kElementBytes);
  const ByteView envelope_bytes = unmasked->view().subspan(kElementBytes);
  auto envelope = detail::recover_envelope(*randomized_password, server_public_key, envelope_bytes, identities);
  if (!envelope) return std::unexpected(envelope.error());
  // The envelope vouches for these bytes; a key that is no element can only come from a
  // registration made against a broken server, which proves nothing either.
  auto server_key = detail::deserialize_element(server_public_key);
  if (!server_key) return std::unexpected(Error::authentication_failed);
  auto client_private_key = detail::deserialize_scalar(envelope->client_private_key);
  if (!client_private_key) return std::unexpected(Error::internal);

  // AuthClientFinalize.
  auto ids = detail::resolve_identities(identities, envelope->client_public_key, server_public_key);
  if (!ids) return std::unexpected(ids.error());
  // This has to equal the server's preamble byte for byte, so it takes the request exactly as
  // start built it. A context that differs between the sides gives other keys, and the MAC check
  // below fails.
  const Bytes preamble = detail::preamble(context, *ids, request_.bytes(), response.credential_part(),
                                          response.server_nonce(), response.server_public_keyshare());
  // The order is ephemeral with ephemeral, client ephemeral with server static, client static with
  // server ephemeral. ServerLogin::start passes the matching halves in the same order; swapping
  // two pairs on one side gives different keys.
  auto keys = detail::derive_ake_keys(*keyshare_secret, *server_keyshare, *keyshare_secret, *server_key,
                                      *client_private_key, *server_keyshare, preamble);
  if (!keys) return std::unexpected(keys.error());
  const SecretBytes expected_server_mac = detail::server_mac(*keys, preamble);
  // No client MAC, session key or export key is returned until the server has proved that it
  // derived the same keys.
  if (!equal_constant_time(expected_server_mac, response.server_mac())) {
    return std::unexpected(Error::authentication_failed);
  }
  const SecretBytes client_mac = detail::client_mac(*keys, preamble, expected_server_mac);
  return ClientLoginResult{MessageAccess::make<CredentialFinalization>({client_mac}), std::move(keys->session_key),
                           std::move(envelope->export_key)};
}

}  // namespace quorvelle::opaque
