// Keys and directories: the account's device signing key (signed by the identity key), each
// device's certified MLS signature key, the pools of key packages that other accounts claim
// (each package handed out once), and the account directories built from them.
#include "areas/bodies.hpp"
#include "areas/sessions.hpp"
#include "quorvelle/crypto/ed25519.hpp"
#include "quorvelle/identity/identity.hpp"
#include "quorvelle/json/value.hpp"
#include "quorvelle/testservice/router.hpp"

namespace quorvelle::testservice {

namespace {

// Part of the signed bytes: changing it makes certificates signed under the old label fail
// verification.
constexpr std::string_view kDeviceLabel = "quorvelle/sig/device/v1";
// A key package is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxKeyPackageBytes = 16 * 1024;
// Counted per device and inclusive: a pool may hold exactly 1000 packages.
constexpr std::size_t kMaxPoolSize = 1000;

// The bytes a device certificate signs: label, account, device and key, each after a zero byte.
Bytes device_certificate_message(const std::string& account_id, const std::string& device_id, ByteView key) {
  // The string_view's length leaves out the literal's terminating NUL, so the separator after the
  // label has to be pushed by hand. The separators keep the boundaries between fields visible;
  // without them "ab" then "c" would sign the same bytes as "a" then "bc". With two 36-character
  // ids and a 32-byte key the message is 23 + 1 + 36 + 1 + 36 + 1 + 32 = 130 bytes.
  Bytes m(kDeviceLabel.begin(), kDeviceLabel.end());
  m.push_back(0);
  m.insert(m.end(), account_id.begin(), account_id.end());
  m.push_back(0);
  m.insert(m.end(), device_id.begin(), device_id.end());
  m.push_back(0);
  m.insert(m.end(), key.begin(), key.end());
  return m;
}

// Builds the public view of one account from the records, so it has to run inside the caller's
// edit. Both the plain directory route and the claim route answer with it, which keeps their
// device lists under the same rules.
json::Value directory_of(const Records& r, const Account& a) {
  json::Value v = {{"account_id", a.account_id}, {"identity_public_key", base64url_encode(a.identity_public_key)}};
  // Until a signing key is published, both signing fields are present with a null value rather
  // than left out.
  v["signing_public_key"] = a.signing_public_key ? json::Value(base64url_encode(*a.signing_public_key)) : json::Value();
  v["signing_signature"] = a.signing_signature ? json::Value(base64url_encode(*a.signing_signature)) : json::Value();
  json::Value devices = json::Value::array();
  for (const auto& [id, d] : r.devices) {
    // A device is listed once it has both its key and its certificate; before that it is left out,
    // even if it already has key packages in its pool.
    if (d.account_id != a.account_id || d.revoked || !d.mls_signature_key || !d.certificate) continue;
    devices.push_back({{"device_id", d.id},
                       {"mls_signature_key", base64url_encode(*d.mls_signature_key)},
                       {"certificate", base64url_encode(*d.certificate)}});
  }
  v["devices"] = std::move(devices);
  return v;
}

Reply unknown_account() { return Reply::error(404, "not_found", "Utilisateur introuvable."); }

}  // namespace

void add_key_routes(Router& router) {
  using Access = Router::Access;

  router.add("GET", "/v1/me/keys/status", Access::bearer, [](Context& ctx) {
    // An empty optional means the account is gone and becomes a 404. A missing device is not an
    // error here: it reports device_certified false and key_packages 0.
    auto status = ctx.state.edit([&](Records& r) -> std::optional<json::Value> {
      const Account* a = r.account(ctx.session->account_id);
      if (!a) return std::nullopt;
      const Device* d = r.live_device(a->account_id, ctx.session->device_id);
      return json::Value{{"signing_key", a->signing_public_key.has_value()},
                         {"device_certified", d && d->certificate.has_value()},
                         {"key_packages", d ? d->key_packages.size() : 0}};
    });
    if (!status) return unknown_account();
    return Reply::json(status->dump());
  });

  router.add("PUT", "/v1/me/keys/signing", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto key = bytes_field(*body, "signing_public_key", crypto::kEd25519PublicKeyBytes);
    auto signature = bytes_field(*body, "identity_signature", crypto::kEd25519SignatureBytes);
    if (!key || !signature || !crypto::ed25519_is_valid_public_key(*key)) return invalid_request();
    // The edit returns the refusal, if there is one; an empty optional means that the key was
    // stored.
    auto refused = ctx.state.edit([&](Records& r) -> std::optional<Reply> {
      Account* a = r.account(ctx.session->account_id);
      if (!a) return unknown_account();
      // The signature is checked against the identity key on record, not one from the request, and
      // under the device_signing_key context. Both fields are assigned after this check, so a
      // refused request leaves the earlier key and signature in place.
      if (!identity::verify_with_context(a->identity_public_key, identity::ContextLabel::device_signing_key, *key,
                                         *signature))
        return Reply::error(400, "invalid_signature", "Signature invalide.");
      a->signing_public_key = *key;
      a->signing_signature = *signature;
      return std::nullopt;
    });
    return refused ? *refused : Reply::no_content();
  });

