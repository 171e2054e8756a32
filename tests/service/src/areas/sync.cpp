// The sealed personal data: one copy per account, replaced only by a higher version, its bytes
// kept exactly as they came.
#include <limits>

#include "areas/bodies.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/testservice/router.hpp"

namespace quorvelle::testservice {

void add_sync_routes(Router& router) {
  router.add("GET", "/v1/me/sync", Router::Access::bearer, [](Context& ctx) {
    // An account that has stored nothing gets a default SyncCopy in the usual JSON shape rather
    // than an error, and the lookup with find adds no entry.
    SyncCopy copy = ctx.state.edit([&](Records& r) {
      auto it = r.sync_copies.find(ctx.session->account_id);
      return it == r.sync_copies.end() ? SyncCopy{} : it->second;
    });
    json::Value out = {{"version", copy.version}, {"ciphertext", base64url_encode(copy.ciphertext)}};
    return Reply::json(out.dump());
  });

  router.add("PUT", "/v1/me/sync", Router::Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto version = body->find("version");
    // An unsigned number above 9223372036854775807 does not fit the int64_t read further down, so
    // it is refused here instead of being converted to a different version.
    if (version == body->end() || !version->is_number_integer() ||
        (version->is_number_unsigned() && version->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()))
      return invalid_request();
    auto ciphertext = bytes_field(*body, "ciphertext");
    if (!ciphertext) return invalid_request();
    const std::int64_t next = version->get<std::int64_t>();
    // Comparison and replacement share one edit call; split in two, another upload could land
    // between them. An equal version is refused too: with 5 stored, 5 gives a 409 and 6 replaces
    // the copy.
    bool stored = ctx.state.edit([&](Records& r) {
      SyncCopy& copy = r.sync_copies[ctx.session->account_id];
      if (next <= copy.version) return false;
      copy = SyncCopy{next, std::move(*ciphertext)};
      return true;
    });
    if (!stored) return Reply::error(409, "conflict", "Une version plus récente est déjà enregistrée.");
    return Reply::no_content();
  });
}

}  // namespace quorvelle::testservice
