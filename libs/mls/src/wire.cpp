// Codecs of the structures whose layout depends on a tag (select in the presentation language).
#include <set>

#include "quorvelle/mls/messages.hpp"

namespace quorvelle::mls {

using tls::DecodeError;
using tls::Reader;
using tls::Writer;

// Returns the first match as a pointer into the list, valid only while the list lives and is not
// reallocated, or null if the type is absent.
const Extension* find_extension(const std::vector<Extension>& list, std::uint16_t type) {
  for (const auto& e : list) {
    if (e.extension_type == type) return &e;
  }
  return nullptr;
}

bool extension_types_unique(const std::vector<Extension>& list) {
  std::set<std::uint16_t> seen;
  for (const auto& e : list) {
    // insert reports false in second when the type is already in the set, so the first repeat ends
    // the search. An empty list counts as unique.
    if (!seen.insert(e.extension_type).second) return false;
  }
  return true;
}

// ---- credential --------------------------------------------------------------------------------

void tls_write(Writer& w, const Credential& c) {
  // The tag goes first because the reader needs it to pick the layout of what follows.
  tls::write(w, c.credential_type);
  switch (c.credential_type) {
    case CredentialType::basic:
      w.opaque(c.identity);
      break;
    case CredentialType::x509:
      tls::write(w, c.certificates);
      break;
    default:
      // Encoders throw invalid_argument for a value the caller built, while decoders throw
      // DecodeError for bytes they cannot accept. The other tagged structures here keep the same
      // split.
      throw std::invalid_argument("credential type without an encoding");
  }
}

void tls_read(Reader& r, Credential& c) {
  tls::read(r, c.credential_type);
  switch (c.credential_type) {
    case CredentialType::basic:
      c.identity = r.opaque();
      break;
    case CredentialType::x509:
      tls::read(r, c.certificates);
      break;
    default:
      throw DecodeError("unknown credential type");
  }
}

// ---- leaf node ---------------------------------------------------------------------------------

namespace {
// Writes everything except the signature. Both the wire form and the bytes to be signed are built
// from it, so a change here alters both, and tls_read for LeafNode must follow.
void write_leaf_content(Writer& w, const LeafNode& n) {
  w.opaque(n.encryption_key);
  w.opaque(n.signature_key);
  tls::write(w, n.credential);
  tls::write(w, n.capabilities);
  tls::write(w, n.leaf_node_source);
  switch (n.leaf_node_source) {
    case LeafNodeSource::key_package:
      tls::write(w, n.lifetime);
      break;
    // This source has no field of its own; the tag is followed directly by the extensions.
    case LeafNodeSource::update:
      break;
    case LeafNodeSource::commit:
      w.opaque(n.parent_hash);
      break;
    default:
      throw std::invalid_argument("leaf node source without an encoding");
  }
  tls::write(w, n.extensions);
}
}  // namespace

void tls_write(Writer& w, const LeafNode& n) {
  write_leaf_content(w, n);
  w.opaque(n.signature);
}

// Reads in the order of write_leaf_content, then the signature. Only the field chosen by the
// source is assigned; the others keep what n already held.
void tls_read(Reader& r, LeafNode& n) {
  n.encryption_key = r.opaque();
  n.signature_key = r.opaque();
  tls::read(r, n.credential);
  tls::read(r, n.capabilities);
  tls::read(r, n.leaf_node_source);
  switch (n.leaf_node_source) {
    case LeafNodeSource::key_package:
      tls::read(r, n.lifetime);
      break;
    case LeafNodeSource::update:
      break;
    case LeafNodeSource::commit:
      n.parent_hash = r.opaque();
      break;
    default:
      throw DecodeError("unknown leaf node source");
  }
  tls::read(r, n.extensions);
  n.signature = r.opaque();
}

Bytes leaf_node_tbs(const LeafNode& n, ByteView group_id, std::uint32_t leaf_index) {
  Writer w;
  write_leaf_content(w, n);
  // Ties an update or commit leaf to one group and one position, so its signature does not fit
  // elsewhere. A key package leaf is made before it joins a group, so both arguments are ignored
  // for it.
  if (n.leaf_node_source == LeafNodeSource::update || n.leaf_node_source == LeafNodeSource::commit) {
    w.opaque(group_id);
    w.u32(leaf_index);
  }
  return std::move(w).bytes();
}

Bytes key_package_tbs(const KeyPackage& kp) {
  Writer w;
  tls::write(w, kp.version);
  tls::write(w, kp.cipher_suite);
  w.opaque(kp.init_key);
  // The leaf goes in with its own signature, so it must be signed before these bytes are made.
  tls::write(w, kp.leaf_node);
  tls::write(w, kp.extensions);
  return std::move(w).bytes();
}

// ---- nodes -------------------------------------------------------------------------------------

void tls_write(Writer& w, const Node& n) {
  // The alternative held by the variant decides the tag, so tag and content cannot disagree.
  if (n.is_leaf()) {
    w.u8(static_cast<std::uint8_t>(NodeType::leaf));
    tls::write(w, n.leaf());
  } else {
    w.u8(static_cast<std::uint8_t>(NodeType::parent));
    tls::write(w, n.parent());
  }
}

void tls_read(Reader& r, Node& n) {
  switch (static_cast<NodeType>(r.u8())) {
    case NodeType::leaf:
      // emplace switches the variant to a fresh LeafNode and returns a reference to it, so nothing
      // of an earlier value remains when decoding starts.
      tls::read(r, n.value.emplace<LeafNode>());
      break;
    case NodeType::parent:
      tls::read(r, n.value.emplace<ParentNode>());
      break;
    default:
      throw DecodeError("unknown node type");
  }
}

// ---- pre-shared key identifiers ----------------------------------------------------------------

void tls_write(Writer& w, const PreSharedKeyID& id) {
  tls::write(w, id.psktype);
  switch (id.psktype) {
    case PSKType::external:
      w.opaque(id.psk_id);
      break;
    case PSKType::resumption:
      tls::write(w, id.usage);
      w.opaque(id.psk_group_id);
      w.u64(id.psk_epoch);
      break;
    default:
      throw std::invalid_argument("psk type without an encoding");
  }
  // The nonce follows both layouts, which is why it stands outside the switch.
  w.opaque(id.psk_nonce);
}

void tls_read(Reader& r, PreSharedKeyID& id) {
  tls::read(r, id.psktype);
  switch (id.psktype) {
    case PSKType::external:
      id.psk_id = r.opaque();
      break;
    case PSKType::resumption:
      tls::read(r, id.usage);
      id.psk_group_id = r.opaque();
      id.psk_epoch = r.u64();
      break;
    default:
      throw DecodeError("unknown psk type");
  }
  id.psk_nonce = r.opaque();
}

// ---- proposals ---------------------------------------------------------------------------------

void tls_write(Writer& w, const Proposal& p) {
  // The numeric type stands in front of the value, and visit then selects the encoder for the
  // alternative held.
  w.u16(static_cast<std::uint16_t>(p.type()));
  std::visit([&w](const auto& v) { tls::write(w, v); }, p.value);
}

namespace {
// Turns a runtime index into a compile-time alternative by trying I = 0, 1, 2 and so on. An index
// past the last alternative ends the recursion with nothing read and no error, so callers check
// the range first.
template <std::size_t I = 0>
void read_alternative(Reader& r, auto& variant, std::size_t index) {
  using V = std::remove_reference_t<decltype(variant)>;
  if constexpr (I < std::variant_size_v<V>) {
    if (index == I) {
      tls::read(r, variant.template emplace<I>());
      return;
    }
    read_alternative<I + 1>(r, variant, index);
  }
}
}  // namespace

void tls_read(Reader& r, Proposal& p) {
  std::uint16_t type = r.u16();
  if (type < 1 || type > 7) throw DecodeError("unknown proposal type");
  // Types start at 1 and variant positions at 0, so type 3 selects alternative 2. The variant's
  // order must therefore follow the type numbers.
  read_alternative(r, p.value, type - 1u);
}

// Tag 1 marks a whole proposal and tag 2 a reference given as bytes; the reader below relies on
// the same two numbers.
void tls_write(Writer& w, const ProposalOrRef& p) {
  if (p.value.index() == 0) {
    w.u8(1);
    tls::write(w, std::get<Proposal>(p.value));
  } else {
    w.u8(2);
    w.opaque(std::get<Bytes>(p.value));
  }
}

void tls_read(Reader& r, ProposalOrRef& p) {
  switch (r.u8()) {
    case 1:
      tls::read(r, p.value.emplace<Proposal>());
      break;
    case 2:
      p.value.emplace<Bytes>(r.opaque());
      break;
    default:
      throw DecodeError("unknown proposal-or-reference type");
  }
}

// ---- framing -----------------------------------------------------------------------------------

void tls_write(Writer& w, const Sender& s) {
  tls::write(w, s.sender_type);
  // Only these two kinds of sender carry an index. For the new-member kinds the tag is the whole
  // encoding.
  if (s.sender_type == SenderType::member || s.sender_type == SenderType::external) w.u32(s.index);
}

void tls_read(Reader& r, Sender& s) {
  tls::read(r, s.sender_type);
  switch (s.sender_type) {
    case SenderType::member:
    case SenderType::external:
      s.index = r.u32();
      break;
    case SenderType::new_member_proposal:
    case SenderType::new_member_commit:
      // No index was encoded, so it is set to a fixed value and does not keep one from an earlier
      // use of s.
      s.index = 0;
      break;
    default:
      throw DecodeError("unknown sender type");
  }
}

// Writes the body without its type, which the caller has to encode or convey itself. Positions 0,
// 1 and 2 stand for application data, proposal and commit, and read_content_body fills the same
// positions.
void write_content_body(Writer& w, const FramedContent& c) {
  switch (c.body.index()) {
    case 0:
      w.opaque(std::get<0>(c.body));
      break;
    case 1:
      tls::write(w, std::get<1>(c.body));
      break;
    default:
      tls::write(w, std::get<2>(c.body));
      break;
  }
}

// The type comes as an argument because the body bytes do not name it. An unknown type throws
// before c.body is touched.
void read_content_body(Reader& r, ContentType type, FramedContent& c) {
  switch (type) {
    case ContentType::application:
      c.body.emplace<0>(r.opaque());
      break;
    case ContentType::proposal:
      tls::read(r, c.body.emplace<1>());
      break;
    case ContentType::commit:
      tls::read(r, c.body.emplace<2>());
      break;
    default:
      throw DecodeError("unknown content type");
  }
}

void tls_write(Writer& w, const FramedContent& c) {
  w.opaque(c.group_id);
  w.u64(c.epoch);
  tls::write(w, c.sender);
  w.opaque(c.authenticated_data);
  // Has to precede the body, as the reader chooses the decoder from it.
  tls::write(w, c.content_type());
  write_content_body(w, c);
}

void tls_read(Reader& r, FramedContent& c) {
  c.group_id = r.opaque();
  c.epoch = r.u64();
  tls::read(r, c.sender);
  c.authenticated_data = r.opaque();
  ContentType type{};
  tls::read(r, type);
  read_content_body(r, type, c);
}

// Only a commit has a confirmation tag. Nothing in the bytes says whether one is there, so writer
// and reader must be given the same type.
void write_auth_data(Writer& w, const FramedContentAuthData& a, ContentType type) {
  w.opaque(a.signature);
  if (type == ContentType::commit) w.opaque(a.confirmation_tag);
}

void read_auth_data(Reader& r, FramedContentAuthData& a, ContentType type) {
  a.signature = r.opaque();
  if (type == ContentType::commit) a.confirmation_tag = r.opaque();
}

void tls_write(Writer& w, const AuthenticatedContent& a) {
  tls::write(w, a.wire_format);
  tls::write(w, a.content);
  write_auth_data(w, a.auth, a.content.content_type());
}

void tls_read(Reader& r, AuthenticatedContent& a) {
  tls::read(r, a.wire_format);
  tls::read(r, a.content);
  // The content must be decoded first, because its body supplies the type that decides whether a
  // confirmation tag follows.
  read_auth_data(r, a.auth, a.content.content_type());
}

void tls_write(Writer& w, const PublicMessage& m) {
  tls::write(w, m.content);
  write_auth_data(w, m.auth, m.content.content_type());
  // The membership tag exists only for member senders, and no marker is written when it is left
  // out.
  if (m.content.sender.sender_type == SenderType::member) w.opaque(m.membership_tag);
}

void tls_read(Reader& r, PublicMessage& m) {
  tls::read(r, m.content);
  read_auth_data(r, m.auth, m.content.content_type());
  // Depends on the sender decoded above. Testing it before the content is read would use an old
  // sender type and misplace the bytes that follow.
  if (m.content.sender.sender_type == SenderType::member) m.membership_tag = r.opaque();
}

// Signer and verifier must both build these bytes in this order. The signer's leaf index is part
// of them, so changing it changes what is signed.
Bytes group_info_tbs(const GroupInfo& gi) {
  Writer w;
  tls::write(w, gi.group_context);
  tls::write(w, gi.extensions);
  w.opaque(gi.confirmation_tag);
  w.u32(gi.signer);
  return std::move(w).bytes();
}

void tls_write(Writer& w, const MLSMessage& m) {
  tls::write(w, m.version);
  // Sits between version and body so that the reader knows which of the body types to decode.
  w.u16(static_cast<std::uint16_t>(m.wire_format()));
  std::visit([&w](const auto& v) { tls::write(w, v); }, m.body);
}

void tls_read(Reader& r, MLSMessage& m) {
  tls::read(r, m.version);
  // Checked before the wire format, since the layout of the rest is only known for this version.
  if (m.version != ProtocolVersion::mls10) throw DecodeError("unsupported protocol version");
  std::uint16_t wf = r.u16();
  // Limits wf to the five formats, mapped to alternatives 0 to 4. Without the check, wf = 0 would
  // wrap in the subtraction and wf = 6 would match no alternative, and both would be accepted with
  // no body read.
  if (wf < 1 || wf > 5) throw DecodeError("unknown wire format");
  read_alternative(r, m.body, wf - 1u);
}

}  // namespace quorvelle::mls