  router.add("PUT", "/v1/me/keys/device", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto key = bytes_field(*body, "mls_signature_key");
    auto certificate = bytes_field(*body, "certificate", crypto::kEd25519SignatureBytes);
    if (!key || key->empty() || !certificate) return invalid_request();
    auto refused = ctx.state.edit([&](Records& r) -> std::optional<Reply> {
      const Account* a = r.account(ctx.session->account_id);
      // A missing account yields a null device as well, so the single test below covers both cases
      // and makes the later uses of a safe to dereference.
      Device* d = a ? r.live_device(a->account_id, ctx.session->device_id) : nullptr;
      if (!d) return unknown_account();
      // The certificate is verified with the account's signing key, so PUT /v1/me/keys/signing has
      // to succeed before this route can.
      if (!a->signing_public_key) return Reply::error(409, "no_signing_key", "Aucune clé de signature publiée.");
      // The message is rebuilt from the account and device ids on record, so a certificate made
      // for another device or another account does not verify here.
      if (!crypto::ed25519_verify(*a->signing_public_key, device_certificate_message(a->account_id, d->id, *key),
                                  *certificate))
        return Reply::error(400, "invalid_certificate", "Certificat d'appareil invalide.");
      d->mls_signature_key = *key;
      d->certificate = *certificate;
      return std::nullopt;
    });
    return refused ? *refused : Reply::no_content();
  });

  router.add("POST", "/v1/me/keys/packages", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto list = body->find("key_packages");
    if (list == body->end() || !list->is_array()) return invalid_request();
    // The whole list is decoded before the records are touched: one item that is not a string,
    // does not decode, is empty or is too large refuses the request, and nothing from it is
    // stored.
    std::vector<Bytes> packages;
    for (const auto& item : *list) {
      if (!item.is_string()) return invalid_request();
      auto bytes = base64url_decode(item.get<std::string>());
      if (!bytes || bytes->empty() || bytes->size() > kMaxKeyPackageBytes) return invalid_request();
      packages.push_back(std::move(*bytes));
    }
    auto available = ctx.state.edit([&](Records& r) -> std::optional<std::size_t> {
      Device* d = r.live_device(ctx.session->account_id, ctx.session->device_id);
      // The cap is tested against the whole batch before anything is added. With 995 packages in
      // the pool, 5 more are accepted, while 6 more would make 1001 and none of them is added.
      if (!d || d->key_packages.size() + packages.size() > kMaxPoolSize) return std::nullopt;
      // New packages join the back and claims take from the front, so the oldest is handed out
      // first.
      for (auto& p : packages) d->key_packages.push_back(std::move(p));
      return d->key_packages.size();
    });
    if (!available) return Reply::error(409, "too_many_key_packages", "Trop de paquets de clés.");
    return Reply::json(json::Value({{"available", *available}}).dump());
  });

  router.add("GET", "/v1/users/{}/keys", Access::bearer, [](Context& ctx) {
    auto directory = ctx.state.edit([&](Records& r) -> std::optional<json::Value> {
      const Account* a = r.account(ctx.params[0]);
      // An account without an identity key gets the same 404 as one that does not exist.
      if (!a || a->identity_public_key.empty()) return std::nullopt;
      return directory_of(r, *a);
    });
    if (!directory) return unknown_account();
    return Reply::json(directory->dump());
  });

  router.add("POST", "/v1/users/{}/keys/claim", Access::bearer, [](Context& ctx) {
    // Takes at most one package from each live device of the account, reading and removing it
    // within the same edit. Pools of 2, 0 and 1 give two packages and are left with 1, 0 and 0;
    // the device with the empty pool is missing from key_packages but can still appear in the
    // directory.
    auto claim = ctx.state.edit([&](Records& r) -> std::optional<json::Value> {
      const Account* a = r.account(ctx.params[0]);
      if (!a || a->identity_public_key.empty()) return std::nullopt;
      json::Value packages = json::Value::array();
      for (auto& [id, d] : r.devices) {
        if (d.account_id != a->account_id || d.revoked || d.key_packages.empty()) continue;
        // The front package is encoded into the answer before pop_front destroys it.
        packages.push_back({{"device_id", d.id}, {"key_package", base64url_encode(d.key_packages.front())}});
        d.key_packages.pop_front();
      }
      return json::Value{{"directory", directory_of(r, *a)}, {"key_packages", std::move(packages)}};
    });
    if (!claim) return unknown_account();
    return Reply::json(claim->dump());
  });
}

}  // namespace quorvelle::testservice
