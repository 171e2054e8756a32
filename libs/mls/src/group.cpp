// Group state and its verbs: creation, commits (creating and processing), welcomes, application
// messages, persistence.
#include "quorvelle/mls/group.hpp"

#include <algorithm>
#include <exception>
#include <set>

#include "byte_order.hpp"
#include "quorvelle/mls/cipher_suite.hpp"
#include "quorvelle/mls/framing.hpp"
#include "quorvelle/mls/key_package.hpp"
#include "quorvelle/mls/key_schedule.hpp"
#include "quorvelle/mls/ratchet_tree.hpp"
#include "quorvelle/mls/treekem.hpp"

namespace quorvelle::mls {

namespace tm = tree_math;

namespace {

// Each kind of record has its own prefix in the one key store. No prefix is the beginning of
// another, so records of different kinds cannot collide even though the id follows without a
// separator.
constexpr std::string_view signer_prefix = "mls/signature/";
constexpr std::string_view key_package_prefix = "mls/key-package/";
constexpr std::string_view group_prefix = "mls/group/";
constexpr std::string_view psk_prefix = "mls/psk/";

Bytes store_key_for(std::string_view prefix, ByteView id) {
  Bytes k = to_bytes(prefix);
  k.insert(k.end(), id.begin(), id.end());
  return k;
}

// Boundary between the exceptions used inside and the std::expected results of the public calls.
// Only the listed exception types become an Error; others, such as std::bad_alloc, pass through.
// Nothing is rolled back, so a body that must leave the group unchanged on failure has to work on
// a copy.
template <class F>
auto guarded(F&& f) -> std::expected<decltype(f()), Error> {
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (const ProtocolError& e) {
    return std::unexpected(Error{e.kind, e.what()});
  } catch (const tls::DecodeError& e) {
    return std::unexpected(Error{ErrorKind::malformed, e.what()});
  } catch (const std::length_error& e) {
    return std::unexpected(Error{ErrorKind::invalid, e.what()});
  } catch (const std::invalid_argument& e) {
    return std::unexpected(Error{ErrorKind::invalid, e.what()});
  } catch (const std::out_of_range& e) {
    return std::unexpected(Error{ErrorKind::invalid, e.what()});
  }
}

// What a member must keep until a welcome arrives: the encoded key package, by which join
// recognises its own leaf, and the two private keys that belong to its init key and its leaf.
struct KeyPackagePrivate {
  Bytes key_package;
  SecretBytes init_private;
  SecretBytes encryption_private;
  QV_TLS_FIELDS(key_package, init_private, encryption_private)
};

// A received proposal waiting for a commit. The sender is kept because an update applies to its
// sender's leaf, and the reference because commits name the proposal by it.
struct CachedProposal {
  Bytes reference;
  Sender sender;
  Proposal proposal;
  QV_TLS_FIELDS(reference, sender, proposal)
};

struct StoredKey {
  std::uint32_t node = 0;
  SecretBytes private_key;
  Bytes public_key;
  QV_TLS_FIELDS(node, private_key, public_key)
};

struct StoredResumption {
  std::uint64_t epoch = 0;
  SecretBytes psk;
  QV_TLS_FIELDS(epoch, psk)
};

}  // namespace

// ---- the state -------------------------------------------------------------------------------

namespace {

// A field saved in another form than it has in memory: written as to(field), read back by
// from(field, wire). Only the field's reference is held, so the same description serves the
// const state being written and the fresh state being read.
template <class Field, class To, class From>
struct SavedAs {
  Field& field;
  To to;
  From from;

