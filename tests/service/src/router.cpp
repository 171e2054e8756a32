/*
 * Matches requests to handlers by comparing paths segment by segment, and holds the request and
 * reply helpers that the handlers use. Patterns are split once, when added, and dispatch splits
 * the request path the same way, tries the routes in the order they were added and checks the
 * session before the handler runs. Dispatch reads the route list without a lock, so routes have to
 * be added before requests are served.
 */
#include "quorvelle/testservice/router.hpp"

#include "quorvelle/json/value.hpp"

namespace quorvelle::testservice {

namespace {

// Empty segments are kept: "/v1/users/" gives "v1", "users" and "", which still fills a "{}" with
// an empty text.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A "%" without two hex digits after it is copied as it is, and "+" is not turned into a space.
// "%41" becomes 4 * 16 + 1 = 65, the letter A.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

const std::string& Request::body() const {
  static const std::string none;
  return shared_body ? *shared_body : none;
}

// The first match wins. For "a=1&b", "b" gives an empty string, while "c" gives nullopt, so
// callers can tell a bare name from a missing one.
std::optional<std::string> Request::query_param(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    auto pair = q.substr(0, amp);
    auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

Reply Reply::error(std::uint16_t status, std::string_view code, std::string_view message) {
  json::Value body = {{"code", code}, {"message", message}, {"request_id", "req-" + std::to_string(status)}};
  return {status, body.dump()};
}

std::optional<Session> bearer_session(const State& state, std::string_view authorization) {
  constexpr std::string_view prefix = "Bearer ";
  if (authorization.substr(0, prefix.size()) != prefix) return std::nullopt;
  return state.session_by_access(std::string(authorization.substr(prefix.size())));
}

void Router::add(std::string_view method, std::string_view pattern, Access access, Handler handler) {
  routes_.push_back({std::string(method), split_path(pattern), access, std::move(handler)});
}

Reply Router::dispatch(State& state, const Request& request) const {
  auto segments = split_path(request.path);
  bool path_known = false;
  for (const auto& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    std::vector<std::string> params;
    bool match = true;
    for (std::size_t i = 0; i < segments.size() && match; ++i) {
      // Decoding comes after the split, so an encoded "%2F" stays inside one parameter instead of
      // adding a segment. Literal segments are compared undecoded.
      if (route.segments[i] == "{}") params.push_back(percent_decode(segments[i]));
      else match = route.segments[i] == segments[i];
    }
    if (!match) continue;
    path_known = true;
    // The search goes on because the same path may be registered for another method, as with GET
    // and PUT on /v1/me/sync. If none fits, path_known turns the final 404 into a 405.
    if (route.method != request.method) continue;
    Context ctx{state, request, std::move(params)};
    std::optional<Session> session;
    if (route.access == Access::bearer) {
      session = bearer_session(state, request.authorization);
      if (!session) return Reply::error(401, "unauthorized", "Session expirée.");
      // The context points into the local session, so the pointer is valid only until dispatch
      // returns; on open routes it is not set here.
      ctx.session = &*session;
    }
    return route.handler(ctx);
  }
  if (path_known) return Reply::error(405, "method_not_allowed", "Méthode non prise en charge.");
  return Reply::error(404, "not_found", "Ressource introuvable.");
}

}  // namespace quorvelle::testservice
