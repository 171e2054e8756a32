/*
 * Hands out one-time keys and nonces per sender and generation. SecretTree stores secrets only for
 * subtrees not yet opened; ratchet() walks down to a sender's leaf on first use, splits secrets on
 * the way and turns the leaf secret into two SenderRatchets that later calls reuse. Each ratchet
 * moves forward only, replacing its secret at every step, and holds the keys of skipped
 * generations for late use. The tls_write and tls_read pairs save and reload this state, so their
 * field order must stay matched.
 */
#include "quorvelle/mls/secret_tree.hpp"

#include "quorvelle/mls/cipher_suite.hpp"
#include "quorvelle/mls/error.hpp"

namespace quorvelle::mls {

namespace tm = tree_math;

KeyAndNonce SenderRatchet::derive(std::uint32_t generation, const SecretBytes& secret) const {
  return {generation, suite::derive_tree_secret(secret, "key", generation, suite::key_length),
          suite::derive_tree_secret(secret, "nonce", generation, suite::nonce_length)};
}

void SenderRatchet::step() {
  // Keeps the counter from wrapping to 0. At UINT32_MAX next() throws here, so that last
  // generation is never handed out.
  check(generation_ != UINT32_MAX, ErrorKind::state, "sender ratchet exhausted");
  SecretBytes next = suite::derive_tree_secret(secret_, "secret", generation_, suite::hash_length);
  secret_ = std::move(next);  // the old secret's buffer is wiped on release
  ++generation_;
}

KeyAndNonce SenderRatchet::next() {
  // Has to come before step(), which replaces the secret this derivation needs.
  KeyAndNonce k = derive(generation_, secret_);
  step();
  return k;
}

KeyAndNonce SenderRatchet::peek(std::uint32_t generation) const {
  // The walk forward happens on a copy, so the live ratchet neither advances nor gives up a key.
  SenderRatchet copy = *this;
  copy.skipped_.clear();
  check(generation >= generation_, ErrorKind::no_key, "generation already consumed");
  while (copy.generation_ < generation) copy.step();
  return copy.derive(generation, copy.secret_);
}

// With generation_ at 3 and a tolerance of at least 2, take(5) stores keys 3 and 4, returns 5 and
// leaves generation_ at 6. A later take(3) gets the stored key once, then nullopt. A jump beyond
// the forward limit is refused before any state changes.
std::optional<KeyAndNonce> SenderRatchet::take(std::uint32_t generation, const RatchetLimits& limits) {
  if (generation < generation_) {
    auto it = skipped_.find(generation);
    if (it == skipped_.end()) return std::nullopt;
    KeyAndNonce k = std::move(it->second);
    skipped_.erase(it);
    return k;
  }
  if (generation - generation_ > limits.maximum_forward_distance) return std::nullopt;
  while (generation_ < generation) {
    skipped_.emplace(generation_, derive(generation_, secret_));
    step();
  }
  // Only the most recent skipped generations stay usable.
  while (skipped_.size() > limits.out_of_order_tolerance) skipped_.erase(skipped_.begin());
  return next();
}

// Puts a taken key back so that its generation can be taken again. Generations not yet passed are
// ignored, as the ratchet can still derive them. The extra slot lets a key that came from next()
// join a store that is already full.
void SenderRatchet::restore(KeyAndNonce key, const RatchetLimits& limits) {
  if (key.generation >= generation_) return;
  std::uint32_t generation = key.generation;
  skipped_.emplace(generation, std::move(key));
  while (skipped_.size() > limits.out_of_order_tolerance + 1) skipped_.erase(skipped_.begin());
}

SecretTree::SecretTree(ByteView encryption_secret, std::uint32_t leaf_count) : leaf_count_(leaf_count) {
  check(leaf_count > 0, ErrorKind::state, "secret tree without leaves");
  secrets_.emplace(tm::root(leaf_count), SecretBytes(encryption_secret));
}

// With four leaves, the first call for leaf 0 splits root 3 into 1 and 5, then 1 into 0 and 2, and
// uses up 0. Secrets 2 and 5 remain, so a later call for leaf 3 starts its split at node 5.
SenderRatchet& SecretTree::ratchet(tm::LeafIndex leaf, RatchetType type) {
  check(leaf < leaf_count_, ErrorKind::invalid, "sender outside the secret tree");
  auto it = leaves_.find(leaf);
  if (it == leaves_.end()) {
    tm::NodeIndex target = tm::node_of(leaf);
    // Walk down from the lowest ancestor whose secret is still held.
    tm::NodeIndex x = tm::root(leaf_count_);
    while (!secrets_.contains(x)) {
      check(x != target, ErrorKind::no_key, "leaf secret already consumed");
      x = tm::in_subtree(target, *tm::left(x)) ? *tm::left(x) : *tm::right(x);
    }
    while (x != target) {
      // The parent's secret leaves the map before its children go in, so an opened node cannot be
      // derived again from the stored state.
      SecretBytes s = std::move(secrets_.at(x));
      secrets_.erase(x);
      tm::NodeIndex l = *tm::left(x), r = *tm::right(x);
      secrets_.emplace(l, suite::expand_with_label(s, "tree", as_bytes("left"), suite::hash_length));
      secrets_.emplace(r, suite::expand_with_label(s, "tree", as_bytes("right"), suite::hash_length));
      x = tm::in_subtree(target, l) ? l : r;
    }
    SecretBytes leaf_secret = std::move(secrets_.at(target));
    secrets_.erase(target);
    Leaf entry{SenderRatchet(suite::expand_with_label(leaf_secret, "handshake", {}, suite::hash_length)),
               SenderRatchet(suite::expand_with_label(leaf_secret, "application", {}, suite::hash_length))};
    it = leaves_.emplace(leaf, std::move(entry)).first;
  }
  return type == RatchetType::handshake ? it->second.handshake : it->second.application;
}

}  // namespace quorvelle::mls

