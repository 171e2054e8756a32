#pragma once
// The route table: each area of the service adds its routes (method, path pattern, handler);
// "{}" in a pattern matches one path segment, handed to the handler percent-decoded. Routes
// marked as authorised get the bearer's session or answer 401 before the handler runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelle/testservice/state.hpp"

namespace quorvelle::testservice {

struct Request {
  std::string method;
  std::string target;  // as sent
  std::string path;    // target without the query
  std::string query;   // after "?", still encoded
  std::string authorization;
  std::string content_type;
  // The body as read, shared rather than copied: a blob stored from it keeps these very bytes.
  std::shared_ptr<const std::string> shared_body;

  const std::string& body() const;
  // The value of a query parameter, percent-decoded.
  std::optional<std::string> query_param(std::string_view name) const;
};

struct Reply {
  std::uint16_t status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent in chunks, without a Content-Length.
  bool chunked = false;
  // The connection closes after this many body bytes, though the full length was announced.
  std::optional<std::size_t> cut_after;
  // When set, sent instead of `body`: bytes the service holds already (a stored blob), not copied.
  std::shared_ptr<const std::string> shared_body;

  static Reply json(std::string text, std::uint16_t status = 200) { return {status, std::move(text)}; }
  static Reply no_content() { return {204, {}, {}}; }
  // The service's error body {"code", "message", "request_id"}.
  static Reply error(std::uint16_t status, std::string_view code, std::string_view message);
};

struct Context {
  State& state;
  const Request& request;
  std::vector<std::string> params;       // the "{}" segments, decoded
  const Session* session = nullptr;      // authorised routes only
};

using Handler = std::function<Reply(Context&)>;

class Router {
 public:
  enum class Access : std::uint8_t { open, bearer };
  void add(std::string_view method, std::string_view pattern, Access access, Handler handler);
  Reply dispatch(State& state, const Request& request) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Access access;
    Handler handler;
  };
  std::vector<Route> routes_;
};

std::string percent_decode(std::string_view text);
// The session named by "authorization: Bearer <token>", if it is valid.
std::optional<Session> bearer_session(const State& state, std::string_view authorization);

// The areas of the service.
void add_app_routes(Router& router);
void add_auth_routes(Router& router);
void add_user_routes(Router& router);
void add_me_routes(Router& router);
void add_totp_routes(Router& router);
void add_key_routes(Router& router);
void add_conversation_routes(Router& router);
void add_group_routes(Router& router);
void add_inbox_routes(Router& router);
void add_update_routes(Router& router);
void add_account_routes(Router& router);
void add_device_routes(Router& router);
void add_link_routes(Router& router);
void add_report_routes(Router& router);
void add_call_routes(Router& router);
void add_blob_routes(Router& router);
void add_sync_routes(Router& router);
void add_community_routes(Router& router);
void add_private_channel_routes(Router& router);
// Test-only endpoints under /_test/, present only when the service runs with test control.
void add_control_routes(Router& router);
void add_conversation_control_routes(Router& router);
void add_inbox_control_routes(Router& router);
void add_update_control_routes(Router& router);
void add_call_control_routes(Router& router);
void add_blob_control_routes(Router& router);

}  // namespace quorvelle::testservice
