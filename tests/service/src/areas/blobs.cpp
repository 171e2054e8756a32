// Blobs: opaque bytes stored as uploaded (sealed containers, or the plain images of communities),
// served to any signed-in account, deleted by their uploader only.
#include "areas/bodies.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/testservice/router.hpp"

namespace quorvelle::testservice {
namespace {

Reply not_found() { return Reply::error(404, "not_found", "Ressource introuvable."); }

// A blob id in the path: the canonical text of a UUID, so that other spellings name nothing.
std::optional<std::string> blob_id(const std::string& segment) {
  auto id = Uuid::parse(segment);
  if (!id) return std::nullopt;
  return id->to_string();
}

}  // namespace

void add_blob_routes(Router& router) {
  using Access = Router::Access;

  router.add("POST", "/v1/blobs", Access::bearer, [](Context& ctx) {
    auto kind = ctx.request.query_param("kind");
    if (!kind || (*kind != "attachment" && *kind != "profile" && *kind != "public"))
      return Reply::error(400, "invalid_request", "Type de fichier inconnu.");
    BlobStore& blobs = ctx.state.blobs();
    if (ctx.request.body().size() > blobs.limit())
      return Reply::error(413, "too_large", "Fichier trop volumineux.");
    std::string id = blobs.put(*kind, ctx.session->account_id, ctx.request.shared_body);
    return Reply::json(json::Value({{"id", id}}).dump(), 201);
  });

  router.add("GET", "/v1/blobs/{}", Access::bearer, [](Context& ctx) {
    auto id = blob_id(ctx.params[0]);
    auto blob = id ? ctx.state.blobs().get(*id) : std::nullopt;
    if (!blob) return not_found();
    Reply reply{200, {}, "application/octet-stream"};
    reply.shared_body = std::move(blob->bytes);
    return reply;
  });

  router.add("DELETE", "/v1/blobs/{}", Access::bearer, [](Context& ctx) {
    auto id = blob_id(ctx.params[0]);
    if (!id) return not_found();
    switch (ctx.state.blobs().remove(*id, ctx.session->account_id)) {
      case BlobStore::Removal::removed: return Reply::no_content();
      case BlobStore::Removal::not_uploader: return Reply::error(403, "forbidden", "Action non autorisée.");
      case BlobStore::Removal::not_found: break;
    }
    return not_found();
  });
}

void add_blob_control_routes(Router& router) {
  using Access = Router::Access;

  // {"bytes": N}: the largest upload taken from now on (the request cap rises above it).
  router.add("PUT", "/_test/blobs/limit", Access::open, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto bytes = body->find("bytes");
    if (bytes == body->end() || !bytes->is_number_unsigned()) return invalid_request();
    ctx.state.blobs().set_limit(bytes->get<std::uint64_t>());
    return Reply::no_content();
  });

  // The body, byte for byte, replaces the stored blob's bytes.
  router.add("PUT", "/_test/blobs/{}", Access::open, [](Context& ctx) {
    auto id = blob_id(ctx.params[0]);
    if (!id || !ctx.state.blobs().replace(*id, ctx.request.shared_body)) return not_found();
    return Reply::no_content();
  });
}

}  // namespace quorvelle::testservice
