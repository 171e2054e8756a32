#pragma once
// The pieces of RFC 9807 that client and server share: identities and cleartext credentials,
// the envelope (Store / Recover), the OPRF key of a credential, credential masking and the 3DH
// key schedule.
#include <expected>

#include "quorvelle/opaque/identities.hpp"
#include "quorvelle/opaque/key_stretching.hpp"
#include "suite.hpp"

namespace quorvelle::opaque::detail {

// Both identities as the transcript takes them: the given ones, or the public keys.
struct ResolvedIdentities {
  Bytes client;
  Bytes server;
};
[[nodiscard]] std::expected<ResolvedIdentities, Error> resolve_identities(const Identities& identities,
                                                                         ByteView client_public_key,
                                                                         ByteView server_public_key);
[[nodiscard]] bool valid_identities(const Identities& identities) noexcept;
[[nodiscard]] bool valid_context(ByteView context) noexcept;
[[nodiscard]] bool valid_password(ByteView password) noexcept;

// Extract("", oprf_output ‖ Stretch(oprf_output)).
[[nodiscard]] std::expected<SecretBytes, Error> randomized_password(ByteView password, const Scalar& blind,
                                                                    const Element& evaluated,
                                                                    const KeyStretching& key_stretching);

struct Envelope {
  SecretBytes client_private_key;  // canonical scalar
  Bytes client_public_key;
  SecretBytes export_key;
  Bytes envelope;  // envelope_nonce ‖ auth_tag
};
// Store: seals the envelope under a nonce drawn from `rng`.
[[nodiscard]] std::expected<Envelope, Error> store_envelope(ByteView randomized_password,
                                                            ByteView server_public_key,
                                                            const Identities& identities, Random& rng);
// Recover: authentication_failed when the tag does not match.
[[nodiscard]] std::expected<Envelope, Error> recover_envelope(ByteView randomized_password,
                                                              ByteView server_public_key, ByteView envelope,
                                                              const Identities& identities);

// The credential's OPRF key: DeriveKeyPair(Expand(oprf_seed, id ‖ "OprfKey", Nok), "OPAQUE-DeriveKeyPair").
[[nodiscard]] std::expected<Scalar, Error> credential_oprf_key(ByteView oprf_seed, ByteView credential_identifier);

// xor(Expand(masking_key, masking_nonce ‖ "CredentialResponsePad", Npk + Nn + Nm), data).
[[nodiscard]] std::expected<SecretBytes, Error> apply_credential_mask(ByteView masking_key, ByteView masking_nonce,
                                                                      ByteView data);

// DeriveDiffieHellmanKeyPair(seed).
[[nodiscard]] std::expected<GroupKeyPair, Error> derive_dh_key_pair(ByteView seed);

struct AkeKeys {
  SecretBytes server_mac_key;  // Km2
  SecretBytes client_mac_key;  // Km3
  SecretBytes session_key;
};
// Preamble of the 3DH transcript.
[[nodiscard]] Bytes preamble(ByteView context, const ResolvedIdentities& identities, ByteView ke1,
                             ByteView credential_part, ByteView server_nonce, ByteView server_keyshare);
// DeriveKeys(dh1 ‖ dh2 ‖ dh3, preamble) from three (private, public) Diffie-Hellman pairs.
[[nodiscard]] std::expected<AkeKeys, Error> derive_ake_keys(const Scalar& k1, const Element& p1, const Scalar& k2,
                                                            const Element& p2, const Scalar& k3, const Element& p3,
                                                            ByteView preamble);
// MAC(Km2, Hash(preamble)) and MAC(Km3, Hash(preamble ‖ server_mac)).
[[nodiscard]] SecretBytes server_mac(const AkeKeys& keys, ByteView preamble);
[[nodiscard]] SecretBytes client_mac(const AkeKeys& keys, ByteView preamble, ByteView server_mac);

}  // namespace quorvelle::opaque::detail
