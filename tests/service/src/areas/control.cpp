// The test-control endpoints under /_test/: only served when the service runs with test
// control (the --test-control option). They let a test shape the next replies, read what the
// service received and set up accounts and sessions without a sign-in.
#include <chrono>

#include "areas/sessions.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/json/value.hpp"
#include "quorvelle/testservice/router.hpp"

namespace quorvelle::testservice {

namespace {

std::optional<json::Value> object_body(const Request& r) {
  auto v = json::parse(r.body().empty() ? "{}" : r.body());
  if (!v || !(v->is_object() || v->is_array())) return std::nullopt;
  return std::move(*v);
}

Reply bad_request() { return Reply::error(400, "invalid_request", "Requête de contrôle invalide."); }

std::string text(const json::Value& v, const char* key, std::string fallback = {}) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : fallback;
}

ScriptedReply script_from(const json::Value& v) {
  ScriptedReply r;
  r.method = text(v, "method");
  r.path = text(v, "path");
  r.status = static_cast<std::uint16_t>(v.value("status", 200));
  r.body = text(v, "body");
  r.content_type = text(v, "content_type", "application/json");
  r.delay = std::chrono::milliseconds(v.value("delay_ms", 0));
  r.drop = v.value("drop", false);
  r.after_route = v.value("after_route", false);
  r.hold = v.value("hold", false);
  r.hold_until = v.value("hold_until", std::size_t{0});
  if (auto h = v.find("headers"); h != v.end() && h->is_object())
    for (const auto& [name, value] : h->items())
      if (value.is_string()) r.headers.emplace_back(name, value.get<std::string>());
  return r;
}

}  // namespace