  friend void tls_write(tls::Writer& w, const SavedAs& f) { tls::write(w, f.to(f.field)); }
  friend void tls_read(tls::Reader& r, SavedAs& f) {
    // The wire type is whatever `to` returns, so `from` must accept that same type. Changing the
    // return type of `to` changes the stored format.
    std::decay_t<decltype(f.to(f.field))> wire{};
    tls::read(r, wire);
    f.from(f.field, std::move(wire));
  }
};

template <class Field, class To, class From>
SavedAs<Field, To, From> saved_as(Field& field, To to, From from) {
  return {field, std::move(to), std::move(from)};
}

// A flag as one byte: 1 when set, anything else than 0 read as set.
template <class Flag>
auto saved_flag(Flag& flag) {
  return saved_as(flag, [](bool b) { return static_cast<std::uint8_t>(b ? 1 : 0); },
                  [](bool& b, std::uint8_t v) { b = v != 0; });
}

// A size as a 64-bit number.
template <class Size>
auto saved_u64(Size& size) {
  return saved_as(size, [](std::size_t n) { return static_cast<std::uint64_t>(n); },
                  [](std::size_t& n, std::uint64_t v) { n = static_cast<std::size_t>(v); });
}

// The tree in the ratchet_tree extension's form.
template <class Tree>
auto saved_tree(Tree& tree) {
  return saved_as(tree, [](const RatchetTree& t) { return t.to_nodes(); },
                  [](RatchetTree& t, RatchetTreeNodes nodes) { t = RatchetTree::from_nodes(nodes); });
}

// The private keys of the tree as a list of (node, private key, public key).
template <class Keys>
auto saved_keys(Keys& keys) {
  return saved_as(
      keys,
      [](const TreePrivateKeys& k) {
        std::vector<StoredKey> stored;
        for (const auto& [x, pair] : k.all()) stored.push_back({x, pair.private_key, pair.public_key});
        return stored;
      },
      [](TreePrivateKeys& k, std::vector<StoredKey> stored) {
        for (auto& e : stored) k.set(e.node, {std::move(e.private_key), std::move(e.public_key)});
      });
}

// Owns a copy of what it points to: copying it copies the pointee, so two copies of a state
// never share (and never empty each other's) pending commit.
template <class T>
class Owned {
 public:
  Owned() = default;
  explicit Owned(std::unique_ptr<T> p) : p_(std::move(p)) {}
  Owned(const Owned& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Owned& operator=(const Owned& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Owned(Owned&&) noexcept = default;
  Owned& operator=(Owned&&) noexcept = default;
  ~Owned() = default;

  explicit operator bool() const { return p_ != nullptr; }
  // Leaves this object empty, so a second take gives null and the bool test turns false.
  std::unique_ptr<T> take() { return std::move(p_); }
  void reset() { p_.reset(); }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace

// Everything one member knows in one epoch. A commit never edits the current state into the next
// epoch: it builds a copy, which replaces the current state when merged. New fields therefore have
// to be copyable, and those that must survive a restart belong in saved_fields as well.
class GroupState {
 public:
  GroupConfig config;
  GroupContext context;
  RatchetTree tree;
  LeafIndex own_leaf = 0;
  Signer signer;
  TreePrivateKeys keys;
  // Carried into the key schedule of the next commit, which links each epoch's secrets to those of
  // the one before.
  SecretBytes init_secret;
  SecretBytes sender_data_secret;
  SecretBytes exporter_secret;
  SecretBytes epoch_authenticator;
  SecretBytes external_secret;
  SecretBytes confirmation_key;
  SecretBytes membership_key;
  SecretBytes resumption_psk;
  SecretTree secret_tree;
  Bytes interim_transcript_hash;
  // Proposals received in this epoch, in order of arrival. create_commit takes them in this order,
  // and the state after a commit starts with an empty list.
  std::vector<CachedProposal> pending;
  // Oldest epoch first, so trimming removes from the front.
  std::vector<StoredResumption> resumption_psks;
  bool active = true;
  // The complete state of the next epoch, prepared by our own commit and waiting to be merged. A
  // group loaded from the store has none.
  Owned<GroupState> pending_commit;  // never saved

  // Takes over the secrets of an epoch. The tree and context.epoch must already be those of that
  // epoch: the secret tree is sized by the leaf count, and the resumption key is filed under the
  // epoch number.
  void install(EpochSecrets&& s) {
    init_secret = std::move(s.init_secret);
    sender_data_secret = std::move(s.sender_data_secret);
    exporter_secret = std::move(s.exporter_secret);
    epoch_authenticator = std::move(s.epoch_authenticator);
    external_secret = std::move(s.external_secret);
    confirmation_key = std::move(s.confirmation_key);
    membership_key = std::move(s.membership_key);
    resumption_psk = std::move(s.resumption_psk);
    secret_tree = SecretTree(s.encryption_secret, tree.leaf_count());
    if (config.resumption_psks_kept > 0) {
      resumption_psks.push_back({context.epoch, resumption_psk});
      while (resumption_psks.size() > config.resumption_psks_kept) resumption_psks.erase(resumption_psks.begin());
    }
  }

  Member member_at(LeafIndex i) const {
    const LeafNode* l = tree.leaf(i);
    check(l != nullptr, ErrorKind::invalid, "no member at this leaf");
    return Member{i, l->credential, l->signature_key};
  }

  // The saved form, after its format byte: every field in this one order, for writing (Self is
  // const GroupState) and for reading (Self is GroupState). Numbers are big-endian, byte strings
  // and lists carry their length.
  template <class Self, class F>
  static void saved_fields(Self& s, F&& f) {
    // The list has no field tags, so adding, dropping or moving an entry changes the byte layout.
    // Only the format byte tells decode which layout it has in front of it.
    f(saved_u64(s.config.padding_block), s.config.ratchet.out_of_order_tolerance,
      s.config.ratchet.maximum_forward_distance, saved_flag(s.config.encrypt_handshake),
      saved_flag(s.config.accept_public_handshake), saved_flag(s.config.ratchet_tree_extension),
      s.config.resumption_psks_kept, s.context, saved_tree(s.tree), s.own_leaf, s.signer.private_key,
      s.signer.public_key, saved_keys(s.keys), s.init_secret, s.sender_data_secret, s.exporter_secret,
      s.epoch_authenticator, s.external_secret, s.confirmation_key, s.membership_key, s.resumption_psk,
      s.secret_tree, s.interim_transcript_hash, s.pending, s.resumption_psks, saved_flag(s.active));
  }

  static constexpr std::uint8_t saved_format = 1;

  SecretBytes encode() const {
    tls::Writer w;
    w.u8(saved_format);
    // The fold over the comma operator runs left to right, which makes the order of the list the
    // order of the bytes.
    saved_fields(*this, [&w](const auto&... field) { (tls::write(w, field), ...); });
    return std::move(w).secret_bytes();
  }

  static GroupState decode(ByteView bytes) {
    tls::Reader r(bytes);
    check(r.u8() == saved_format, ErrorKind::unsupported, "stored group state of an unknown format");
    GroupState s;
    // The saved_ helpers pass temporaries that refer to the fields of s. Inside the lambda they
    // are named and so can be read into, and what they read lands in s.
    saved_fields(s, [&r](auto&&... field) { (tls::read(r, field), ...); });
    r.expect_end();
    return s;
  }
};

// Defined here, where GroupState is complete, because destroying the state a staged commit owns
// needs the full type.
StagedCommit::StagedCommit() = default;
StagedCommit::StagedCommit(StagedCommit&&) noexcept = default;
StagedCommit& StagedCommit::operator=(StagedCommit&&) noexcept = default;
StagedCommit::~StagedCommit() = default;

// ---- key store records -------------------------------------------------------------------------

Signer generate_signer(Random& rng) {
  auto kp = suite::generate_signature_key_pair(rng);
  return {std::move(kp.private_key), std::move(kp.public_key)};
}

void store_signer(KeyStore& store, const Signer& signer) {
  store.insert_or_assign(store_key_for(signer_prefix, signer.public_key), signer.private_key);
}

// Derives the public key again from the stored private key and compares. A missing record, a
// private key that is refused and a pair that does not match all give nullopt, so a signer that is
// returned fits the requested public key.
std::optional<Signer> load_signer(const KeyStore& store, ByteView public_key) {
  auto it = store.find(store_key_for(signer_prefix, public_key));
  if (it == store.end()) return std::nullopt;
  Signer s{it->second, Bytes(public_key.begin(), public_key.end())};
  try {
    if (suite::signature_public_key(s.private_key) != s.public_key) return std::nullopt;
  } catch (const ProtocolError&) {
    return std::nullopt;
  }
  return s;
}

void store_external_psk(KeyStore& store, ByteView psk_id, ByteView psk) {
  store.insert_or_assign(store_key_for(psk_prefix, psk_id), SecretBytes(psk));
}

void store_key_package_private(KeyStore& store, const KeyPackage& kp, ByteView init_private,
                               ByteView encryption_private) {
  KeyPackagePrivate p{tls::encode(kp), SecretBytes(init_private), SecretBytes(encryption_private)};
  // Filed under the key package's reference, the value by which a welcome names its recipients, so
  // join can find the record directly.
  store.insert_or_assign(store_key_for(key_package_prefix, key_package_ref(kp)), tls::encode_secret(p));
}

std::expected<KeyPackage, Error> create_key_package(KeyStore& store, const Signer& signer, const Credential& credential,
                                                    std::uint64_t now, Random& rng) {
  return guarded([&] {
    auto init = suite::generate_key_pair(rng);
    auto enc = suite::generate_key_pair(rng);
    KeyPackage kp;
    kp.init_key = init.public_key;
    LeafNode& leaf = kp.leaf_node;
    leaf.encryption_key = enc.public_key;
    leaf.signature_key = signer.public_key;
    leaf.credential = credential;
    leaf.capabilities = Capabilities::defaults();
    leaf.leaf_node_source = LeafNodeSource::key_package;
    leaf.lifetime = {now - key_package_lifetime_before, now + key_package_lifetime_after};
    // The leaf is signed before the package because the package's signature covers the finished
    // leaf. A leaf from a key package belongs to no group yet, hence the empty group id and index
    // 0.
    sign_leaf_node(leaf, signer.private_key, {}, 0);
    kp.signature = suite::sign_with_label(signer.private_key, "KeyPackageTBS", key_package_tbs(kp));
    // Comes after signing, since the reference used as store key is a hash over the whole package,
    // signature included.
    store_key_package_private(store, kp, init.private_key, enc.private_key);
    return kp;
  });
}

std::expected<MLSMessage, Error> decode_message(ByteView bytes) {
  return guarded([&] { return tls::decode<MLSMessage>(bytes); });
}

Bytes encode_message(const MLSMessage& message) { return tls::encode(message); }

// Reads the id from the unencrypted header, so a caller can pick the right group before anything
// is decrypted. Message kinds other than private and public ones give nullopt.
std::optional<Bytes> message_group_id(const MLSMessage& message) {
  if (auto* p = std::get_if<PrivateMessage>(&message.body)) return p->group_id;
  if (auto* p = std::get_if<PublicMessage>(&message.body)) return p->content.group_id;
  return std::nullopt;
}

std::expected<KeyPackage, Error> decode_key_package(ByteView bytes, std::optional<std::uint64_t> now) {
  return guarded([&] {
    auto kp = tls::decode<KeyPackage>(bytes);
    validate_key_package(kp, now);
    return kp;
  });
}

// ---- proposals ---------------------------------------------------------------------------------

namespace {

// A proposal together with the member who made it: the original sender if the commit names it by
// reference, the committer if the commit carries it inline.
struct Resolved {
  Sender sender;
  Proposal proposal;
};

// What a proposal list did to the state, as far as the commit code needs it later: who gets a
// welcome, which pre-shared keys enter the key schedule, and whether an update path is mandatory.
struct Applied {
  std::vector<std::pair<LeafIndex, KeyPackage>> added;
  std::vector<Member> removed;
  std::vector<PreSharedKeyID> psks;
  bool removes_self = false;
  bool has_update_or_remove = false;
  bool has_gce = false;
  bool has_reinit = false;
};

Bytes proposal_ref(const AuthenticatedContent& ac) { return suite::ref_hash("MLS 1.0 Proposal Reference", tls::encode(ac)); }

// Without a required_capabilities extension every leaf passes. Extension types 1 to 5 and proposal
// types 1 to 7 come with the protocol and need not be listed: a required proposal type 3 passes
// unlisted, while 8 must appear in the leaf. Credential types have no such exemption.
[[nodiscard]] bool supports_required(const LeafNode& leaf, const std::vector<Extension>& extensions) {
  const Extension* rc = find_extension(extensions, extension_type::required_capabilities);
  if (!rc) return true;
  auto req = tls::decode<RequiredCapabilities>(rc->extension_data);
  const auto& c = leaf.capabilities;
  auto listed = [](const auto& v, auto x) { return std::find(v.begin(), v.end(), x) != v.end(); };
  for (auto e : req.extension_types) {
    if (!(e >= 1 && e <= 5) && !listed(c.extensions, e)) return false;
  }
  for (auto p : req.proposal_types) {
    if (!(p >= 1 && p <= 7) && !listed(c.proposals, p)) return false;
  }
  for (auto t : req.credential_types) {
    if (!listed(c.credentials, t)) return false;
  }
  return true;
}

// Validates a proposal list (section 12.2) and applies it to `s` (section 12.3). The signature
// checks of added key packages, two Ed25519 verifications each, run through `parallel`.
Applied apply_proposals(GroupState& s, const std::vector<Resolved>& list, LeafIndex committer,
                        const Parallel* parallel = nullptr) {
  // Changes are made step by step and a failed check throws in between, leaving `s` partly
  // changed. Both callers therefore pass a copy and drop it on failure.
  Applied out;
  std::set<LeafIndex> touched;
  std::set<Bytes> psk_ids;
  int gce = 0;
  // The first pass looks at how the proposals fit together and leaves the state alone; the passes
  // after it apply them by kind, whatever their order in the list.
  for (const auto& r : list) {
    switch (r.proposal.type()) {
      case ProposalType::update: {
        check(r.sender.sender_type == SenderType::member, ErrorKind::invalid, "update from a non-member");
        check(r.sender.index != committer, ErrorKind::invalid, "commit carries the committer's own update");
        // `touched` is shared by updates and removals, so an update from leaf 3 and a removal of
        // leaf 3 cannot stand in one commit.
        check(touched.insert(r.sender.index).second, ErrorKind::invalid, "two changes to one leaf in a commit");
        out.has_update_or_remove = true;
        break;
      }
      case ProposalType::remove: {
        LeafIndex victim = std::get<Remove>(r.proposal.value).removed;
        check(s.tree.leaf(victim) != nullptr, ErrorKind::invalid, "removal of a blank leaf");
        check(victim != committer, ErrorKind::invalid, "commit removes its committer");
        check(touched.insert(victim).second, ErrorKind::invalid, "two changes to one leaf in a commit");
        out.has_update_or_remove = true;
        break;
      }
      case ProposalType::psk:
        // Two keys count as the same when their encoded ids are equal byte for byte.
        check(psk_ids.insert(tls::encode(std::get<PreSharedKey>(r.proposal.value).psk)).second, ErrorKind::invalid,
              "the same pre-shared key twice in a commit");
        out.psks.push_back(std::get<PreSharedKey>(r.proposal.value).psk);
        break;
      case ProposalType::group_context_extensions:
        ++gce;
        out.has_gce = true;
        break;
      case ProposalType::reinit:
        out.has_reinit = true;
        break;
      case ProposalType::external_init:
        fail(ErrorKind::external_join, "external joins are not accepted");
      // Adds are checked further down, once updates and removals have settled which keys are in
      // use.
      case ProposalType::add:
        break;
    }
  }
  check(gce <= 1, ErrorKind::invalid, "two group-context-extensions proposals in a commit");
  check(!out.has_reinit || list.size() == 1, ErrorKind::invalid, "reinit together with other proposals");

  // Extensions go first, so that added key packages are checked against the capabilities the group
  // requires after this commit.
  for (const auto& r : list) {
    if (auto* g = std::get_if<GroupContextExtensions>(&r.proposal.value)) {
      check(extension_types_unique(g->extensions), ErrorKind::invalid, "group context extension listed twice");
      for (LeafIndex i : s.tree.members()) {
        check(supports_required(*s.tree.leaf(i), g->extensions), ErrorKind::invalid,
              "a member lacks a capability the new extensions require");
      }
      s.context.extensions = g->extensions;
    }
  }
  for (const auto& r : list) {
    if (auto* u = std::get_if<Update>(&r.proposal.value)) {
      const LeafNode* old = s.tree.leaf(r.sender.index);
      check(old != nullptr, ErrorKind::invalid, "update from a blank leaf");
      validate_leaf_node(u->leaf_node, LeafNodeSource::update, s.context.group_id, r.sender.index, std::nullopt);
      // An update exists to replace the leaf's key; one that repeats the old key would renew
      // nothing.
      check(u->leaf_node.encryption_key != old->encryption_key, ErrorKind::invalid, "update keeps its encryption key");
      s.tree.update_leaf(r.sender.index, u->leaf_node);
    }
  }
  for (const auto& r : list) {
    if (auto* rm = std::get_if<Remove>(&r.proposal.value)) {
      // Read before the leaf is removed, since member_at fails on a blank leaf.
      out.removed.push_back(s.member_at(rm->removed));
      if (rm->removed == s.own_leaf) out.removes_self = true;
      s.tree.remove_leaf(rm->removed);
    }
  }
  // Every add is checked before the tree changes, so that the sets can hold views into the tree
  // and into the proposals instead of copies; they are gathered only when something is added.
  std::vector<const KeyPackage*> additions;
  for (const auto& r : list) {
    if (auto* a = std::get_if<Add>(&r.proposal.value)) additions.push_back(&a->key_package);
  }
  // Gathered after updates and removals, so a member removed by this commit can be added again in
  // it with the same signature key.
  std::set<ByteView, ByteLess> signature_keys, encryption_keys;
  for (LeafIndex i : additions.empty() ? std::vector<LeafIndex>{} : s.tree.members()) {
    signature_keys.insert(s.tree.leaf(i)->signature_key);
    encryption_keys.insert(s.tree.leaf(i)->encryption_key);
  }
  // Each package's own failure is kept and thrown in its turn below, so that the first refusal
  // is the one that checking them one after the other would give.
  std::vector<std::exception_ptr> invalid(additions.size());
  // A job writes only to its own slot of `invalid`, and storing the exception keeps it from
  // leaving the job.
  run_jobs(parallel, additions.size(), [&](std::size_t i) {
    try {
      validate_key_package(*additions[i], std::nullopt);
    } catch (...) {
      invalid[i] = std::current_exception();
    }
  });
  for (std::size_t i = 0; i < additions.size(); ++i) {
    const KeyPackage& kp = *additions[i];
    if (invalid[i]) std::rethrow_exception(invalid[i]);
    check(kp.cipher_suite == s.context.cipher_suite && kp.version == s.context.version, ErrorKind::invalid,
          "key package for another cipher suite or version");
    check(supports_required(kp.leaf_node, s.context.extensions), ErrorKind::invalid,
          "key package lacks a capability the group requires");
    // Inserting as the loop goes also catches two packages in this commit that share a key, not
    // just a clash with a present member.
    check(signature_keys.insert(kp.leaf_node.signature_key).second, ErrorKind::invalid,
          "added member's signature key already in the group");
    check(encryption_keys.insert(kp.leaf_node.encryption_key).second, ErrorKind::invalid,
          "added member's encryption key already in the group");
  }
  // The key sets hold views into the tree, which may grow here, so they are not to be read from
  // this point on. The package pointers refer to `list`, which stays unchanged.
  for (const KeyPackage* kp : additions) {
    LeafIndex at = s.tree.add_leaf(kp->leaf_node);
    out.added.emplace_back(at, *kp);
  }
  // Runs last, when updates, removals and adds have all had their effect on the nodes our private
  // keys belong to.
  s.keys.prune(s.tree);
  return out;
}

// Looks up the secret behind each id and combines them in list order. External keys come from the
// store, and a null store gives the same no_key error as an unknown id. Resumption keys come from
// `s`, which therefore has to be the state before the commit and must still remember the epoch
// named.
SecretBytes resolve_psks(const GroupState& s, const KeyStore* store, const std::vector<PreSharedKeyID>& ids) {
  std::vector<PskInput> inputs;
  for (const auto& id : ids) {
    if (id.psktype == PSKType::external) {
      check(store != nullptr, ErrorKind::no_key, "unknown external pre-shared key");
      auto it = store->find(store_key_for(psk_prefix, id.psk_id));
      check(it != store->end(), ErrorKind::no_key, "unknown external pre-shared key");
      inputs.push_back({id, it->second});
    } else {
      check(id.usage == ResumptionPSKUsage::application && id.psk_group_id == s.context.group_id, ErrorKind::unsupported,
            "resumption pre-shared key of another group or usage");
      const StoredResumption* found = nullptr;
      for (const auto& r : s.resumption_psks) {
        if (r.epoch == id.psk_epoch) found = &r;
      }
      check(found != nullptr, ErrorKind::no_key, "resumption pre-shared key of a forgotten epoch");
      inputs.push_back({id, found->psk});
    }
  }
  return psk_secret(inputs);
}

}  // namespace

// ---- group -------------------------------------------------------------------------------------

Group::Group(std::unique_ptr<GroupState> s) : s_(std::move(s)) {}
// A moved-from Group holds no state; it can only be destroyed or assigned to.
Group::Group(Group&&) noexcept = default;
Group& Group::operator=(Group&&) noexcept = default;
// Copies the whole state, a pending commit included, so neither group sees later changes of the
// other.
Group::Group(const Group& o) : s_(std::make_unique<GroupState>(*o.s_)) {}
Group& Group::operator=(const Group& o) {
  if (this != &o) s_ = std::make_unique<GroupState>(*o.s_);
  return *this;
}
Group::~Group() = default;

std::expected<Group, Error> Group::create(const GroupConfig& config, const Signer& signer, const Credential& credential,
                                          Random& rng, std::optional<Bytes> group_id) {
  return guarded([&] {
    auto s = std::make_unique<GroupState>();
    s->config = config;
    s->signer = signer;
    // A group id given by the caller is used as it is; otherwise 32 random bytes make one.
    s->context.group_id = group_id ? *group_id : rng.bytes(32);
    auto enc = suite::generate_key_pair(rng);
    LeafNode leaf;
    leaf.encryption_key = enc.public_key;
    leaf.signature_key = signer.public_key;
    leaf.credential = credential;
    leaf.capabilities = Capabilities::defaults();
    leaf.leaf_node_source = LeafNodeSource::key_package;
    leaf.lifetime = {0, UINT64_MAX};
    sign_leaf_node(leaf, signer.private_key, {}, 0);
    s->tree = RatchetTree(leaf);
    // The index here is that of a node, not a leaf. Leaf 0 sits at node 0, so the two agree.
    s->keys.set(0, std::move(enc));
    s->own_leaf = 0;
    s->context.epoch = 0;
    // The context goes into the key schedule, so its tree hash has to be set before the secrets
    // are derived.
    s->context.tree_hash = s->tree.root_hash();
    SecretBytes init(rng.bytes(suite::hash_length));
    EpochSecrets secrets = epoch_secrets(init, zero_secret(), zero_secret(), s->context);
    // No commit led to epoch 0, yet the first commit's transcript hash builds on an interim hash.
    // The tag is computed here only to provide that, and before install takes the confirmation key
    // away.
    Bytes tag = confirmation_tag(secrets.confirmation_key, s->context.confirmed_transcript_hash);
    s->interim_transcript_hash = interim_transcript_hash(s->context.confirmed_transcript_hash, tag);
    s->install(std::move(secrets));
    return Group(std::move(s));
  });
}

Bytes Group::store_key(ByteView group_id) { return store_key_for(group_prefix, group_id); }

// Overwrites an earlier record of the same group. A commit of ours that is still pending is not
// part of the record and has to be merged first if it is to be kept.
void Group::save(KeyStore& store) const { store.insert_or_assign(store_key(s_->context.group_id), s_->encode()); }

std::expected<Group, Error> Group::load(const KeyStore& store, ByteView group_id) {
  return guarded([&] {
    auto it = store.find(store_key(group_id));
    check(it != store.end(), ErrorKind::state, "no stored state for this group");
    return Group(std::make_unique<GroupState>(GroupState::decode(it->second)));
  });
}

bool Group::active() const { return s_->active; }
Bytes Group::group_id() const { return s_->context.group_id; }
std::uint64_t Group::epoch() const { return s_->context.epoch; }
LeafIndex Group::own_leaf() const { return s_->own_leaf; }
Bytes Group::epoch_authenticator() const { return Bytes(s_->epoch_authenticator.begin(), s_->epoch_authenticator.end()); }
Bytes Group::tree_hash() const { return s_->context.tree_hash; }
const GroupConfig& Group::config() const { return s_->config; }

std::expected<SecretBytes, Error> Group::export_secret(std::string_view label, ByteView context, std::size_t length) const {
  return guarded([&] {
    // A member removed from the group still holds the exporter secret of its last epoch, because
    // no newer one was installed. This check stops exports from that old secret.
    check(s_->active, ErrorKind::state, "group is no longer active");
    return mls_exporter(s_->exporter_secret, label, context, length);
  });
}

std::vector<Member> Group::members() const {
  std::vector<Member> out;
  for (LeafIndex i : s_->tree.members()) out.push_back(s_->member_at(i));
  return out;
}

// Gives nullopt for a blank leaf, where member_at would throw.
std::optional<Member> Group::member(LeafIndex leaf) const {
  if (!s_->tree.leaf(leaf)) return std::nullopt;
  return s_->member_at(leaf);
}

// ---- commits we create -------------------------------------------------------------------------

namespace {

// `s` must be the epoch the message is sent in. It is not const because the private form uses up a
// key of our own ratchet.
MLSMessage protect(GroupState& s, AuthenticatedContent& ac, Random& rng) {
  if (ac.wire_format == WireFormat::private_message) {
    return MLSMessage{ProtocolVersion::mls10,
                      protect_private(ac, s.secret_tree, s.sender_data_secret, s.config.padding_block, rng)};
  }
  return MLSMessage{ProtocolVersion::mls10, protect_public(ac, s.membership_key, s.context)};
}

// Builds a commit and the state it leads to. The group stays in its current epoch: only a ratchet
// key may be used up, and the new state is parked in pending_commit until it is merged. A failure
// before that leaves an earlier pending commit in place; success replaces it.
CommitOutput create_commit(GroupState& s, std::vector<Proposal> inline_proposals, Random& rng,
                           const Parallel* parallel) {
  check(s.active, ErrorKind::state, "group is no longer active");
  std::vector<ProposalOrRef> refs;
  std::vector<Resolved> resolved;
  Sender self{SenderType::member, s.own_leaf};
  // Received proposals go first by reference, then our own inline. `refs` and `resolved` are
  // filled in step, because receivers rebuild the resolved list from `refs` and have to arrive at
  // the same order.
  for (const auto& p : s.pending) {
    refs.push_back(ProposalOrRef{p.reference});
    resolved.push_back({p.sender, p.proposal});
  }
  for (auto& p : inline_proposals) {
    // The copy has to come before the move that follows.
    resolved.push_back({self, p});
    refs.push_back(ProposalOrRef{std::move(p)});
  }

  auto next = std::make_unique<GroupState>(s);
  next->pending.clear();
  // Without this the copy would bring along the pending commit of the current state.
  next->pending_commit.reset();
  Applied applied = apply_proposals(*next, resolved, s.own_leaf, parallel);
  check(!applied.has_reinit, ErrorKind::unsupported, "reinitialisation is not supported");

  // The context the path secrets are encrypted under: next epoch, next tree, but still the old
  // transcript hash, because the new one covers the commit that will contain this path.
  GroupContext provisional = next->context;
  provisional.epoch = s.context.epoch + 1;
  // Newly added members are left out of the path encryption. They receive their path secret
  // through the welcome instead.
  std::set<LeafIndex> fresh;
  for (const auto& [i, kp] : applied.added) fresh.insert(i);
  // Every commit made here carries a path, even one that only adds members and could do without.
  // The code below takes the new tree hash from `provisional`, so it relies on this call to update
  // it.
  CreatedPath created = create_update_path(next->tree, next->keys, s.own_leaf, *next->tree.leaf(s.own_leaf),
                                           s.signer.private_key, provisional, fresh, rng, parallel);

  AuthenticatedContent ac;
  ac.wire_format = s.config.encrypt_handshake ? WireFormat::private_message : WireFormat::public_message;
  ac.content.group_id = s.context.group_id;
  ac.content.epoch = s.context.epoch;
  ac.content.sender = self;
  ac.content.body = Commit{refs, created.path};
  // Signed under the current context, since receivers verify while still in this epoch. The
  // confirmation tag cannot be covered, as it depends on a hash over this signature.
  sign_content(ac, s.signer.private_key, s.context);

  next->context.epoch = provisional.epoch;
  next->context.tree_hash = provisional.tree_hash;
  // From here each step feeds the next: the transcript hash enters the key schedule, the schedule
  // gives the confirmation key, that key makes the tag, and the tag closes the interim hash for
  // the commit after this one.
  next->context.confirmed_transcript_hash = confirmed_transcript_hash(s.interim_transcript_hash, ac);
  // No key store is passed, so a commit of ours can use resumption keys but fails with no_key on
  // an external one.
  SecretBytes psk = resolve_psks(s, nullptr, applied.psks);
  EpochSecrets secrets = epoch_secrets(s.init_secret, created.commit_secret, psk, next->context);
  ac.auth.confirmation_tag = confirmation_tag(secrets.confirmation_key, next->context.confirmed_transcript_hash);
  next->interim_transcript_hash = interim_transcript_hash(next->context.confirmed_transcript_hash, ac.auth.confirmation_tag);
  // Copied because install consumes `secrets`, while the welcome below still needs these two.
  SecretBytes joiner = secrets.joiner_secret;
  SecretBytes welcome = secrets.welcome_secret;
  next->install(std::move(secrets));

  // Protected with `s`, not `next`: the other members can read the commit only with the keys of
  // the epoch they are in. The confirmation tag must already be set, since it is sent along.
  CommitOutput out{protect(s, ac, rng), std::nullopt, std::nullopt};

  if (!applied.added.empty()) {
    GroupInfo gi;
    gi.group_context = next->context;
    // If the extension is off, joiners must get the tree from the application and pass it to join
    // themselves.
    if (s.config.ratchet_tree_extension) {
      gi.extensions.push_back({extension_type::ratchet_tree, tls::encode(next->tree.to_nodes())});
    }
    gi.confirmation_tag = ac.auth.confirmation_tag;
    gi.signer = s.own_leaf;
    gi.signature = suite::sign_with_label(s.signer.private_key, "GroupInfoTBS", group_info_tbs(gi));
    WelcomeKey wk = welcome_key(welcome);
    Welcome w;
    // The group info is encrypted once for all joiners. Each one works out the key from the joiner
    // secret it receives and the pre-shared keys.
    w.encrypted_group_info = suite::aead_seal(wk.key, wk.nonce, {}, tls::encode(gi));
    // Using the encrypted group info as context ties every sealed group secret to this very
    // welcome.
    const suite::LabelledEncryptor encryptor("Welcome", w.encrypted_group_info);
    std::vector<SecretBytes> group_secrets;
    group_secrets.reserve(applied.added.size());
    std::vector<suite::LabelledEncryptor::Recipient> recipients;
    recipients.reserve(applied.added.size());
    for (const auto& [leaf, kp] : applied.added) {
      GroupSecrets gs;
      gs.joiner_secret = joiner;
      // The joiner gets the path secret of the lowest node above both it and the committer, from
      // which it can derive those further up. With four leaves, committer 0 and joiner 3 (nodes 0
      // and 6) meet at node 3, the root.
      NodeIndex ancestor = tm::common_ancestor(tm::node_of(leaf), tm::node_of(s.own_leaf));
      auto ps = created.path_secrets.find(ancestor);
      if (ps != created.path_secrets.end()) gs.path_secret = ps->second;
      gs.psks = applied.psks;
      group_secrets.push_back(tls::encode_secret(gs));
    }
    // A separate loop, so that group_secrets is complete and no longer moves while recipients
    // refer to its entries.
    for (std::size_t i = 0; i < applied.added.size(); ++i) {
      recipients.push_back({applied.added[i].second.init_key, group_secrets[i]});
    }
    std::vector<HPKECiphertext> sealed = encryptor.encrypt_all(recipients, rng, parallel);
    w.secrets.reserve(applied.added.size());
    for (std::size_t i = 0; i < applied.added.size(); ++i) {
      w.secrets.push_back({key_package_ref(applied.added[i].second), std::move(sealed[i])});
    }
    out.welcome = MLSMessage{ProtocolVersion::mls10, std::move(w)};
    out.group_info = MLSMessage{ProtocolVersion::mls10, std::move(gi)};
  }
  s.pending_commit = Owned<GroupState>(std::move(next));
  return out;
}

}  // namespace

std::expected<CommitOutput, Error> Group::add_members(const std::vector<KeyPackage>& key_packages, Random& rng,
                                                     const Parallel* parallel) {
  return guarded([&] {
    check(!key_packages.empty(), ErrorKind::invalid, "no key packages to add");
    std::vector<Proposal> ps;
    // Proposals already received and stored are committed along with these adds, as create_commit
    // takes in the pending list every time.
    for (const auto& kp : key_packages) ps.push_back(Proposal{Add{kp}});
    return create_commit(*s_, std::move(ps), rng, parallel);
  });
}

std::expected<CommitOutput, Error> Group::remove_members(const std::vector<LeafIndex>& leaves, Random& rng,
                                                        const Parallel* parallel) {
  return guarded([&] {
    check(!leaves.empty(), ErrorKind::invalid, "no members to remove");
    std::vector<Proposal> ps;
    // Naming our own leaf, a blank leaf or the same leaf twice is refused when the proposals are
    // applied, and the whole commit fails.
    for (LeafIndex l : leaves) ps.push_back(Proposal{Remove{l}});
    return create_commit(*s_, std::move(ps), rng, parallel);
  });
}

std::expected<CommitOutput, Error> Group::commit_pending(Random& rng, const Parallel* parallel) {
  // With nothing pending this still produces a commit: an empty one whose path gives us fresh
  // keys.
  return guarded([&] { return create_commit(*s_, {}, rng, parallel); });
}

std::expected<void, Error> Group::merge_pending_commit() {
  return guarded([&] {
    check(static_cast<bool>(s_->pending_commit), ErrorKind::state, "no pending commit");
    // Moved into a local first, because the assignment below overwrites pending_commit as well.
    // Assigning straight from it would destroy the source while it is being read.
    auto next = s_->pending_commit.take();
    *s_ = std::move(*next);
  });
}

void Group::discard_pending_commit() { s_->pending_commit.reset(); }
bool Group::has_pending_commit() const { return static_cast<bool>(s_->pending_commit); }

// ---- messages ----------------------------------------------------------------------------------

std::expected<MLSMessage, Error> Group::encrypt_application(ByteView plaintext, Random& rng, ByteView authenticated_data) {
  return guarded([&] {
    check(s_->active, ErrorKind::state, "group is no longer active");
    // Application messages wait until our commit is merged or discarded, so nothing is sent in an
    // epoch we have already asked the group to leave.
    check(!s_->pending_commit, ErrorKind::state, "a commit of ours is pending");
    AuthenticatedContent ac;
    ac.wire_format = WireFormat::private_message;
    ac.content.group_id = s_->context.group_id;
    ac.content.epoch = s_->context.epoch;
    ac.content.sender = Sender{SenderType::member, s_->own_leaf};
    ac.content.authenticated_data = Bytes(authenticated_data.begin(), authenticated_data.end());
    ac.content.body = Bytes(plaintext.begin(), plaintext.end());
    sign_content(ac, s_->signer.private_key, s_->context);
    return protect(*s_, ac, rng);
  });
}

void Group::store_pending_proposal(const ReceivedProposal& p) {
  // A proposal delivered twice is kept once. Its contents are not judged here but when a commit
  // applies it.
  for (const auto& c : s_->pending) {
    if (c.reference == p.reference) return;
  }
  s_->pending.push_back({p.reference, p.sender, p.proposal});
}

// Works out the state a received commit leads to without touching the group. `s` is const and all
// changes go into a copy, so a commit that fails at any check leaves no trace and one that passes
// can still be declined.
StagedCommit Group::stage(const GroupState& s, const AuthenticatedContent& ac, const KeyStore* psk_store) {
  const Commit& commit = std::get<Commit>(ac.content.body);
  check(ac.content.sender.sender_type == SenderType::member, ErrorKind::external_join, "external joins are not accepted");
  LeafIndex committer = ac.content.sender.index;
  // The update path holds nothing encrypted for its own committer, so the sender gets to the new
  // epoch through the state it prepared when creating the commit.
  check(committer != s.own_leaf, ErrorKind::state, "a commit of our own comes back: merge the pending commit instead");

  std::vector<Resolved> resolved;
  for (const auto& por : commit.proposals) {
    if (auto* ref = std::get_if<Bytes>(&por.value)) {
      // References are resolved in the order of the commit, not of arrival. A reference we do not
      // know ends the processing, since skipping it would give us another tree than the rest of
      // the group.
      auto it = std::find_if(s.pending.begin(), s.pending.end(), [&](const CachedProposal& c) { return c.reference == *ref; });
      check(it != s.pending.end(), ErrorKind::invalid, "commit names a proposal we have not received");
      resolved.push_back({it->sender, it->proposal});
    } else {
      resolved.push_back({ac.content.sender, std::get<Proposal>(por.value)});
    }
  }

  auto next = std::make_unique<GroupState>(s);
  next->pending.clear();
  next->pending_commit.reset();
  Applied applied = apply_proposals(*next, resolved, committer);
  check(!applied.has_reinit, ErrorKind::unsupported, "reinitialisation is not supported");
  // A commit that only adds members or brings in pre-shared keys may come without a path, and
  // commit_secret then stays zero. An empty commit, an update, a removal or new extensions demand
  // one.
  bool path_required = resolved.empty() || applied.has_update_or_remove || applied.has_gce;
  check(!path_required || commit.path.has_value(), ErrorKind::invalid, "commit without the update path it needs");

  GroupContext provisional = next->context;
  provisional.epoch = s.context.epoch + 1;
  SecretBytes commit_secret = zero_secret();
  if (commit.path) {
    // The order matters: the path's public keys go into the tree, the tree gives the new hash, and
    // the hash is part of the context the path secrets were encrypted under.
    merge_update_path(next->tree, committer, *commit.path, s.context.group_id);
    provisional.tree_hash = next->tree.root_hash();
    // If the commit removes us, our leaf is gone and no path secret is meant for us.
    if (!applied.removes_self) {
      std::set<LeafIndex> fresh;
      // The committer encrypted nothing to the members it has just added. Decryption must leave
      // out the same leaves for nodes and ciphertexts to line up.
      for (const auto& [i, kp] : applied.added) fresh.insert(i);
      commit_secret = decrypt_update_path(next->tree, next->keys, s.own_leaf, committer, *commit.path, provisional, fresh);
    }
  } else {
    provisional.tree_hash = next->tree.root_hash();
  }

  StagedCommit staged;
  for (auto& [i, kp] : applied.added) staged.added_.push_back(kp);
  staged.removed_ = applied.removed;
  staged.removes_self_ = applied.removes_self;

  next->context.epoch = provisional.epoch;
  next->context.tree_hash = provisional.tree_hash;
  next->context.confirmed_transcript_hash = confirmed_transcript_hash(s.interim_transcript_hash, ac);
  // Without the commit secret a removed member cannot derive the new epoch, so there is no tag to
  // compare and nothing to install. The copy still has the old epoch's secrets; the cleared flag
  // is what keeps them from being used.
  if (applied.removes_self) {
    next->active = false;
    next->keys.clear();
  } else {
    // Looked up in `s`, the epoch before the commit, just as the committer does in create_commit.
    SecretBytes psk = resolve_psks(s, psk_store, applied.psks);
    EpochSecrets secrets = epoch_secrets(s.init_secret, commit_secret, psk, next->context);
    Bytes tag = confirmation_tag(secrets.confirmation_key, next->context.confirmed_transcript_hash);
    // The tag depends on the transcript, the tree hash and all secrets, so a match shows that we
    // reached the same epoch as the committer.
    check(equal_constant_time(tag, ac.auth.confirmation_tag), ErrorKind::invalid_signature,
          "commit confirmation tag does not verify");
    next->interim_transcript_hash = interim_transcript_hash(next->context.confirmed_transcript_hash, tag);
    next->install(std::move(secrets));
  }
  staged.next_ = std::move(next);
  return staged;
}

// Opens a message, checks its signature and hands back one of three results. Apart from ratchet
// keys used up, the group stays as it was: a proposal counts only after store_pending_proposal,
// and a commit takes effect only through merge_staged_commit.
std::expected<Processed, Error> Group::process(const MLSMessage& message, const KeyStore* psk_store) {
  return guarded([&]() -> Processed {
    GroupState& s = *s_;
    check(s.active, ErrorKind::state, "group is no longer active");
    AuthenticatedContent ac;
    if (auto* pub = std::get_if<PublicMessage>(&message.body)) {
      check(pub->content.group_id == s.context.group_id, ErrorKind::invalid, "message for another group");
      auto st = pub->content.sender.sender_type;
      // Tested before the epoch, so an external join is reported as such even when its epoch does
      // not match ours.
      check(st != SenderType::new_member_commit && st != SenderType::new_member_proposal, ErrorKind::external_join,
            "external joins are not accepted");
      check(pub->content.epoch == s.context.epoch, ErrorKind::wrong_epoch, "message for another epoch");
      check(s.config.accept_public_handshake, ErrorKind::invalid, "handshake messages must arrive encrypted");
      // From here the sender index is known to mean a leaf of the tree.
      check(st == SenderType::member, ErrorKind::unsupported, "messages from external senders are not accepted");
      ac = unprotect_public(*pub, s.membership_key, s.context);
    } else if (auto* priv = std::get_if<PrivateMessage>(&message.body)) {
      check(priv->group_id == s.context.group_id, ErrorKind::invalid, "message for another group");
      check(priv->epoch == s.context.epoch, ErrorKind::wrong_epoch, "message for another epoch");
      ac = unprotect_private(*priv, s.secret_tree, s.sender_data_secret, s.config.ratchet);
    } else {
      fail(ErrorKind::invalid, "not a message of a group");
    }
    LeafIndex sender = ac.content.sender.index;
    const LeafNode* leaf = s.tree.leaf(sender);
    check(leaf != nullptr, ErrorKind::invalid, "sender is not a member");
    // Neither unprotect function looks at the signature, so this one check serves both forms and
    // has to pass before the content is used.
    check(verify_content(ac, leaf->signature_key, s.context), ErrorKind::invalid_signature,
          "message signature does not verify");
    switch (ac.content.content_type()) {
      case ContentType::application:
        check(ac.wire_format == WireFormat::private_message, ErrorKind::invalid, "application data must be encrypted");
        return ApplicationMessage{s.member_at(sender), SecretBytes(std::get<Bytes>(ac.content.body)),
                                  ac.content.authenticated_data};
      case ContentType::proposal: {
        const Proposal& p = std::get<Proposal>(ac.content.body);
        check(p.type() != ProposalType::external_init, ErrorKind::external_join, "external joins are not accepted");
        return ReceivedProposal{ac.content.sender, p, proposal_ref(ac)};
      }
      case ContentType::commit:
        return stage(s, ac, psk_store);
    }
    fail(ErrorKind::malformed, "unknown content type");
  });
}

std::expected<void, Error> Group::merge_staged_commit(StagedCommit&& commit) {
  return guarded([&] {
    check(commit.next_ != nullptr, ErrorKind::state, "empty staged commit");
    // A commit staged in epoch 7 leads to 8 and fits only while the group is still in 7. If
    // another commit was merged meanwhile, it is refused and remains with the caller.
    check(commit.next_->context.group_id == s_->context.group_id && commit.next_->context.epoch == s_->context.epoch + 1,
          ErrorKind::state, "staged commit of another epoch");
    // Replaces the whole state. Our own pending commit and all stored proposals belonged to the
    // old epoch and go with it.
    s_ = std::move(commit.next_);
  });
}

// ---- joining -----------------------------------------------------------------------------------

std::expected<Group, Error> Group::join(KeyStore& store, const GroupConfig& config, const Welcome& welcome,
                                        const RatchetTreeNodes* tree_nodes) {
  return guarded([&] {
    check(welcome.cipher_suite == CipherSuite::mls_128_dhkemx25519_aes128gcm_sha256_ed25519, ErrorKind::unsupported,
          "welcome of another cipher suite");
    const EncryptedGroupSecrets* mine = nullptr;
    KeyPackagePrivate kpp;
    Bytes kp_store_key;
    // A welcome may list many recipients; the first entry whose key package we hold the private
    // keys for is taken.
    for (const auto& egs : welcome.secrets) {
      auto it = store.find(store_key_for(key_package_prefix, egs.new_member));
      if (it == store.end()) continue;
      kpp = tls::decode<KeyPackagePrivate>(it->second);
      // Only remembered here. The record is erased at the very end, so a join that fails on the
      // way can be tried again.
      kp_store_key = it->first;
      mine = &egs;
      break;
    }
    check(mine != nullptr, ErrorKind::no_key, "welcome is not for any of our key packages");
    KeyPackage kp = tls::decode<KeyPackage>(kpp.key_package);
    auto gs = tls::decode<GroupSecrets>(suite::decrypt_with_label(
        kpp.init_private, "Welcome", welcome.encrypted_group_info, mine->encrypted_group_secrets.kem_output,
        mine->encrypted_group_secrets.ciphertext));

    auto s = std::make_unique<GroupState>();
    s->config = config;
    // A joiner has no earlier epochs to take resumption keys from, so only external ones can be
    // resolved.
    for (const auto& id : gs.psks) {
      check(id.psktype == PSKType::external, ErrorKind::unsupported, "resumption pre-shared keys in a welcome");
    }
    SecretBytes psk = resolve_psks(*s, &store, gs.psks);
    // The pre-shared keys enter the welcome secret, so they must be resolved before the group info
    // can be opened.
    WelcomeKey wk = welcome_key(welcome_secret(gs.joiner_secret, psk));
    auto gi = tls::decode<GroupInfo>(suite::aead_open(wk.key, wk.nonce, {}, welcome.encrypted_group_info));
    check(gi.group_context.cipher_suite == kp.cipher_suite && gi.group_context.version == ProtocolVersion::mls10,
          ErrorKind::invalid, "group of another cipher suite or version");

    RatchetTreeNodes nodes;
    // A tree passed by the caller takes precedence over one in the group info; without either the
    // join fails.
    if (tree_nodes) {
      nodes = *tree_nodes;
    } else {
      const Extension* ext = find_extension(gi.extensions, extension_type::ratchet_tree);
      check(ext != nullptr, ErrorKind::invalid, "welcome without a ratchet tree");
      nodes = tls::decode<RatchetTreeNodes>(ext->extension_data);
    }
    s->tree = RatchetTree::from_nodes(nodes);
    // The signer's key is read from this tree, so the tree is first tied to the group info by its
    // hash. The signature checked below then covers that hash, and with it the tree.
    check(s->tree.root_hash() == gi.group_context.tree_hash, ErrorKind::invalid, "ratchet tree does not match the group");
    validate_tree(s->tree, gi.group_context.group_id);
    const LeafNode* signer_leaf = s->tree.leaf(gi.signer);
    check(signer_leaf != nullptr, ErrorKind::invalid, "group info signer is not a member");
    check(suite::verify_with_label(signer_leaf->signature_key, "GroupInfoTBS", group_info_tbs(gi), gi.signature),
          ErrorKind::invalid_signature, "group info signature does not verify");
    // Compares the entire leaf, so only the exact leaf from our key package counts, not another
    // one with the same credential.
    auto own = s->tree.find_leaf([&](const LeafNode& l) { return l == kp.leaf_node; });
    check(own.has_value(), ErrorKind::invalid, "our leaf is not in the welcome's tree");
    s->own_leaf = *own;
    auto signer = load_signer(store, kp.leaf_node.signature_key);
    check(signer.has_value(), ErrorKind::no_key, "no signature key for the welcomed key package");
    s->signer = std::move(*signer);
    // Private keys are filed by node, hence the conversion: leaf 3 is node 6.
    s->keys.set(tm::node_of(*own), {kpp.encryption_private, kp.leaf_node.encryption_key});
    // Absent if the committer had no path secret for our common ancestor; we then start with the
    // key of our own leaf alone.
    if (gs.path_secret) apply_welcome_path_secret(s->tree, s->keys, *own, gi.signer, *gs.path_secret);

    // Set before install, which files the resumption key under context.epoch.
    s->context = gi.group_context;
    EpochSecrets secrets = epoch_secrets_from_joiner(gs.joiner_secret, psk, s->context);
    Bytes tag = confirmation_tag(secrets.confirmation_key, s->context.confirmed_transcript_hash);
    check(equal_constant_time(tag, gi.confirmation_tag), ErrorKind::invalid_signature,
          "group info confirmation tag does not verify");
    s->interim_transcript_hash = interim_transcript_hash(s->context.confirmed_transcript_hash, tag);
    s->install(std::move(secrets));
    // Reached only when every check has passed. Erasing the record means the init key serves for
    // one join only.
    store.erase(kp_store_key);
    return Group(std::move(s));
  });
}

}  // namespace quorvelle::mls
