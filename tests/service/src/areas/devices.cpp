// The account's devices beyond their list: renaming one, revoking one, revoking all but the
// caller's. A revoked device's tokens stop working at once, it leaves the account's directory
// and its key packages and inbox go.
#include <vector>

#include "areas/bodies.hpp"
#include "areas/sessions.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/testservice/router.hpp"

namespace quorvelle::testservice {

namespace {

// The limit is inclusive: a name that text::char_count puts at 64 passes, and one at 65 is refused
// with invalid_name.
constexpr std::size_t kMaxDeviceNameChars = 64;

Reply device_unknown() { return Reply::error(404, "not_found", "Appareil introuvable."); }

// Runs inside a caller's edit and keeps the record in r.devices with its flag set, so a loop over
// that map may call it. It doesn't end the device's sessions: the caller does that with
// end_device_sessions once the edit has returned.
void revoke(Records& r, Device& d) {
  d.revoked = true;
  d.mls_signature_key.reset();
  d.certificate.reset();
  d.key_packages.clear();
  r.inboxes.erase(d.id);
  // Links are found by scanning because the map's key is the link code, not the device id. Once
  // the request is gone, no other device can approve it.
  std::erase_if(r.links, [&](const auto& l) { return l.second.device_id == d.id; });
  record_event(r, d.account_id, "device_removed", d.id);
}

}  // namespace

void add_device_routes(Router& router) {
  using Access = Router::Access;

  router.add("PATCH", "/v1/me/devices/{}", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    auto name = body ? text_field(*body, "name") : std::nullopt;
    if (!name) return invalid_request();
    if (text::is_blank(*name) || text::char_count(*name) > kMaxDeviceNameChars)
      return Reply::error(400, "invalid_name", "Nom d'appareil invalide.");
    bool renamed = ctx.state.edit([&](Records& r) {
      Device* d = r.live_device(ctx.session->account_id, ctx.params[0]);
      if (!d) return false;
      d->name = *name;
      return true;
    });
    return renamed ? Reply::no_content() : device_unknown();
  });

  router.add("DELETE", "/v1/me/devices/{}", Access::bearer, [](Context& ctx) {
    bool revoked = ctx.state.edit([&](Records& r) {
      Device* d = r.live_device(ctx.session->account_id, ctx.params[0]);
      if (!d) return false;
      revoke(r, *d);
      return true;
    });
    if (!revoked) return device_unknown();
    ctx.state.end_device_sessions(ctx.params[0]);
    return Reply::no_content();
  });

  router.add("DELETE", "/v1/me/devices", Access::bearer, [](Context& ctx) {
    auto revoked = ctx.state.edit([&](Records& r) {
      std::vector<std::string> ids;
      for (auto& [id, d] : r.devices) {
        // Skipping records already revoked keeps a repeated call from recording a second
        // device_removed event for them.
        if (d.account_id != ctx.session->account_id || d.revoked || id == ctx.session->device_id) continue;
        revoke(r, d);
        ids.push_back(id);
      }
      return ids;
    });
    // The ids were copied out of the edit because the sessions are ended after it, one device at a
    // time. With no other live device the list is empty and the answer is still 204-style no
    // content.
    for (const auto& id : revoked) ctx.state.end_device_sessions(id);
    return Reply::no_content();
  });
}

}  // namespace quorvelle::testservice
