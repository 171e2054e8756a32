#pragma once
// Message framing and protection (RFC 9420 section 6): signing and verifying FramedContent,
// the membership tag of PublicMessage, and the encryption of PrivateMessage with its sender
// data, reuse guard and padding. Failures throw ProtocolError.
#include <cstddef>

#include "quorvelle/base/random.hpp"
#include "quorvelle/mls/messages.hpp"
#include "quorvelle/mls/secret_tree.hpp"

namespace quorvelle::mls {

// FramedContentTBS; the group context takes part for member and new-member-commit senders.
Bytes framed_content_tbs(WireFormat wire_format, const FramedContent& content, const GroupContext& context);
void sign_content(AuthenticatedContent& content, ByteView signature_private_key, const GroupContext& context);
[[nodiscard]] bool verify_content(const AuthenticatedContent& content, ByteView signature_public_key, const GroupContext& context);

Bytes membership_tag(ByteView membership_key, const AuthenticatedContent& content, const GroupContext& context);
// A PublicMessage for the content (wire format public_message), tagged when the sender is a member.
PublicMessage protect_public(const AuthenticatedContent& content, ByteView membership_key,
                             const GroupContext& context);
// The authenticated content of a PublicMessage after checking its membership tag (member
// senders). The signature is the caller's to check: it needs the sender's key.
AuthenticatedContent unprotect_public(const PublicMessage& message, ByteView membership_key,
                                      const GroupContext& context);

// Encrypts the content for its member sender with the next key of the sender's ratchet. The
// plaintext is padded with zeros to a multiple of padding_block (0 for none).
PrivateMessage protect_private(const AuthenticatedContent& content, SecretTree& tree, ByteView sender_data_secret,
                               std::size_t padding_block, Random& rng);
// Decrypts a PrivateMessage: the sender data, then the content with the sender's ratchet key
// for the generation it names. The signature is the caller's to check.
AuthenticatedContent unprotect_private(const PrivateMessage& message, SecretTree& tree, ByteView sender_data_secret,
                                       const RatchetLimits& limits);

struct SenderData {
  std::uint32_t leaf_index = 0;
  std::uint32_t generation = 0;
  std::uint32_t reuse_guard = 0;
  QV_TLS_FIELDS(leaf_index, generation, reuse_guard)
};

// The key and nonce that protect the sender data of a ciphertext (section 6.3.2).
struct SenderDataKey {
  SecretBytes key;
  SecretBytes nonce;
};
SenderDataKey sender_data_key(ByteView sender_data_secret, ByteView ciphertext);

}  // namespace quorvelle::mls
