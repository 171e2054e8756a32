/*
 * Declares plain value types with two styles of codec: a struct whose fields are sent
 * unconditionally names them in wire order in QV_TLS_FIELDS, while one whose layout depends on a
 * tag or on its contents declares its own tls_write and tls_read. Several tagged unions store no
 * tag but compute it from the variant index, so the order of their alternatives is part of the
 * wire format. Framing builds up in layers: FramedContent and its auth data form an
 * AuthenticatedContent for signing and hashing or a PublicMessage for sending, and MLSMessage
 * wraps whatever goes out.
 */
#pragma once
// The wire structures of RFC 9420 beyond key packages: ratchet-tree nodes (7.1), update paths
// (7.6), the group context (8.1), pre-shared key identifiers (8.4), proposals and commits
// (12.1, 12.4), framing (6), group info and welcome (12.4.3), and the MLSMessage container (6).
// They are plain data with their codec; the rules that give them meaning live beside the
// operations that use them.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "quorvelle/mls/key_package.hpp"

namespace quorvelle::mls {

// ---- ratchet tree nodes ------------------------------------------------------------------------

struct ParentNode {
  HPKEPublicKey encryption_key;
  Bytes parent_hash;
  // Leaf indices, not node indices, of members below this node who do not hold its private key; a
  // secret meant for the whole subtree must be encrypted to them separately.
  std::vector<std::uint32_t> unmerged_leaves;
  QV_TLS_FIELDS(encryption_key, parent_hash, unmerged_leaves)
  friend bool operator==(const ParentNode&, const ParentNode&) = default;
};

// These values start at 1 while the variant index in Node starts at 0, so the index cannot be
// written as the tag unchanged.
enum class NodeType : std::uint8_t { leaf = 1, parent = 2 };

struct Node {
  std::variant<LeafNode, ParentNode> value;
  bool is_leaf() const { return value.index() == 0; }
  // std::get throws std::bad_variant_access when the node holds the other alternative, so check
  // is_leaf() before calling leaf() or parent().
  const LeafNode& leaf() const { return std::get<LeafNode>(value); }
  const ParentNode& parent() const { return std::get<ParentNode>(value); }
  LeafNode& leaf() { return std::get<LeafNode>(value); }
  ParentNode& parent() { return std::get<ParentNode>(value); }
  // Works for both kinds of node; the reference points into this Node and dangles once its value
  // is replaced.
  const HPKEPublicKey& encryption_key() const {
    return is_leaf() ? leaf().encryption_key : parent().encryption_key;
  }
  friend bool operator==(const Node&, const Node&) = default;
};
void tls_write(tls::Writer& w, const Node& n);
void tls_read(tls::Reader& r, Node& n);

// The ratchet_tree extension's content: optional<Node> ratchet_tree<V>.
using RatchetTreeNodes = std::vector<std::optional<Node>>;

// ---- TreeKEM -----------------------------------------------------------------------------------

struct HPKECiphertext {
  Bytes kem_output;
  Bytes ciphertext;
  QV_TLS_FIELDS(kem_output, ciphertext)
  friend bool operator==(const HPKECiphertext&, const HPKECiphertext&) = default;
};

struct UpdatePathNode {
  HPKEPublicKey encryption_key;
  // One ciphertext for each node in the resolution of the copath child, in resolution order;
  // leaves added by the same commit are left out, so sender and receiver must exclude the same set
  // or the positions no longer match.
  std::vector<HPKECiphertext> encrypted_path_secret;
  QV_TLS_FIELDS(encryption_key, encrypted_path_secret)
  friend bool operator==(const UpdatePathNode&, const UpdatePathNode&) = default;
};

struct UpdatePath {
  LeafNode leaf_node;
  // One entry per node of the sender's filtered direct path, from the leaf towards the root;
  // entries carry no node index, so position alone ties a key to its node.
  std::vector<UpdatePathNode> nodes;
  QV_TLS_FIELDS(leaf_node, nodes)
  friend bool operator==(const UpdatePath&, const UpdatePath&) = default;
};

// ---- group context -----------------------------------------------------------------------------

struct GroupContext {
  ProtocolVersion version = ProtocolVersion::mls10;
  CipherSuite cipher_suite = CipherSuite::mls_128_dhkemx25519_aes128gcm_sha256_ed25519;
  Bytes group_id;
  std::uint64_t epoch = 0;
  // In the provisional context of a commit this must be the hash of the tree after the path keys
  // are merged, because path secrets are encrypted under the serialized context.
  Bytes tree_hash;
  Bytes confirmed_transcript_hash;
  std::vector<Extension> extensions;
  QV_TLS_FIELDS(version, cipher_suite, group_id, epoch, tree_hash, confirmed_transcript_hash,
                extensions)
  friend bool operator==(const GroupContext&, const GroupContext&) = default;
};

// ---- pre-shared keys ---------------------------------------------------------------------------

enum class PSKType : std::uint8_t { external = 1, resumption = 2 };
enum class ResumptionPSKUsage : std::uint8_t { application = 1, reinit = 2, branch = 3 };

// The fields of both types lie side by side and psktype says which ones count. The defaulted
// comparison looks at all of them, so two external identifiers that differ only in psk_epoch
// compare unequal; leave the unused fields at their defaults.
struct PreSharedKeyID {
  PSKType psktype = PSKType::external;
  Bytes psk_id;  // external
  ResumptionPSKUsage usage = ResumptionPSKUsage::application;  // resumption
  Bytes psk_group_id;                                          // resumption
  std::uint64_t psk_epoch = 0;                                 // resumption
  // Belongs to both types, unlike the fields above it.
  Bytes psk_nonce;
  friend bool operator==(const PreSharedKeyID&, const PreSharedKeyID&) = default;
};
void tls_write(tls::Writer& w, const PreSharedKeyID& id);
void tls_read(tls::Reader& r, PreSharedKeyID& id);

// ---- proposals ---------------------------------------------------------------------------------

enum class ProposalType : std::uint16_t {
  add = 1,
  update = 2,
  remove = 3,
  psk = 4,
  reinit = 5,
  external_init = 6,
  group_context_extensions = 7,
};

struct Add {
  KeyPackage key_package;
  QV_TLS_FIELDS(key_package)
  friend bool operator==(const Add&, const Add&) = default;
};
struct Update {
  LeafNode leaf_node;
  QV_TLS_FIELDS(leaf_node)
  friend bool operator==(const Update&, const Update&) = default;
};
struct Remove {
  // A leaf index, not a node index: the member at leaf 3 is 3 here, although its node in the tree
  // array is 6.
  std::uint32_t removed = 0;
  QV_TLS_FIELDS(removed)
  friend bool operator==(const Remove&, const Remove&) = default;
};
// Only the identifier travels; the secret value is looked up locally and paired with it as a
// PskInput for the key schedule.
struct PreSharedKey {
  PreSharedKeyID psk;
  QV_TLS_FIELDS(psk)
  friend bool operator==(const PreSharedKey&, const PreSharedKey&) = default;
};
struct ReInit {
  Bytes group_id;
  ProtocolVersion version = ProtocolVersion::mls10;
  CipherSuite cipher_suite = CipherSuite::mls_128_dhkemx25519_aes128gcm_sha256_ed25519;
  std::vector<Extension> extensions;
  QV_TLS_FIELDS(group_id, version, cipher_suite, extensions)
  friend bool operator==(const ReInit&, const ReInit&) = default;
};
struct ExternalInit {
  // The HPKE encapsulation to the group's external public key, from which both sides derive the
  // init secret that replaces the previous epoch's.
  Bytes kem_output;
  QV_TLS_FIELDS(kem_output)
  friend bool operator==(const ExternalInit&, const ExternalInit&) = default;
};
struct GroupContextExtensions {
  // The complete new list, not a change to the old one: an extension missing here is dropped from
  // the group context.
  std::vector<Extension> extensions;
  QV_TLS_FIELDS(extensions)
  friend bool operator==(const GroupContextExtensions&, const GroupContextExtensions&) = default;
};

// Alternatives in the order of their ProposalType values.
struct Proposal {
  std::variant<Add, Update, Remove, PreSharedKey, ReInit, ExternalInit, GroupContextExtensions>
      value;
  // Add has index 0 and gives 1, ExternalInit has index 5 and gives 6. A new alternative must go
  // at the end with the next number, since inserting one would shift the type of those after it.
  ProposalType type() const { return static_cast<ProposalType>(value.index() + 1); }
  friend bool operator==(const Proposal&, const Proposal&) = default;
};
void tls_write(tls::Writer& w, const Proposal& p);
void tls_read(tls::Reader& r, Proposal& p);

// A proposal given inline or by its reference (RefHash "MLS 1.0 Proposal Reference").
struct ProposalOrRef {
  // The Bytes alternative is a hash over the AuthenticatedContent that carried the proposal, not
  // over the Proposal alone, so the receiver must have kept that message's proposal to resolve it.
  std::variant<Proposal, Bytes> value;
  friend bool operator==(const ProposalOrRef&, const ProposalOrRef&) = default;
};
void tls_write(tls::Writer& w, const ProposalOrRef& p);
void tls_read(tls::Reader& r, ProposalOrRef& p);

struct Commit {
  std::vector<ProposalOrRef> proposals;
  // Without a path the commit brings no fresh key material, and the key schedule takes
  // zero_secret() as the commit secret.
  std::optional<UpdatePath> path;
  QV_TLS_FIELDS(proposals, path)
  friend bool operator==(const Commit&, const Commit&) = default;
};

// ---- framing -----------------------------------------------------------------------------------

enum class WireFormat : std::uint16_t {
  public_message = 1,
  private_message = 2,
  welcome = 3,
  group_info = 4,
  key_package = 5,
};
enum class ContentType : std::uint8_t { application = 1, proposal = 2, commit = 3 };
enum class SenderType : std::uint8_t {
  member = 1,
  external = 2,
  new_member_proposal = 3,
  new_member_commit = 4,
};

struct Sender {
  SenderType sender_type = SenderType::member;
  // The two new-member sender types have no index on the wire; keep it 0 for them, because the
  // comparison still includes it.
  std::uint32_t index = 0;  // leaf_index for members, sender_index for external senders
  friend bool operator==(const Sender&, const Sender&) = default;
};
void tls_write(tls::Writer& w, const Sender& s);
void tls_read(tls::Reader& r, Sender& s);

struct FramedContent {
  Bytes group_id;
  std::uint64_t epoch = 0;
  Sender sender;
  // Sent unencrypted even in a PrivateMessage, but covered by the authentication.
  Bytes authenticated_data;
  // application data, proposal or commit, in the order of the ContentType values
  std::variant<Bytes, Proposal, Commit> body;
  // Bytes at index 0 gives application (1) and Commit at index 2 gives commit (3); a
  // default-constructed FramedContent is therefore an empty application message.
  ContentType content_type() const { return static_cast<ContentType>(body.index() + 1); }
  friend bool operator==(const FramedContent&, const FramedContent&) = default;
};
void tls_write(tls::Writer& w, const FramedContent& c);
void tls_read(tls::Reader& r, FramedContent& c);

// The body of a FramedContent alone (what follows content_type on the wire).
void write_content_body(tls::Writer& w, const FramedContent& c);
// The body does not identify itself, so the caller passes the type it has already read, for
// instance from the outer fields of a PrivateMessage.
void read_content_body(tls::Reader& r, ContentType type, FramedContent& c);

struct FramedContentAuthData {
  Bytes signature;
  Bytes confirmation_tag;  // commits only
  friend bool operator==(const FramedContentAuthData&, const FramedContentAuthData&) = default;
};
// The type decides whether confirmation_tag follows the signature. Writer and reader must be given
// the same type, or the reader loses its place in the bytes that follow.
void write_auth_data(tls::Writer& w, const FramedContentAuthData& a, ContentType type);
void read_auth_data(tls::Reader& r, FramedContentAuthData& a, ContentType type);

struct AuthenticatedContent {
  // Part of what the signature covers, so it must name the format the message is really sent in
  // before signing or verifying; content signed for one format does not verify in the other.
  WireFormat wire_format = WireFormat::public_message;
  FramedContent content;
  FramedContentAuthData auth;
  friend bool operator==(const AuthenticatedContent&, const AuthenticatedContent&) = default;
};
void tls_write(tls::Writer& w, const AuthenticatedContent& a);
void tls_read(tls::Reader& r, AuthenticatedContent& a);

struct PublicMessage {
  FramedContent content;
  FramedContentAuthData auth;
  // A MAC under the epoch's membership_key, which shows that the sender belongs to the group;
  // other sender types cannot compute it and send none.
  Bytes membership_tag;  // member senders only
  friend bool operator==(const PublicMessage&, const PublicMessage&) = default;
};
void tls_write(tls::Writer& w, const PublicMessage& m);
void tls_read(tls::Reader& r, PublicMessage& m);

struct PrivateMessage {
  Bytes group_id;
  std::uint64_t epoch = 0;
  // Readable before decryption, because it selects the handshake or the application ratchet.
  ContentType content_type = ContentType::application;
  Bytes authenticated_data;
  // Must be opened before ciphertext: it holds the sender's leaf index and generation, which pick
  // the ratchet key.
  Bytes encrypted_sender_data;
  Bytes ciphertext;
  QV_TLS_FIELDS(group_id, epoch, content_type, authenticated_data, encrypted_sender_data,
                ciphertext)
  friend bool operator==(const PrivateMessage&, const PrivateMessage&) = default;
};

// ---- group info and welcome --------------------------------------------------------------------

struct GroupInfo {
  GroupContext group_context;
  std::vector<Extension> extensions;
  Bytes confirmation_tag;
  // Leaf index of the member whose signature key verifies this object.
  std::uint32_t signer = 0;
  Bytes signature;
  QV_TLS_FIELDS(group_context, extensions, confirmation_tag, signer, signature)
  friend bool operator==(const GroupInfo&, const GroupInfo&) = default;
};
// Serializes the fields that come before signature, which cannot cover itself.
Bytes group_info_tbs(const GroupInfo& gi);

struct GroupSecrets {
  SecretBytes joiner_secret;
  // Set when the commit had a path: the secret of the lowest common ancestor of the new member and
  // the committer, from which apply_welcome_path_secret derives the keys further up.
  std::optional<SecretBytes> path_secret;
  // Order matters, since each key's position in the list enters the derivation of the PSK secret.
  std::vector<PreSharedKeyID> psks;
  QV_TLS_FIELDS(joiner_secret, path_secret, psks)
};

struct EncryptedGroupSecrets {
  // A joiner finds its entry by comparing this with key_package_ref of its own key packages.
  Bytes new_member;  // KeyPackageRef
  HPKECiphertext encrypted_group_secrets;
  QV_TLS_FIELDS(new_member, encrypted_group_secrets)
  friend bool operator==(const EncryptedGroupSecrets&, const EncryptedGroupSecrets&) = default;
};

struct Welcome {
  CipherSuite cipher_suite = CipherSuite::mls_128_dhkemx25519_aes128gcm_sha256_ed25519;
  std::vector<EncryptedGroupSecrets> secrets;
  // Encrypted once for all joiners, under a key derived from the joiner and PSK secrets; a joiner
  // must therefore open its GroupSecrets first.
  Bytes encrypted_group_info;
  QV_TLS_FIELDS(cipher_suite, secrets, encrypted_group_info)
  friend bool operator==(const Welcome&, const Welcome&) = default;
};

// ---- the container -----------------------------------------------------------------------------

struct MLSMessage {
  ProtocolVersion version = ProtocolVersion::mls10;
  // in the order of the WireFormat values
  std::variant<PublicMessage, PrivateMessage, Welcome, GroupInfo, KeyPackage> body;
  // Welcome has index 2 and gives welcome (3); reordering the alternatives would mislabel messages
  // on the wire.
  WireFormat wire_format() const { return static_cast<WireFormat>(body.index() + 1); }
  friend bool operator==(const MLSMessage&, const MLSMessage&) = default;
};
void tls_write(tls::Writer& w, const MLSMessage& m);
void tls_read(tls::Reader& r, MLSMessage& m);

// ---- extension contents ------------------------------------------------------------------------

struct RequiredCapabilities {
  std::vector<std::uint16_t> extension_types;
  std::vector<std::uint16_t> proposal_types;
  std::vector<CredentialType> credential_types;
  QV_TLS_FIELDS(extension_types, proposal_types, credential_types)
};

// An external Sender's index is the position of its entry in the group's list of these.
struct ExternalSender {
  SignaturePublicKey signature_key;
  Credential credential;
  QV_TLS_FIELDS(signature_key, credential)
};

}  // namespace quorvelle::mls
