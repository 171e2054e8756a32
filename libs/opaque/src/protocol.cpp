/*
 * Holds the steps that both OPAQUE roles must compute alike. The password path runs from the OPRF
 * output through stretching to the randomized password, and from there to the envelope's keys and
 * tag. The handshake path hashes the preamble, mixes three Diffie-Hellman results into one secret
 * and derives the two MAC keys and the session key. Nothing is kept between calls, so agreement
 * rests on both sides passing equal bytes; changed labels, field orders or length prefixes break
 * existing registrations or logins with a peer.
 */
#include "protocol.hpp"

#include <limits>

namespace quorvelle::opaque::detail {
namespace {

constexpr std::size_t kMaxField = std::numeric_limits<std::uint16_t>::max();

// An absent identity is valid and later replaced by the public key, but a present, empty one is
// refused. The upper bound is what a two-byte length prefix can hold.
[[nodiscard]] bool valid_identity(const std::optional<Bytes>& identity) noexcept {
  return !identity || (!identity->empty() && identity->size() <= kMaxField);
}

Bytes label(ByteView prefix, std::string_view text) {
  Bytes out(prefix.begin(), prefix.end());
  append(out, text);
  return out;
}

// Expand-Label(secret, label, context, Nx) with the "OPAQUE-" prefix (RFC 9807 §6.4.2.1).
[[nodiscard]] std::expected<SecretBytes, Error> derive_secret(ByteView secret, std::string_view name, ByteView transcript_hash) {
  const std::string full = "OPAQUE-" + std::string(name);
  Bytes info;
  append_u16(info, kHashBytes);
  info.push_back(static_cast<std::uint8_t>(full.size()));
  append(info, std::string_view(full));
  info.push_back(static_cast<std::uint8_t>(transcript_hash.size()));
  append(info, transcript_hash);
  return expand(secret, info, kHashBytes);
}

// Appends one shared secret to the key material and wipes the local copy. On failure ikm stays as
// it was.
[[nodiscard]] std::expected<void, Error> append_dh(SecretBytes& ikm, const Scalar& k, const Element& p) {
  auto shared = r255::scalar_mult(k, p);
  if (!shared) return std::unexpected(from_crypto(shared.error()));
  ikm.append(shared->view());
  wipe(*shared);
  return {};
}

// envelope_nonce ‖ server_public_key ‖ I2OSP(len(server_identity), 2) ‖ server_identity ‖
// I2OSP(len(client_identity), 2) ‖ client_identity.
Bytes envelope_mac_input(ByteView nonce, ByteView server_public_key, const ResolvedIdentities& ids) {
  // The length prefixes keep neighbouring fields apart: without them, identities "ab" and "c"
  // would give the same bytes as "a" and "bc". The server comes first here, while the preamble
  // puts the client first.
  Bytes out(nonce.begin(), nonce.end());
  append(out, server_public_key);
  append_u16(out, ids.server.size());
  append(out, ids.server);
  append_u16(out, ids.client.size());
  append(out, ids.client);
  return out;
}

struct EnvelopeKeys {
  SecretBytes auth_key;
  SecretBytes export_key;
  GroupKeyPair client;
};

// Derives everything from the randomized password and the nonce, so the client's key pair is never
// stored: the same password and nonce bring it back at login. The three labels keep the outputs
// independent of each other.
[[nodiscard]] std::expected<EnvelopeKeys, Error> envelope_keys(ByteView randomized_password, ByteView nonce) {
  auto auth_key = expand(randomized_password, label(nonce, "AuthKey"), kHashBytes);
  if (!auth_key) return std::unexpected(auth_key.error());
  auto export_key = expand(randomized_password, label(nonce, "ExportKey"), kHashBytes);
  if (!export_key) return std::unexpected(export_key.error());
  // The length has to be the 32 bytes that derive_group_key_pair accepts as a seed.
  auto seed = expand(randomized_password, label(nonce, "PrivateKey"), kNonceBytes);
  if (!seed) return std::unexpected(seed.error());
  auto client = derive_dh_key_pair(*seed);
  if (!client) return std::unexpected(client.error());
  return EnvelopeKeys{std::move(*auth_key), std::move(*export_key), std::move(*client)};
}

}  // namespace

std::expected<ResolvedIdentities, Error> resolve_identities(const Identities& identities, ByteView client_public_key,
                                                            ByteView server_public_key) {
  if (!valid_identities(identities)) return std::unexpected(Error::invalid_input);
  ResolvedIdentities out;
  // A client registered without an identity is known by its public key. Passing a name such as
  // "alice" only at login changes the MAC input, so the envelope tag no longer matches.
  out.client = identities.client ? *identities.client : Bytes(client_public_key.begin(), client_public_key.end());
  out.server = identities.server ? *identities.server : Bytes(server_public_key.begin(), server_public_key.end());
  return out;
}

[[nodiscard]] bool valid_identities(const Identities& identities) noexcept {
  return valid_identity(identities.client) && valid_identity(identities.server);
}
[[nodiscard]] bool valid_context(ByteView context) noexcept { return context.size() <= kMaxField; }
[[nodiscard]] bool valid_password(ByteView password) noexcept { return password.size() <= oprf::kMaxInputBytes; }

std::expected<SecretBytes, Error> randomized_password(ByteView password, const Scalar& blind, const Element& evaluated,
                                                      const KeyStretching& key_stretching) {
  auto oprf_output = oprf_finalize(password, blind, evaluated);
  if (!oprf_output) return std::unexpected(oprf_output.error());
  auto stretched = key_stretching.stretch(*oprf_output);
  if (!stretched) return std::unexpected(stretched.error());
  // The unstretched output stays in the key material beside the stretched one. With identity
  // stretching the same 64 bytes appear twice, 128 in all.
  SecretBytes ikm(*oprf_output);
  ikm.append(*stretched);
  return extract({}, ikm);
}

std::expected<Envelope, Error> store_envelope(ByteView randomized_password, ByteView server_public_key,
                                              const Identities& identities, Random& rng) {
  Bytes nonce = rng.bytes(kNonceBytes);
  auto keys = envelope_keys(randomized_password, nonce);
  if (!keys) return std::unexpected(keys.error());
  // This is a view into keys, so keys must stay alive until the bytes are copied into the result.
  const ByteView client_public_key = keys->client.public_key.view();
  auto ids = resolve_identities(identities, client_public_key, server_public_key);
  if (!ids) return std::unexpected(ids.error());
  // The tag covers the server's public key and both identities, which ties the envelope to them
  // although it does not contain them.
  SecretBytes tag = mac(keys->auth_key, envelope_mac_input(nonce, server_public_key, *ids));
  Envelope out;
  out.client_private_key = SecretBytes(keys->client.private_key.bytes());
  out.client_public_key.assign(client_public_key.begin(), client_public_key.end());
  out.export_key = std::move(keys->export_key);
  out.envelope = std::move(nonce);
  append(out.envelope, tag.view());
  return out;
}

std::expected<Envelope, Error> recover_envelope(ByteView randomized_password, ByteView server_public_key,
                                                ByteView envelope, const Identities& identities) {
  if (envelope.size() != kEnvelopeBytes) return std::unexpected(Error::invalid_length);
  const ByteView nonce = envelope.first(kNonceBytes);
  const ByteView tag = envelope.subspan(kNonceBytes);
  // Any password yields keys here; only the tag comparison below tells whether they are the right
  // ones. The result is filled in after that check, so unverified keys are not returned.
  auto keys = envelope_keys(randomized_password, nonce);
  if (!keys) return std::unexpected(keys.error());
  const ByteView client_public_key = keys->client.public_key.view();
  auto ids = resolve_identities(identities, client_public_key, server_public_key);
  if (!ids) return std::unexpected(ids.error());
  SecretBytes expected = mac(keys->auth_key, envelope_mac_input(nonce, server_public_key, *ids));
  if (!equal_constant_time(expected, tag)) return std::unexpected(Error::authentication_failed);
  Envelope out;
  out.client_private_key = SecretBytes(keys->client.private_key.bytes());
  out.client_public_key.assign(client_public_key.begin(), client_public_key.end());
  out.export_key = std::move(keys->export_key);
  out.envelope.assign(envelope.begin(), envelope.end());
  return out;
}

// The same seed and identifier give the same key each time, so no key per credential has to be
// stored. Another seed or identifier changes the OPRF output, and an earlier registration no
// longer opens.
std::expected<Scalar, Error> credential_oprf_key(ByteView oprf_seed, ByteView credential_identifier) {
  Bytes info(credential_identifier.begin(), credential_identifier.end());
  append(info, std::string_view("OprfKey"));
  auto seed = expand(oprf_seed, info, kScalarBytes);
  if (!seed) return std::unexpected(seed.error());
  auto pair = derive_group_key_pair(*seed, as_bytes("OPAQUE-DeriveKeyPair"));
  if (!pair) return std::unexpected(pair.error());
  return std::move(pair->private_key);
}

std::expected<SecretBytes, Error> apply_credential_mask(ByteView masking_key, ByteView masking_nonce, ByteView data) {
  auto pad = expand(masking_key, label(masking_nonce, "CredentialResponsePad"), kMaskedResponseBytes);
  if (!pad) return std::unexpected(pad.error());
  // Both lengths must be equal before the loop, which indexes both buffers. XOR undoes itself, so
  // the server masks and the client unmasks with this one function.
  if (data.size() != pad->size()) return std::unexpected(Error::invalid_length);
  for (std::size_t i = 0; i < data.size(); ++i) (*pad)[i] ^= data[i];
  return std::move(*pad);
}

std::expected<GroupKeyPair, Error> derive_dh_key_pair(ByteView seed) {
  return derive_group_key_pair(seed, as_bytes("OPAQUE-DeriveDiffieHellmanKeyPair"));
}

Bytes preamble(ByteView context, const ResolvedIdentities& identities, ByteView ke1, ByteView credential_part,
               ByteView server_nonce, ByteView server_keyshare) {
  Bytes out;
  append(out, std::string_view("OPAQUEv1-"));
  // Fields of variable length get a two-byte prefix, so a context of 300 bytes starts with 01 2C.
  // The fields without a prefix have a fixed size.
  append_u16(out, context.size());
  append(out, context);
  append_u16(out, identities.client.size());
  append(out, identities.client);
  append(out, ke1);
  append_u16(out, identities.server.size());
  append(out, identities.server);
  append(out, credential_part);
  append(out, server_nonce);
  append(out, server_keyshare);
  return out;
}

std::expected<AkeKeys, Error> derive_ake_keys(const Scalar& k1, const Element& p1, const Scalar& k2, const Element& p2,
                                              const Scalar& k3, const Element& p3, ByteView preamble) {
  SecretBytes ikm;
  // Pointers keep the loop from copying the secret scalars. The three results are joined in
  // argument order, 3 × 32 = 96 bytes.
  for (auto [k, p] : {std::pair{&k1, &p1}, std::pair{&k2, &p2}, std::pair{&k3, &p3}}) {
    if (auto ok = append_dh(ikm, *k, *p); !ok) return std::unexpected(ok.error());
  }
  SecretBytes prk = extract({}, ikm);
  const auto transcript_hash = hash(preamble);
  auto handshake_secret = derive_secret(prk, "HandshakeSecret", transcript_hash);
  if (!handshake_secret) return std::unexpected(handshake_secret.error());
  auto session_key = derive_secret(prk, "SessionKey", transcript_hash);
  if (!session_key) return std::unexpected(session_key.error());
  // The MAC keys come from the handshake secret and need no transcript of their own, as the
  // transcript hash already went into that secret. The session key comes from prk directly, so the
  // MAC keys do not depend on it.
  auto km2 = derive_secret(*handshake_secret, "ServerMAC", {});
  if (!km2) return std::unexpected(km2.error());
  auto km3 = derive_secret(*handshake_secret, "ClientMAC", {});
  if (!km3) return std::unexpected(km3.error());
  return AkeKeys{std::move(*km2), std::move(*km3), std::move(*session_key)};
}

SecretBytes server_mac(const AkeKeys& keys, ByteView preamble) { return mac(keys.server_mac_key, hash(preamble)); }

// Hashing the server's MAC after the preamble makes the client's proof cover the whole exchange up
// to that point.
SecretBytes client_mac(const AkeKeys& keys, ByteView preamble, ByteView server_mac) {
  crypto::Sha512 h;
  h.update(preamble).update(server_mac);
  return mac(keys.client_mac_key, h.finish());
}

}  // namespace quorvelle::opaque::detail
