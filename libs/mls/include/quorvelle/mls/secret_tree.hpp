#pragma once
// The secret tree and its sender ratchets (RFC 9420 section 9). Node secrets are derived on
// demand from the root down and each is wiped as soon as its children exist; a ratchet keeps
// the keys of a few skipped generations for out-of-order delivery and wipes every key once it
// has been used.
#include <cstdint>
#include <map>
#include <optional>

#include "quorvelle/base/secret.hpp"
#include "quorvelle/mls/codec.hpp"
#include "quorvelle/mls/tree_math.hpp"

namespace quorvelle::mls {

struct RatchetLimits {
  std::uint32_t out_of_order_tolerance = 5;   // skipped generations whose keys are kept
  std::uint32_t maximum_forward_distance = 1000;  // how far ahead of the ratchet a message may be
};

struct KeyAndNonce {
  std::uint32_t generation = 0;
  SecretBytes key;
  SecretBytes nonce;
};

class SenderRatchet {
 public:
  SenderRatchet() = default;
  explicit SenderRatchet(SecretBytes base) : secret_(std::move(base)) {}

  // The key of the next generation for sending; the ratchet moves past it.
  KeyAndNonce next();
  // The key of a received generation, or nothing when it was already used, fell out of the
  // tolerance window or lies beyond the forward distance. A returned key is forgotten.
  [[nodiscard]] std::optional<KeyAndNonce> take(std::uint32_t generation, const RatchetLimits& limits);
  // Puts back a key that `take` gave out but that did not open its message: a forged
  // ciphertext must not use up the key of the real one.
  void restore(KeyAndNonce key, const RatchetLimits& limits);
  // The key of a generation without consuming anything (for tests of the derivation).
  KeyAndNonce peek(std::uint32_t generation) const;

  std::uint32_t next_generation() const { return generation_; }

  friend void tls_write(tls::Writer& w, const SenderRatchet& r);
  friend void tls_read(tls::Reader& r, SenderRatchet& v);

 private:
  KeyAndNonce derive(std::uint32_t generation, const SecretBytes& secret) const;
  void step();

  std::uint32_t generation_ = 0;
  SecretBytes secret_;
  std::map<std::uint32_t, KeyAndNonce> skipped_;
};

enum class RatchetType { handshake, application };

class SecretTree {
 public:
  SecretTree() = default;
  SecretTree(ByteView encryption_secret, std::uint32_t leaf_count);

  std::uint32_t leaf_count() const { return leaf_count_; }
  // The ratchet of a leaf; created (and its path of node secrets consumed) on first use.
  SenderRatchet& ratchet(tree_math::LeafIndex leaf, RatchetType type);

  friend void tls_write(tls::Writer& w, const SecretTree& t);
  friend void tls_read(tls::Reader& r, SecretTree& t);

 private:
  struct Leaf {
    SenderRatchet handshake;
    SenderRatchet application;
  };
  std::uint32_t leaf_count_ = 0;
  std::map<tree_math::NodeIndex, SecretBytes> secrets_;
  std::map<tree_math::LeafIndex, Leaf> leaves_;
};

}  // namespace quorvelle::mls
