#pragma once
// Leaf nodes and key packages (RFC 9420 sections 7.2 and 10).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quorvelle/mls/credential.hpp"

namespace quorvelle::mls {

using HPKEPublicKey = Bytes;
using SignaturePublicKey = Bytes;

struct Capabilities {
  std::vector<ProtocolVersion> versions;
  std::vector<CipherSuite> cipher_suites;
  std::vector<std::uint16_t> extensions;
  std::vector<std::uint16_t> proposals;
  std::vector<CredentialType> credentials;
  QV_TLS_FIELDS(versions, cipher_suites, extensions, proposals, credentials)
  friend bool operator==(const Capabilities&, const Capabilities&) = default;

  // What this implementation offers: MLS 1.0, cipher suite 1, basic credentials; the default
  // extension and proposal types are implied and not listed (section 7.2).
  static Capabilities defaults();
};

struct Lifetime {
  std::uint64_t not_before = 0;
  std::uint64_t not_after = 0;
  QV_TLS_FIELDS(not_before, not_after)
  friend bool operator==(const Lifetime&, const Lifetime&) = default;
};

enum class LeafNodeSource : std::uint8_t { key_package = 1, update = 2, commit = 3 };

struct LeafNode {
  HPKEPublicKey encryption_key;
  SignaturePublicKey signature_key;
  Credential credential;
  Capabilities capabilities;
  LeafNodeSource leaf_node_source = LeafNodeSource::key_package;
  Lifetime lifetime;  // key_package only
  Bytes parent_hash;  // commit only
  std::vector<Extension> extensions;
  Bytes signature;
  friend bool operator==(const LeafNode&, const LeafNode&) = default;
};
void tls_write(tls::Writer& w, const LeafNode& n);
void tls_read(tls::Reader& r, LeafNode& n);

// The part of a leaf node that its signature covers (LeafNodeTBS); group_id and leaf_index
// take part for leaves of updates and commits.
Bytes leaf_node_tbs(const LeafNode& n, ByteView group_id, std::uint32_t leaf_index);

struct KeyPackage {
  ProtocolVersion version = ProtocolVersion::mls10;
  CipherSuite cipher_suite = CipherSuite::mls_128_dhkemx25519_aes128gcm_sha256_ed25519;
  HPKEPublicKey init_key;
  LeafNode leaf_node;
  std::vector<Extension> extensions;
  Bytes signature;
  QV_TLS_FIELDS(version, cipher_suite, init_key, leaf_node, extensions, signature)
  friend bool operator==(const KeyPackage&, const KeyPackage&) = default;
};

Bytes key_package_tbs(const KeyPackage& kp);

}  // namespace quorvelle::mls

namespace quorvelle::mls {

// The lifetime that new key packages get: from one hour before creation to 84 days after it.
inline constexpr std::uint64_t key_package_lifetime_before = 3600;
inline constexpr std::uint64_t key_package_lifetime_after = 7'257'600;

// The reference by which welcomes name a key package.
Bytes key_package_ref(const KeyPackage& kp);

// Checks of section 7.3 that need nothing of a group: the signature (with group id and leaf
// index for update and commit leaves), the expected source, the key sizes, the credential type
// and non-default extensions listed in the leaf's own capabilities, and — when a time is given —
// the lifetime of key-package leaves. Throws ProtocolError.
void validate_leaf_node(const LeafNode& leaf, LeafNodeSource expected_source, ByteView group_id,
                        std::uint32_t leaf_index, std::optional<std::uint64_t> now);

// Section 10.1 without a group: MLS 1.0, cipher suite 1, a valid key-package leaf, the
// signature, and an init key different from the leaf's encryption key.
void validate_key_package(const KeyPackage& kp, std::optional<std::uint64_t> now);

// Signs a leaf node in place.
void sign_leaf_node(LeafNode& leaf, ByteView signature_private_key, ByteView group_id,
                    std::uint32_t leaf_index);

}  // namespace quorvelle::mls
