/*
 * Builds default capabilities, checks and signs leaf nodes, and checks and hashes key packages.
 * validate_key_package tests the outer fields, passes the leaf to validate_leaf_node, and then
 * verifies the package signature with the key held in that leaf. Signing and verifying a leaf go
 * through the same leaf_node_tbs call, so both sides must agree on the group id and leaf index
 * they pass.
 */
#include "quorvelle/mls/key_package.hpp"

#include <algorithm>

#include "quorvelle/mls/cipher_suite.hpp"
#include "quorvelle/mls/error.hpp"

namespace quorvelle::mls {

Capabilities Capabilities::defaults() {
  Capabilities c;
  c.versions = {ProtocolVersion::mls10};
  c.cipher_suites = {CipherSuite::mls_128_dhkemx25519_aes128gcm_sha256_ed25519};
  c.credentials = {CredentialType::basic};
  return c;
}

Bytes key_package_ref(const KeyPackage& kp) {
  return suite::ref_hash("MLS 1.0 KeyPackage Reference", tls::encode(kp));
}

namespace {
// Types 1 to 5 may appear in a leaf without being listed in its capabilities; 0 and anything from
// 6 up must be listed.
bool is_default_extension(std::uint16_t t) { return t >= 1 && t <= 5; }
}  // namespace

void validate_leaf_node(const LeafNode& leaf, LeafNodeSource expected_source, ByteView group_id,
                        std::uint32_t leaf_index, std::optional<std::uint64_t> now) {
  check(leaf.leaf_node_source == expected_source, ErrorKind::invalid, "leaf node of the wrong source");
  check(leaf.encryption_key.size() == 32, ErrorKind::invalid, "leaf encryption key of the wrong size");
  check(leaf.signature_key.size() == 32, ErrorKind::invalid, "leaf signature key of the wrong size");
  const auto& caps = leaf.capabilities;
  // A leaf has to support what it uses itself, so its own credential type must be among those it
  // advertises.
  check(std::find(caps.credentials.begin(), caps.credentials.end(), leaf.credential.credential_type) !=
            caps.credentials.end(),
        ErrorKind::invalid, "leaf credential type missing from its capabilities");
  for (const auto& e : leaf.extensions) {
    if (is_default_extension(e.extension_type)) continue;
    check(std::find(caps.extensions.begin(), caps.extensions.end(), e.extension_type) != caps.extensions.end(),
          ErrorKind::invalid, "leaf extension missing from its capabilities");
  }
  check(extension_types_unique(leaf.extensions), ErrorKind::invalid, "leaf extension listed twice");
  // Lifetime is tested only for key package leaves, and only when the caller supplies a time. Both
  // ends are inclusive: with 100 to 200, the times 100 and 200 pass and 201 fails.
  if (leaf.leaf_node_source == LeafNodeSource::key_package && now) {
    check(leaf.lifetime.not_before <= *now && *now <= leaf.lifetime.not_after, ErrorKind::invalid,
          "leaf node outside its lifetime");
  }
  check(suite::verify_with_label(leaf.signature_key, "LeafNodeTBS", leaf_node_tbs(leaf, group_id, leaf_index),
                                 leaf.signature),
        ErrorKind::invalid_signature, "leaf node signature does not verify");
}

void validate_key_package(const KeyPackage& kp, std::optional<std::uint64_t> now) {
  check(kp.version == ProtocolVersion::mls10, ErrorKind::unsupported, "key package of another protocol version");
  check(kp.cipher_suite == CipherSuite::mls_128_dhkemx25519_aes128gcm_sha256_ed25519, ErrorKind::unsupported,
        "key package of another cipher suite");
  check(kp.init_key.size() == 32, ErrorKind::invalid, "key package init key of the wrong size");
  check(kp.init_key != kp.leaf_node.encryption_key, ErrorKind::invalid,
        "key package init key equals its leaf's encryption key");
  // A key package's leaf is not yet tied to a group or a position, hence the empty group id and
  // index 0.
  validate_leaf_node(kp.leaf_node, LeafNodeSource::key_package, {}, 0, now);
  check(suite::verify_with_label(kp.leaf_node.signature_key, "KeyPackageTBS", key_package_tbs(kp), kp.signature),
        ErrorKind::invalid_signature, "key package signature does not verify");
}

// Set the other signed fields first, since a later change to them makes the signature stale.
void sign_leaf_node(LeafNode& leaf, ByteView signature_private_key, ByteView group_id, std::uint32_t leaf_index) {
  leaf.signature = suite::sign_with_label(signature_private_key, "LeafNodeTBS", leaf_node_tbs(leaf, group_id, leaf_index));
}

}  // namespace quorvelle::mls
