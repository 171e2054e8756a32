#pragma once
// The key schedule (RFC 9420 section 8): from the previous epoch's init secret, the commit
// secret, the PSK secret and the new group context to the epoch's secrets; the PSK secret
// (8.4), the exporter (8.5), the welcome key (12.4.3) and the transcript hashes (8.2).
#include <cstdint>
#include <string_view>
#include <vector>

#include "quorvelle/base/secret.hpp"
#include "quorvelle/mls/messages.hpp"

namespace quorvelle::mls {

struct EpochSecrets {
  SecretBytes joiner_secret;
  SecretBytes welcome_secret;
  SecretBytes epoch_secret;
  SecretBytes sender_data_secret;
  SecretBytes encryption_secret;
  SecretBytes exporter_secret;
  SecretBytes epoch_authenticator;
  SecretBytes external_secret;
  SecretBytes confirmation_key;
  SecretBytes membership_key;
  SecretBytes resumption_psk;
  SecretBytes init_secret;  // for the next epoch
};

// An all-zero secret of the hash length: the commit secret without a path, the PSK secret
// without PSKs.
SecretBytes zero_secret();

SecretBytes joiner_secret(ByteView init_secret, ByteView commit_secret, const GroupContext& context);
// From the joiner secret on: what both a committer and a joiner compute.
EpochSecrets epoch_secrets_from_joiner(ByteView joiner_secret, ByteView psk_secret, const GroupContext& context);
EpochSecrets epoch_secrets(ByteView init_secret, ByteView commit_secret, ByteView psk_secret,
                           const GroupContext& context);

struct WelcomeKey {
  SecretBytes key;
  SecretBytes nonce;
};
WelcomeKey welcome_key(ByteView welcome_secret);
SecretBytes welcome_secret(ByteView joiner_secret, ByteView psk_secret);

// One resolved pre-shared key: its identifier and its secret value.
struct PskInput {
  PreSharedKeyID id;
  SecretBytes psk;
};
SecretBytes psk_secret(const std::vector<PskInput>& psks);

SecretBytes mls_exporter(ByteView exporter_secret, std::string_view label, ByteView context, std::size_t length);

// The external key pair derived from external_secret (section 8.3).
Bytes external_public_key(ByteView external_secret);

// Transcript hashes (section 8.2).
Bytes confirmed_transcript_hash(ByteView interim_before, const AuthenticatedContent& commit);
Bytes interim_transcript_hash(ByteView confirmed, ByteView confirmation_tag);
Bytes confirmation_tag(ByteView confirmation_key, ByteView confirmed_transcript_hash);

}  // namespace quorvelle::mls
