/*
 * Wraps signed group content for sending and unwraps it on arrival, either readable with a
 * membership tag or encrypted with keys from the secret tree. Content is signed first and then
 * protected; unwrapping checks the tag or opens the ciphertext but leaves the signature to a
 * separate verify_content call. Private messages use two layers: a ratchet key seals the content,
 * and a key derived from that ciphertext seals the sender data that says which ratchet key to use.
 */
#include "quorvelle/mls/framing.hpp"

#include <algorithm>

#include "quorvelle/mls/cipher_suite.hpp"
#include "quorvelle/mls/error.hpp"

namespace quorvelle::mls {

Bytes framed_content_tbs(WireFormat wire_format, const FramedContent& content, const GroupContext& context) {
  tls::Writer w;
  tls::write(w, ProtocolVersion::mls10);
  tls::write(w, wire_format);
  tls::write(w, content);
  // These two sender types sign the group context too, which ties the signature to one state of
  // the group. Signer and verifier must therefore pass the context of the same epoch.
  auto t = content.sender.sender_type;
  if (t == SenderType::member || t == SenderType::new_member_commit) tls::write(w, context);
  return std::move(w).bytes();
}

void sign_content(AuthenticatedContent& content, ByteView signature_private_key, const GroupContext& context) {
  content.auth.signature = suite::sign_with_label(signature_private_key, "FramedContentTBS",
                                                  framed_content_tbs(content.wire_format, content.content, context));
}

bool verify_content(const AuthenticatedContent& content, ByteView signature_public_key, const GroupContext& context) {
  return suite::verify_with_label(signature_public_key, "FramedContentTBS",
                                  framed_content_tbs(content.wire_format, content.content, context),
                                  content.auth.signature);
}

Bytes membership_tag(ByteView membership_key, const AuthenticatedContent& content, const GroupContext& context) {
  tls::Writer w;
  w.raw(framed_content_tbs(content.wire_format, content.content, context));
  // The tag also covers the auth data, so the signature, and for a commit the confirmation tag,
  // must be in place before it is computed.
  write_auth_data(w, content.auth, content.content.content_type());
  return suite::mac(membership_key, w.bytes());
}

PublicMessage protect_public(const AuthenticatedContent& content, ByteView membership_key,
                             const GroupContext& context) {
  check(content.wire_format == WireFormat::public_message, ErrorKind::state, "content framed for another wire format");
  check(content.content.content_type() != ContentType::application, ErrorKind::invalid,
        "application data is never sent as a public message");
  PublicMessage m{content.content, content.auth, {}};
  if (content.content.sender.sender_type == SenderType::member) {
    m.membership_tag = membership_tag(membership_key, content, context);
  }
  return m;
}

AuthenticatedContent unprotect_public(const PublicMessage& message, ByteView membership_key,
                                      const GroupContext& context) {
  AuthenticatedContent content{WireFormat::public_message, message.content, message.auth};
  check(message.content.content_type() != ContentType::application, ErrorKind::invalid,
        "application data in a public message");
  // Other sender types carry no membership tag, so for them this function checks nothing beyond
  // the content type.
  if (message.content.sender.sender_type == SenderType::member) {
    Bytes expected = membership_tag(membership_key, content, context);
    check(equal_constant_time(expected, message.membership_tag), ErrorKind::invalid_signature,
          "membership tag does not verify");
  }
  return content;
}

SenderDataKey sender_data_key(ByteView sender_data_secret, ByteView ciphertext) {
  // The sample is taken from the content ciphertext, so that has to exist before the sender data
  // can be sealed. A ciphertext shorter than the hash is used whole.
  ByteView sample = ciphertext.first(std::min(ciphertext.size(), suite::hash_length));
  return {suite::expand_with_label(sender_data_secret, "key", sample, suite::key_length),
          suite::expand_with_label(sender_data_secret, "nonce", sample, suite::nonce_length)};
}

namespace {

Bytes sender_data_aad(ByteView group_id, std::uint64_t epoch, ContentType type) {
  tls::Writer w;
  w.opaque(group_id);
  w.u64(epoch);
  tls::write(w, type);
  return std::move(w).bytes();
}

Bytes content_aad(const PrivateMessage& m) {
  tls::Writer w;
  w.opaque(m.group_id);
  w.u64(m.epoch);
  tls::write(w, m.content_type);
  w.opaque(m.authenticated_data);
  return std::move(w).bytes();
}

void apply_reuse_guard(SecretBytes& nonce, std::uint32_t guard) {
  // The guard's most significant byte goes first: 0x01020304 changes nonce[0] by 0x01 and nonce[3]
  // by 0x04. XOR with the same guard gives the same result on both sides.
  for (int i = 0; i < 4; ++i) nonce[static_cast<std::size_t>(i)] ^= static_cast<std::uint8_t>(guard >> (8 * (3 - i)));
}

RatchetType ratchet_for(ContentType t) {
  return t == ContentType::application ? RatchetType::application : RatchetType::handshake;
}

}  // namespace

PrivateMessage protect_private(const AuthenticatedContent& content, SecretTree& tree, ByteView sender_data_secret,
                               std::size_t padding_block, Random& rng) {
  check(content.wire_format == WireFormat::private_message, ErrorKind::state, "content framed for another wire format");
  check(content.content.sender.sender_type == SenderType::member, ErrorKind::invalid,
        "only members send private messages");
  const FramedContent& fc = content.content;
  PrivateMessage m;
  m.group_id = fc.group_id;
  m.epoch = fc.epoch;
  m.content_type = fc.content_type();
  m.authenticated_data = fc.authenticated_data;

  // PrivateMessageContent: the body, the auth data, then zero padding.
  tls::Writer pw;
  write_content_body(pw, fc);
  write_auth_data(pw, content.auth, fc.content_type());
  SecretBytes plaintext(pw.bytes());
  if (padding_block > 0) {
    // Rounds up to a whole number of blocks: 100 bytes with a block of 32 leave 4 over and grow by
    // 28 to 128. An exact multiple grows by nothing, and a block of 0 turns padding off.
    std::size_t rem = plaintext.size() % padding_block;
    if (rem != 0) plaintext.resize(plaintext.size() + padding_block - rem);
  }

  KeyAndNonce kn = tree.ratchet(fc.sender.index, ratchet_for(fc.content_type())).next();
  std::uint8_t guard_bytes[4];
  rng.fill(guard_bytes);
  std::uint32_t guard = (std::uint32_t{guard_bytes[0]} << 24) | (std::uint32_t{guard_bytes[1]} << 16) |
                        (std::uint32_t{guard_bytes[2]} << 8) | guard_bytes[3];
  apply_reuse_guard(kn.nonce, guard);
  // content_aad reads the header fields of m, which is why they are filled in above.
  m.ciphertext = suite::aead_seal(kn.key, kn.nonce, content_aad(m), plaintext);

  SenderData sd{fc.sender.index, kn.generation, guard};
  SenderDataKey sdk = sender_data_key(sender_data_secret, m.ciphertext);
  m.encrypted_sender_data =
      suite::aead_seal(sdk.key, sdk.nonce, sender_data_aad(m.group_id, m.epoch, m.content_type), tls::encode(sd));
  return m;
}

AuthenticatedContent unprotect_private(const PrivateMessage& m, SecretTree& tree, ByteView sender_data_secret,
                                       const RatchetLimits& limits) {
  SenderDataKey sdk = sender_data_key(sender_data_secret, m.ciphertext);
  SecretBytes sd_bytes = suite::aead_open(sdk.key, sdk.nonce, sender_data_aad(m.group_id, m.epoch, m.content_type),
                                          m.encrypted_sender_data);
  SenderData sd;
  try {
    sd = tls::decode<SenderData>(sd_bytes);
  } catch (const tls::DecodeError&) {
    fail(ErrorKind::malformed, "sender data does not decode");
  }
  // The index comes from the message, so it is checked before it selects a ratchet.
  check(sd.leaf_index < tree.leaf_count(), ErrorKind::invalid, "sender outside the tree");
  SenderRatchet& ratchet = tree.ratchet(sd.leaf_index, ratchet_for(m.content_type));
  auto kn = ratchet.take(sd.generation, limits);
  check(kn.has_value(), ErrorKind::no_key, "no key for this generation (already used, too old or too far ahead)");
  // A copy, so that kn keeps the nonce without the guard and can be put back unchanged if opening
  // fails.
  SecretBytes nonce = kn->nonce;
  apply_reuse_guard(nonce, sd.reuse_guard);
  SecretBytes plaintext;
  try {
    plaintext = suite::aead_open(kn->key, nonce, content_aad(m), m.ciphertext);
  } catch (const ProtocolError&) {
    // Taking the key used it up. Putting it back lets the genuine message of this generation still
    // open after a damaged one failed.
    ratchet.restore(std::move(*kn), limits);
    throw;
  }

  AuthenticatedContent ac;
  ac.wire_format = WireFormat::private_message;
  ac.content.group_id = m.group_id;
  ac.content.epoch = m.epoch;
  ac.content.sender = Sender{SenderType::member, sd.leaf_index};
  ac.content.authenticated_data = m.authenticated_data;
  try {
    tls::Reader r(plaintext);
    read_content_body(r, m.content_type, ac.content);
    read_auth_data(r, ac.auth, m.content_type);
    // Whatever follows the auth data is padding and must be all zero, which matches what
    // protect_private appends.
    ByteView padding = r.raw(r.remaining());
    check(std::all_of(padding.begin(), padding.end(), [](std::uint8_t b) { return b == 0; }), ErrorKind::malformed,
          "padding is not zero");
  } catch (const tls::DecodeError&) {
    fail(ErrorKind::malformed, "private message content does not decode");
  }
  return ac;
}

}  // namespace quorvelle::mls