namespace quorvelle::mls {

void tls_write(tls::Writer& w, const SenderRatchet& r) {
  w.u32(r.generation_);
  tls::write(w, r.secret_);
  w.begin_vector();
  for (const auto& [g, k] : r.skipped_) {
    w.u32(g);
    tls::write(w, k.key);
    tls::write(w, k.nonce);
  }
  w.end_vector();
}

void tls_read(tls::Reader& r, SenderRatchet& v) {
  v.generation_ = r.u32();
  tls::read(r, v.secret_);
  tls::Reader sub = r.sub();
  v.skipped_.clear();
  while (!sub.empty()) {
    KeyAndNonce k;
    // The generation is encoded once, as the map key, and fills both the struct and the key here.
    k.generation = sub.u32();
    tls::read(sub, k.key);
    tls::read(sub, k.nonce);
    v.skipped_.emplace(k.generation, std::move(k));
  }
}

void tls_write(tls::Writer& w, const SecretTree& t) {
  w.u32(t.leaf_count_);
  w.begin_vector();
  for (const auto& [x, s] : t.secrets_) {
    w.u32(x);
    tls::write(w, s);
  }
  w.end_vector();
  w.begin_vector();
  for (const auto& [l, leaf] : t.leaves_) {
    w.u32(l);
    tls_write(w, leaf.handshake);
    tls_write(w, leaf.application);
  }
  w.end_vector();
}

void tls_read(tls::Reader& r, SecretTree& t) {
  t.leaf_count_ = r.u32();
  t.secrets_.clear();
  t.leaves_.clear();
  tls::Reader secrets = r.sub();
  while (!secrets.empty()) {
    std::uint32_t x = secrets.u32();
    SecretBytes s;
    tls::read(secrets, s);
    t.secrets_.emplace(x, std::move(s));
  }
  tls::Reader leaves = r.sub();
  while (!leaves.empty()) {
    std::uint32_t l = leaves.u32();
    SecretTree::Leaf leaf;
    tls_read(leaves, leaf.handshake);
    tls_read(leaves, leaf.application);
    t.leaves_.emplace(l, std::move(leaf));
  }
}

}  // namespace quorvelle::mls