void add_control_routes(Router& router) {
  using Access = Router::Access;

  // {account_id, username, discoverable?, profile?: {key: text}, identity_public_key?}
  router.add("POST", "/_test/accounts", Access::open, [](Context& ctx) {
    auto v = object_body(ctx.request);
    if (!v || !v->is_object() || text(*v, "account_id").empty()) return bad_request();
    Account a;
    a.account_id = text(*v, "account_id");
    a.username = text(*v, "username");
    a.discoverable = v->value("discoverable", true);
    if (auto key = base64url_decode(text(*v, "identity_public_key"))) a.identity_public_key = std::move(*key);
    if (auto p = v->find("profile"); p != v->end() && p->is_object())
      for (const auto& [k, val] : p->items())
        if (val.is_string()) a.profile[k] = val.get<std::string>();
    ctx.state.put_account(std::move(a));
    return Reply::no_content();
  });

  // {account_id, device_id?} -> SessionTokens
  router.add("POST", "/_test/sessions", Access::open, [](Context& ctx) {
    auto v = object_body(ctx.request);
    if (!v || !v->is_object() || text(*v, "account_id").empty()) return bad_request();
    return Reply::json(session_json(ctx.state.issue_session(text(*v, "account_id"), text(*v, "device_id"))));
  });
  router.add("POST", "/_test/sessions/expire-access", Access::open, [](Context& ctx) {
    ctx.state.expire_access_tokens();
    return Reply::no_content();
  });
  router.add("POST", "/_test/sessions/revoke", Access::open, [](Context& ctx) {
    ctx.state.revoke_sessions();
    return Reply::no_content();
  });

  // One scripted reply or an array of them, served in order to the matching requests:
  // {method?, path, status?, body?, content_type?, delay_ms?, drop?, headers?: {name: value},
  //  after_route?, hold?, hold_until?}
  router.add("POST", "/_test/script", Access::open, [](Context& ctx) {
    auto v = object_body(ctx.request);
    if (!v) return bad_request();
    auto one = [&](const json::Value& s) {
      if (!s.is_object() || text(s, "path").empty()) return false;
      if (auto n = s.find("hold_until"); n != s.end() && !n->is_number_unsigned()) return false;
      ctx.state.add_script(script_from(s));
      return true;
    };
    if (v->is_array()) {
      for (const auto& s : *v)
        if (!one(s)) return bad_request();
    } else if (!one(*v)) {
      return bad_request();
    }
    return Reply::no_content();
  });

  router.add("DELETE", "/_test/script", Access::open, [](Context& ctx) {
    ctx.state.clear_scripts();
    return Reply::no_content();
  });

  // Every answer kept back by a "hold" script goes out now (or its connection is dropped, when
  // the script said so): {released}.
  router.add("POST", "/_test/release", Access::open, [](Context& ctx) {
    auto n = ctx.state.release_held();
    return Reply::json(json::Value({{"released", n}}).dump());
  });

  // {size}: the most items one GET /v1/inbox answers (1 or more).
  router.add("PUT", "/_test/inbox-batch", Access::open, [](Context& ctx) {
    auto v = object_body(ctx.request);
    if (!v || !v->is_object()) return bad_request();
    auto size = v->find("size");
    if (size == v->end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0) return bad_request();
    ctx.state.set_inbox_batch(size->get<std::size_t>());
    return Reply::no_content();
  });

  router.add("GET", "/_test/requests", Access::open, [](Context& ctx) {
    json::Value out = json::Value::array();
    for (const auto& r : ctx.state.requests()) {
      json::Value e = {{"method", r.method},         {"target", r.target},
                       {"authorization", r.authorization}, {"user_agent", r.user_agent},
                       {"body_dropped", r.body_dropped}};
      // A dropped body reads null, not as an empty one.
      e["body"] = r.body_dropped ? json::Value(nullptr) : json::Value(r.body);
      e["body_hex"] = r.body_dropped ? json::Value(nullptr) : json::Value(hex_encode(as_bytes(r.body)));
      e["content_type"] = r.content_type ? json::Value(*r.content_type) : json::Value(nullptr);
      e["content_length"] = r.content_length ? json::Value(*r.content_length) : json::Value(nullptr);
      out.push_back(std::move(e));
    }
    // Binary bodies: "body" has U+FFFD in place of what is not UTF-8, "body_hex" is exact.
    return Reply::json(out.dump(-1, ' ', false, json::Value::error_handler_t::replace));
  });
  router.add("DELETE", "/_test/requests", Access::open, [](Context& ctx) {
    ctx.state.clear_log();
    return Reply::no_content();
  });

  // The body, as it is, becomes the reply of GET /v1/app.
  router.add("PUT", "/_test/app", Access::open, [](Context& ctx) {
    ctx.state.set_app_info(ctx.request.body());
    return Reply::no_content();
  });

  // {account_id or device_id, and one of: frame (any JSON, sent as its text), text_hex (the
  // bytes of a text frame, UTF-8 or not), text_bytes (a text frame of that many "x"),
  // binary_hex (a binary frame), close (true: the close frame)}: sent to every open notice
  // socket of the account, or of the device; answers {delivered}.
  router.add("POST", "/_test/notify", Access::open, [](Context& ctx) {
    auto v = object_body(ctx.request);
    if (!v || !v->is_object()) return bad_request();
    NoticeFrame frame;
    auto hex = [&](const char* key) -> std::optional<std::string> {
      auto bytes = hex_decode(text(*v, key));
      if (!bytes) return std::nullopt;
      return std::string(as_text(*bytes));
    };
    if (v->contains("frame")) {
      frame.data = (*v)["frame"].dump();
    } else if (v->contains("text_hex")) {
      auto data = hex("text_hex");
      if (!data) return bad_request();
      frame.data = std::move(*data);
    } else if (auto n = v->find("text_bytes"); n != v->end() && n->is_number_unsigned()) {
      frame.data.assign(n->get<std::size_t>(), 'x');
    } else if (v->contains("binary_hex")) {
      auto data = hex("binary_hex");
      if (!data) return bad_request();
      frame = {NoticeFrame::Kind::binary, std::move(*data)};
    } else if (v->value("close", false)) {
      frame.kind = NoticeFrame::Kind::close;
    } else {
      return bad_request();
    }
    auto n = ctx.state.notify(text(*v, "account_id"), text(*v, "device_id"), frame);
    return Reply::json(json::Value({{"delivered", n}}).dump());
  });

  // ?account_id=…, ?device_id=… or neither: {open}, how many notice sockets are open.
  router.add("GET", "/_test/sockets", Access::open, [](Context& ctx) {
    auto n = ctx.state.open_sockets(ctx.request.query_param("account_id").value_or(""),
                                    ctx.request.query_param("device_id").value_or(""));
    return Reply::json(json::Value({{"open", n}}).dump());
  });
}

}  // namespace quorvelle::testservice
