// Application releases: the manifest the updater asks for and the release files it downloads.
// The manifest is served as the test published it, whatever the running version in the path:
// whether a release is offered is the client's decision, and its tests need to see it make it.
#include <charconv>

#include "quorvelle/testservice/router.hpp"

namespace quorvelle::testservice {

void add_update_routes(Router& router) {
  using Access = Router::Access;

  // /v1/updates/{target}/{arch}/{current_version}: the published manifest, 204 when there is none.
  router.add("GET", "/v1/updates/{}/{}/{}", Access::open, [](Context& ctx) {
    auto manifest = ctx.state.update_manifest();
    if (!manifest) return Reply::no_content();
    return Reply::json(std::move(*manifest));
  });

  router.add("GET", "/v1/releases/{}", Access::open, [](Context& ctx) {
    auto file = ctx.state.release(ctx.params[0]);
    if (!file) return Reply::error(404, "not_found", "Ressource introuvable.");
    Reply reply{200, std::move(file->bytes), "application/octet-stream"};
    reply.chunked = file->chunked;
    reply.cut_after = file->cut_after;
    return reply;
  });
}

void add_update_control_routes(Router& router) {
  using Access = Router::Access;

  // The body, as it is, becomes the manifest of every update check.
  router.add("PUT", "/_test/updates", Access::open, [](Context& ctx) {
    ctx.state.set_update_manifest(ctx.request.body());
    return Reply::no_content();
  });
  router.add("DELETE", "/_test/updates", Access::open, [](Context& ctx) {
    ctx.state.set_update_manifest(std::nullopt);
    return Reply::no_content();
  });

  // The body, byte for byte, is served at /v1/releases/{name}; "?chunked=1" serves it without
  // a Content-Length, "?cut=N" closes the connection after N bytes of it.
  router.add("PUT", "/_test/releases/{}", Access::open, [](Context& ctx) {
    ReleaseFile file;
    file.bytes = ctx.request.body();
    file.chunked = ctx.request.query_param("chunked") == "1";
    if (auto cut = ctx.request.query_param("cut")) {
      std::size_t n = 0;
      auto [end, ec] = std::from_chars(cut->data(), cut->data() + cut->size(), n);
      if (ec != std::errc() || end != cut->data() + cut->size())
        return Reply::error(400, "invalid_request", "Requête de contrôle invalide.");
      file.cut_after = n;
    }
    ctx.state.put_release(ctx.params[0], std::move(file));
    return Reply::no_content();
  });
}

}  // namespace quorvelle::testservice
