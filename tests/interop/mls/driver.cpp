// A JSON-lines front end to the MLS engine, so that other implementations can be tested against
// it. One process is one client. Each line on standard input is a request
//   {"id": 1, "op": "key_package"}
// and each answer is one line {"id": 1, "ok": true, ...} or {"id": 1, "ok": false, "error": "..."}.
// Byte strings are hex; texts (identities, plaintexts, labels) are UTF-8 strings.
//
// Operations: init {identity} · key_package · create_group {group_id?} · add {group_id,
// key_packages} → {commit, welcome} · remove {group_id, identities} → {commit} · join {welcome}
// → {group_id} · encrypt {group_id, plaintext} → {message} · process {message} → {kind, ...} ·
// export {group_id, label, context, length} → {secret} · members {group_id} · epoch {group_id}.
#include <ctime>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "json_lines.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/mls/group.hpp"

using namespace quorvelle;
using namespace quorvelle::mls;
using nlohmann::json;

namespace {

using interop::Failure;
using interop::unhex;

// Unwraps an engine result or leaves `handle` at once with the engine's message, so the steps
// after a failed call do not run.
template <class T>
T ok(std::expected<T, Error> r) {
  if (!r) throw Failure{r.error().message};
  return std::move(*r);
}

void ok(std::expected<void, Error> r) {
  if (!r) throw Failure{r.error().message};
}

std::string identity_of(const Credential& c) { return std::string(as_text(c.identity)); }

// `init` must come first: it sets the signer and credential that `key_package` and `create_group`
// use. Groups enter `groups_` by `create_group` or `join`, and the other group operations look
// them up there by id.
class Driver {
 public:
  json handle(const json& req) {
    const std::string op = req.at("op");
    if (op == "init") {
      // A later `init` replaces the signer and credential but does not clear `groups_`.
      signer_ = generate_signer(system_random());
      store_signer(store_, signer_);
      credential_ = Credential::basic(to_bytes(req.at("identity").get<std::string>()));
      return {};
    }
    if (op == "key_package") {
      // `join` passes the same `store_`, so a welcome must go to the process that made the key
      // package it answers.
      KeyPackage kp = ok(create_key_package(store_, signer_, credential_, now(), system_random()));
      // Wrapped as an MLSMessage, the form `add` expects back, whereas the client's driver deals
      // in bare KeyPackage encodings.
      return {{"key_package", hex_encode(encode_message(MLSMessage{ProtocolVersion::mls10, kp}))}};
    }
    if (op == "create_group") {
      std::optional<Bytes> id;
      if (req.contains("group_id")) id = unhex(req["group_id"]);
      Group g = ok(Group::create(config_, signer_, credential_, system_random(), id));
      // The id is copied before `g` is moved into the map. An existing group with the same id is
      // replaced.
      Bytes gid = g.group_id();
      groups_.insert_or_assign(gid, std::move(g));
      return {{"group_id", hex_encode(gid)}};
    }
    if (op == "add") {
      Group& g = group(req);
      std::vector<KeyPackage> kps;
      for (const auto& k : req.at("key_packages")) {
        MLSMessage m = ok(decode_message(unhex(k)));
        auto* kp = std::get_if<KeyPackage>(&m.body);
        if (!kp) throw Failure{"not a key package"};
        // `decode_key_package` takes the bare encoding and the current time, so the body is taken
        // out of its envelope and encoded again.
        kps.push_back(ok(decode_key_package(tls::encode(*kp), now())));
      }
      CommitOutput out = ok(g.add_members(kps, system_random()));
      // The commit is merged at once, without waiting for any delivery: when the answer goes out,
      // this member is already in the new epoch. The others must process the commit before they
      // can read what it encrypts next.
      ok(g.merge_pending_commit());
      return {{"commit", hex_encode(encode_message(out.commit))}, {"welcome", hex_encode(encode_message(*out.welcome))}};
    }
    if (op == "remove") {
      Group& g = group(req);
      std::vector<LeafIndex> leaves;
      // An identity selects every leaf that carries it, and one that matches nobody is passed
      // over. With only "bob" in the group, ["bob", "eve"] removes bob; ["eve"] alone is an error.
      for (const auto& id : req.at("identities")) {
        for (const auto& m : g.members()) {
          if (identity_of(m.credential) == id.get<std::string>()) leaves.push_back(m.index);
        }
      }
      if (leaves.empty()) throw Failure{"no matching member"};
      CommitOutput out = ok(g.remove_members(leaves, system_random()));
      ok(g.merge_pending_commit());
      return {{"commit", hex_encode(encode_message(out.commit))}};
    }
    if (op == "join") {
      MLSMessage m = ok(decode_message(unhex(req.at("welcome"))));
      auto* w = std::get_if<Welcome>(&m.body);
      if (!w) throw Failure{"not a welcome"};
      Group g = ok(Group::join(store_, config_, *w));
      Bytes gid = g.group_id();
      groups_.insert_or_assign(gid, std::move(g));
      return {{"group_id", hex_encode(gid)}};
    }
    if (op == "encrypt") {
      Group& g = group(req);
      MLSMessage m = ok(g.encrypt_application(as_bytes(req.at("plaintext").get<std::string>()), system_random()));
      return {{"message", hex_encode(encode_message(m))}};
    }
    if (op == "process") {
      MLSMessage m = ok(decode_message(unhex(req.at("message"))));
      // The group is found from the message itself, so this request needs no `group_id`.
      auto gid = message_group_id(m);
      if (!gid) throw Failure{"not a group message"};
      auto it = groups_.find(*gid);
      if (it == groups_.end()) throw Failure{"unknown group"};
      Processed p = ok(it->second.process(m));
      if (auto* app = std::get_if<ApplicationMessage>(&p)) {
        return {{"kind", "application"},
                {"plaintext", std::string(as_text(app->data.view()))},
                {"sender", identity_of(app->sender.credential)}};
      }
      if (auto* prop = std::get_if<ReceivedProposal>(&p)) {
        // Kept because a later commit may refer to the proposal by reference instead of carrying
        // it.
        it->second.store_pending_proposal(*prop);
        return {{"kind", "proposal"}};
      }
      auto& staged = std::get<StagedCommit>(p);
      // The names are collected before the merge, which takes `staged` by move.
      json added = json::array(), removed = json::array();
      for (const auto& kp : staged.added()) added.push_back(identity_of(kp.leaf_node.credential));
      for (const auto& mem : staged.removed()) removed.push_back(identity_of(mem.credential));
      ok(it->second.merge_staged_commit(std::move(staged)));
      bool active = it->second.active();
      // A commit that removes this client leaves the group inactive. It is dropped after `active`
      // has been read, as `it` is invalid from then on; later requests for it answer "unknown
      // group".
      if (!active) groups_.erase(it);
      return {{"kind", "commit"}, {"added", added}, {"removed", removed}, {"active", active}};
    }
    if (op == "export") {
      Group& g = group(req);
      // The label is plain text but the context is hex. Members in the same epoch get the same
      // secret for the same three inputs, which makes it a check that two implementations agree.
      SecretBytes s = ok(g.export_secret(req.at("label").get<std::string>(), unhex(req.at("context")),
                                         req.at("length").get<std::size_t>()));
      return {{"secret", hex_encode(s.view())}};
    }
    if (op == "members") {
      json list = json::array();
      // The index goes with the identity because leaves need not be contiguous: when leaf 1 of 0,
      // 1, 2 is removed, 0 and 2 remain.
      for (const auto& m : group(req).members()) list.push_back({{"index", m.index}, {"identity", identity_of(m.credential)}});
      return {{"members", list}};
    }
    if (op == "epoch") return {{"epoch", group(req).epoch()}};
    throw Failure{"unknown operation " + op};
  }

 private:
  static std::uint64_t now() { return static_cast<std::uint64_t>(std::time(nullptr)); }
  // The reference stays valid while other groups are added, as std::map does not move its entries;
  // it ends when this group is erased.
  Group& group(const json& req) {
    auto it = groups_.find(unhex(req.at("group_id")));
    if (it == groups_.end()) throw Failure{"unknown group"};
    return it->second;
  }

  KeyStore store_;
  Signer signer_;
  Credential credential_;
  GroupConfig config_;
  std::map<Bytes, Group> groups_;
};

}  // namespace

int main() {
  Driver driver;
  // One Driver serves the whole input, so keys and groups last from line to line until the process
  // ends.
  return interop::serve_json_lines([&](const json& request) { return driver.handle(request); });
}
