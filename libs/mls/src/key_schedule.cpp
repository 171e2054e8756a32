/*
 * Derives the secrets of an MLS epoch and the transcript hashes and tags that go with them. An
 * existing member starts from the previous init secret and the commit secret, while a joiner
 * enters at epoch_secrets_from_joiner with the joiner secret; both then follow the same path. The
 * init_secret that comes out feeds joiner_secret for the next epoch, which chains the epochs
 * together. The functions keep no state, so callers must carry secrets and hashes from one epoch
 * to the next.
 */
#include "quorvelle/mls/key_schedule.hpp"

#include "quorvelle/mls/cipher_suite.hpp"

namespace quorvelle::mls {

SecretBytes zero_secret() { return SecretBytes(suite::hash_length); }

SecretBytes joiner_secret(ByteView init_secret, ByteView commit_secret, const GroupContext& context) {
  SecretBytes prk = suite::extract(init_secret, commit_secret);
  return suite::expand_with_label(prk, "joiner", tls::encode(context), suite::hash_length);
}

EpochSecrets epoch_secrets_from_joiner(ByteView joiner, ByteView psk_secret, const GroupContext& context) {
  EpochSecrets s;
  s.joiner_secret = SecretBytes(joiner);
  SecretBytes member_prk = suite::extract(joiner, psk_secret);
  // The welcome secret branches off before the group context is mixed in, whereas the secrets from
  // sender_data_secret down depend on that context through epoch_secret.
  s.welcome_secret = suite::derive_secret(member_prk, "welcome");
  s.epoch_secret = suite::expand_with_label(member_prk, "epoch", tls::encode(context), suite::hash_length);
  s.sender_data_secret = suite::derive_secret(s.epoch_secret, "sender data");
  s.encryption_secret = suite::derive_secret(s.epoch_secret, "encryption");
  s.exporter_secret = suite::derive_secret(s.epoch_secret, "exporter");
  s.epoch_authenticator = suite::derive_secret(s.epoch_secret, "authentication");
  s.external_secret = suite::derive_secret(s.epoch_secret, "external");
  s.confirmation_key = suite::derive_secret(s.epoch_secret, "confirm");
  s.membership_key = suite::derive_secret(s.epoch_secret, "membership");
  s.resumption_psk = suite::derive_secret(s.epoch_secret, "resumption");
  s.init_secret = suite::derive_secret(s.epoch_secret, "init");
  return s;
}

EpochSecrets epoch_secrets(ByteView init_secret, ByteView commit_secret, ByteView psk_secret,
                           const GroupContext& context) {
  SecretBytes joiner = joiner_secret(init_secret, commit_secret, context);
  return epoch_secrets_from_joiner(joiner, psk_secret, context);
}

// Takes no group context, so a joiner can compute it before knowing one. It must stay in step with
// the welcome_secret derived in epoch_secrets_from_joiner, or the two sides get different welcome
// keys.
SecretBytes welcome_secret(ByteView joiner, ByteView psk_secret) {
  return suite::derive_secret(suite::extract(joiner, psk_secret), "welcome");
}

WelcomeKey welcome_key(ByteView welcome_secret) {
  return {suite::expand_with_label(welcome_secret, "key", {}, suite::key_length),
          suite::expand_with_label(welcome_secret, "nonce", {}, suite::nonce_length)};
}

// Folds the PSKs into one secret, and returns the zero secret when there are none. The order
// matters: with two PSKs, the first is bound to index 0 and count 2, the second to index 1 and
// count 2, and the second extract takes the result of the first.
SecretBytes psk_secret(const std::vector<PskInput>& psks) {
  SecretBytes secret = zero_secret();
  auto count = static_cast<std::uint16_t>(psks.size());
  for (std::uint16_t i = 0; i < count; ++i) {
    SecretBytes extracted = suite::extract(zero_secret(), psks[i].psk);
    tls::Writer label;
    tls::write(label, psks[i].id);
    label.u16(i);
    label.u16(count);
    SecretBytes input = suite::expand_with_label(extracted, "derived psk", label.bytes(), suite::hash_length);
    secret = suite::extract(input, secret);
  }
  return secret;
}

SecretBytes mls_exporter(ByteView exporter_secret, std::string_view label, ByteView context, std::size_t length) {
  SecretBytes derived = suite::derive_secret(exporter_secret, label);
  // The context is hashed first, so its length does not affect the size of the input to the
  // expansion; only this last step depends on the requested length.
  return suite::expand_with_label(derived, "exported", suite::hash(context), length);
}

Bytes external_public_key(ByteView external_secret) { return suite::derive_key_pair(external_secret).public_key; }

// Covers the commit's signature but not its confirmation tag, because the tag is itself a MAC over
// this hash. The tag enters afterwards through interim_transcript_hash, whose result is the
// interim_before of the next commit.
Bytes confirmed_transcript_hash(ByteView interim_before, const AuthenticatedContent& commit) {
  tls::Writer w;
  w.raw(interim_before);
  tls::write(w, commit.wire_format);
  tls::write(w, commit.content);
  w.opaque(commit.auth.signature);
  return suite::hash(w.bytes());
}

Bytes interim_transcript_hash(ByteView confirmed, ByteView confirmation_tag) {
  tls::Writer w;
  w.raw(confirmed);
  w.opaque(confirmation_tag);
  return suite::hash(w.bytes());
}

Bytes confirmation_tag(ByteView confirmation_key, ByteView confirmed_transcript_hash) {
  return suite::mac(confirmation_key, confirmed_transcript_hash);
}

}  // namespace quorvelle::mls
