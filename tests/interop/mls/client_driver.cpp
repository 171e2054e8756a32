// A JSON-lines front end to the client's own MLS state (E2eeState), so that the client's whole
// configuration meets another implementation: its credential identity, padding, ratchet tree in
// the welcome, identity rules and delivery token. One process is one device. Each line on
// standard input is a request {"id": 1, "op": "key_package"}; each answer is one line
// {"id": 1, "ok": true, ...} or {"id": 1, "ok": false, "error": "<the client's French text>"}.
// Byte strings are hex; key packages are bare KeyPackage encodings, as the client publishes them.
//
// Operations: init {account, device} · key_package · identity {key_package} → {account, device}
// · create_group · add {group_id, key_packages} → {commit, welcome} · remove {group_id, members:
// [{account, device}]} → {commit} · join {welcome} → {group_id} · encrypt {group_id, plaintext}
// → {message} · process {message} → {kind, ...} · delivery_token {group_id} → {token} · members
// {group_id} · epoch {group_id} · reload (the state sealed and opened again, as after a restart).
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "json_lines.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/core/groups/e2ee_state.hpp"
#include "quorvelle/crypto/random.hpp"

using namespace quorvelle;
using namespace quorvelle::core;
using Json = nlohmann::json;

namespace {

using interop::Failure;
using interop::unhex;

template <class T>
T ok(std::expected<T, CryptoError> r) {
  if (!r) throw Failure{r.error().text()};
  return std::move(*r);
}

Json identity_json(const MemberIdentity& id) {
  return {{"account", id.account_id}, {"device", id.device_id}, {"signature_key", hex_encode(id.signature_key)}};
}

Json identities_json(const std::vector<MemberIdentity>& ids) {
  Json list = Json::array();
  for (const auto& id : ids) list.push_back(identity_json(id));
  return list;
}

class Driver {
 public:
  Json handle(const Json& req) {
    const std::string op = req.at("op");
    if (op == "init") {
      state_.emplace(ok(E2eeState::create(req.at("account").get<std::string>(), req.at("device").get<std::string>())));
      return {{"identity", std::string(as_text(state_->credential().identity))},
              {"signature_key", hex_encode(state_->signature_public_key())}};
    }
    if (op == "identity") return identity_json(ok(key_package_identity(unhex(req.at("key_package")))));
    E2eeState& s = state();
    if (op == "key_package") return {{"key_package", hex_encode(ok(s.key_packages(1)).at(0))}};
    if (op == "create_group") return {{"group_id", hex_encode(ok(s.create_group()))}};
    if (op == "add") {
      std::vector<Bytes> kps;
      for (const auto& k : req.at("key_packages")) kps.push_back(unhex(k));
      AddedMembers out = ok(s.add_members(unhex(req.at("group_id")), kps));
      return {{"commit", hex_encode(out.commit)}, {"welcome", hex_encode(out.welcome)}};
    }
    if (op == "remove") {
      std::vector<MemberIdentity> who;
      for (const auto& m : req.at("members")) who.push_back({m.at("account").get<std::string>(), m.at("device").get<std::string>(), {}});
      return {{"commit", hex_encode(ok(s.remove_members(unhex(req.at("group_id")), who)))}};
    }
    if (op == "join") return {{"group_id", hex_encode(ok(s.join_from_welcome(unhex(req.at("welcome")))))}};
    if (op == "encrypt") {
      Bytes m = ok(s.encrypt_for_group(unhex(req.at("group_id")), as_bytes(req.at("plaintext").get<std::string>())));
      return {{"message", hex_encode(m)}};
    }
    if (op == "process") {
      ProcessedMessage p = ok(s.process_message(unhex(req.at("message"))));
      if (auto* app = std::get_if<ProcessedMessage::Application>(&p.value)) {
        return {{"kind", "application"},
                {"plaintext", std::string(as_text(app->plaintext.view()))},
                {"sender", identity_json(app->sender)}};
      }
      if (std::holds_alternative<ProcessedMessage::Proposal>(p.value)) return {{"kind", "proposal"}};
      auto& c = std::get<ProcessedMessage::Commit>(p.value);
      return {{"kind", "commit"},
              {"added", identities_json(c.added)},
              {"removed", identities_json(c.removed)},
              {"active", s.has_group(c.group_id)}};
    }
    if (op == "delivery_token") return {{"token", hex_encode(ok(s.delivery_token(unhex(req.at("group_id")))).view())}};
    if (op == "members") return {{"members", identities_json(ok(s.group_members(unhex(req.at("group_id")))))}};
    if (op == "epoch") return {{"epoch", ok(s.epoch(unhex(req.at("group_id"))))}};
    if (op == "reload") {
      SecretBytes key = crypto::random_secret(32);
      Bytes sealed = ok(save_mls_state(s, key));
      state_.emplace(ok(load_mls_state(sealed, key)));
      return {{"bytes", sealed.size()}};
    }
    throw Failure{"unknown operation " + op};
  }

 private:
  E2eeState& state() {
    if (!state_) throw Failure{"init first"};
    return *state_;
  }
  std::optional<E2eeState> state_;
};

}  // namespace

int main() {
  Driver driver;
  return interop::serve_json_lines([&](const Json& request) { return driver.handle(request); });
}
