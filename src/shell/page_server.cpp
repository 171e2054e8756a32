/*
 * Answers the web view's requests on two custom URI schemes: one gives out embedded files, the
 * other turns a POST into a command for the bridge. serve registers both with the PageServer
 * itself as callback data, so the object must live as long as the web context can still send
 * requests. Both paths end in finish, which builds the response and its headers. Files and
 * refusals reach it directly, while the bridge's replies first pass through the main loop.
 */
#include "shell/page_server.hpp"

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/json/value.hpp"

namespace quorvelle::shell {
namespace {

// How a call's answer reads on the page side (the page bridge script branches on it).
constexpr const char* kReplyHeader = "X-Quorvelle-Reply";

// Percent-decodes a path, so "/a%20b" becomes "/a b". An empty result stands for a missing path as
// well as for one that cannot be decoded.
std::string decoded_path(const char* path) {
  if (!path) return {};
  gchar* d = g_uri_unescape_string(path, nullptr);
  if (!d) return {};  // an escaped NUL, or a bad escape
  std::string out(d);
  g_free(d);
  return out;
}

// The returned view points into `storage`, which the caller must keep for as long as it uses the
// view: the GUri owns the host text and frees it on unref. A URI that does not parse gives an
// empty host, which fails the callers' comparison with "localhost".
std::string_view host_of(WebKitURISchemeRequest* request, std::string& storage) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return {};
  const char* host = g_uri_get_host(uri);
  storage = host ? host : "";
  g_uri_unref(uri);
  return storage;
}

template <class Container>
GInputStream* stream_of(Container data) {
  // The container moves to the heap and is deleted by the free function of the GBytes, so its data
  // stays valid until the last reference to the bytes is dropped, which may be long after this
  // function returns.
  auto* owned = new Container(std::move(data));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<Container*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

// `reply_kind` and `policy` are borrowed pointers and must outlive the answer; an answer can wait
// in the main loop's queue, so a pointer to a temporary string would dangle.
struct Answer {
  int status = 200;
  std::string content_type;
  std::variant<std::string, Bytes, app::ReplyBytes> body;
  const char* reply_kind = nullptr;  // calls only
  const char* policy = nullptr;      // HTML pages only
};

// `call_origin`: for a call, the page origin its answer is for (empty: not a call).
void finish(WebKitURISchemeRequest* request, Answer answer, std::string_view call_origin) {
  gint64 length = 0;
  GInputStream* stream = std::visit(
      [&](auto& b) {
        // The size has to be read before the move, which may leave the container empty.
        length = static_cast<gint64>(b.size());
        return stream_of(std::move(b));
      },
      answer.body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  // The headers given here replace the response's own, the content type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (answer.policy) soup_message_headers_append(headers, "Content-Security-Policy", answer.policy);
  if (!call_origin.empty()) {
    const std::string origin(call_origin);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
    // The page and the call scheme are different origins, and a script can read a custom header of
    // a cross-origin answer only if it is exposed here.
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", kReplyHeader);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (answer.reply_kind) soup_message_headers_append(headers, kReplyHeader, answer.reply_kind);
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

Answer text_answer(int status, std::string text, const char* kind = nullptr) {
  return Answer{status, "text/plain", std::move(text), kind, nullptr};
}

// A command that fails still answers with status 200, because the call itself went through. The
// page tells the outcomes apart by the reply header: an `error` reply becomes 200,
// "application/json" and "error".
Answer reply_answer(app::Reply reply) {
  switch (reply.kind) {
    case app::Reply::Kind::value:
      return Answer{200, "application/json", std::move(reply.json), "value", nullptr};
    case app::Reply::Kind::bytes:
      return Answer{200, "application/octet-stream", std::move(reply.bytes), "bytes", nullptr};
    case app::Reply::Kind::error:
      return Answer{200, "application/json", std::move(reply.json), "error", nullptr};
    case app::Reply::Kind::argument_error:
      return Answer{200, "application/json", std::move(reply.json), "argument-error", nullptr};
  }
  return text_answer(500, "unknown reply");
}

Bytes read_body(WebKitURISchemeRequest* request) {
  Bytes body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    // A read may return fewer bytes than the chunk holds, so only the first n are appended; a body
    // of 150 KiB takes at least three rounds.
    body.insert(body.end(), chunk, chunk + n);
  }
  g_object_unref(stream);
  return body;
}

app::Headers request_headers(WebKitURISchemeRequest* request) {
  app::Headers out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        auto& map = *static_cast<app::Headers*>(data);
        auto [it, inserted] = map.emplace(name, value);
        // "X-A: 1" followed by "X-A: 2" is stored as "1, 2".
        if (!inserted) (it->second += ", ") += value;  // repeated headers, as HTTP joins them
      },
      &out);
  return out;
}

// The answer to a call, handed back to the main thread whatever thread resolved it; the request
// is released there too, as WebKit objects belong to that thread.
struct PendingAnswer {
  WebKitURISchemeRequest* request;
  Answer answer;
  std::string origin;
};

// Takes over one reference to the request, which the caller must have added. On the thread that
// owns the default main context the callback can run at once, before this function returns; from
// another thread it is queued.
void answer_on_main_thread(WebKitURISchemeRequest* request, Answer answer, std::string origin) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<PendingAnswer*>(data);
        finish(p->request, std::move(p->answer), p->origin);
        return G_SOURCE_REMOVE;
      },
      new PendingAnswer{request, std::move(answer), std::move(origin)},
      [](gpointer data) {
        // Runs after the callback, so the request is still alive while finish uses it.
        auto* p = static_cast<PendingAnswer*>(data);
        g_object_unref(p->request);
        delete p;
      });
}

}  // namespace

std::string page_url(std::string_view path) { return std::string(kPageOrigin) + std::string(path); }

bool is_page_url(std::string_view uri, std::string_view dev_origin) {
  auto within = [&](std::string_view origin) {
    return uri == origin || (uri.starts_with(origin) && uri.substr(origin.size()).starts_with('/'));
  };
  // An empty dev origin is left out because it is a prefix of everything: "/x" would then count as
  // a page address.
  return within(kPageOrigin) || (!dev_origin.empty() && within(dev_origin));
}

void PageServer::serve(WebKitWebContext* context) {
  const std::string page(kPageScheme), call(kCallScheme);
  webkit_web_context_register_uri_scheme(context, page.c_str(), &PageServer::on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context, call.c_str(), &PageServer::on_call_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marked as secure, the schemes are not treated as insecure content; marked as CORS-enabled, the
  // call scheme can be fetched from the page's different origin.
  for (const auto& scheme : {page, call}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
}

void PageServer::on_page_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<PageServer*>(self)->serve_page(request);
}

void PageServer::on_call_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<PageServer*>(self)->serve_call(request);
}

void PageServer::serve_page(WebKitURISchemeRequest* request) {
  const char* m = webkit_uri_scheme_request_get_http_method(request);
  std::string_view method = m ? m : "GET";
  if (method != "GET" && method != "HEAD") return finish(request, text_answer(405, "method not allowed"), {});
  std::string host_storage;
  if (host_of(request, host_storage) != "localhost") return finish(request, text_answer(404, "not found"), {});
  std::string path = decoded_path(webkit_uri_scheme_request_get_path(request));
  if (path.empty() || path == "/") path = "/index.html";
  const app::EmbeddedFile* file = assets_.find(path);
  if (!file) return finish(request, text_answer(404, "not found"), {});
  // The lookup above has already settled that the file exists, so a failure here is reported as
  // 500 and not as 404.
  auto bytes = assets_.get(path);
  if (!bytes) return finish(request, text_answer(500, "embedded file unreadable"), {});
  Answer answer{200, std::string(file->mime), std::move(*bytes), nullptr, nullptr};
  // The type is compared as a whole, so a table entry with a parameter after "text/html" would go
  // out without the policy.
  if (file->mime == "text/html") answer.policy = html_policy_.c_str();
  finish(request, std::move(answer), {});
}

void PageServer::serve_call(WebKitURISchemeRequest* request) {
  const char* m = webkit_uri_scheme_request_get_http_method(request);
  std::string_view method = m ? m : "";
  app::Headers headers = request_headers(request);
  // Only the application's own page may call commands (in a development build, also the page of
  // the dev server it loads).
  auto origin_header = headers.find("Origin");
  // A request without an Origin header is refused too, and the comparison is exact, with no prefix
  // or case folding.
  const bool own = origin_header != headers.end() &&
                   (origin_header->second == kPageOrigin || (!dev_origin_.empty() && origin_header->second == dev_origin_));
  // The refusal names the page's own origin, not the sender's, so a page from elsewhere is not
  // allowed to read it.
  if (!own)
    return finish(request, text_answer(403, "calls are accepted from the application's page only", "refused"),
                  kPageOrigin);
  // Copied because the headers are moved into the call further down, while the answers after that
  // still need the origin.
  const std::string origin = origin_header->second;
  // The browser's preflight is answered before the checks on host and command; the POST that
  // follows goes through them.
  if (method == "OPTIONS") return finish(request, text_answer(204, ""), origin);
  if (method != "POST") return finish(request, text_answer(405, "method not allowed", "refused"), origin);
  std::string host_storage;
  if (host_of(request, host_storage) != "localhost")
    return finish(request, text_answer(404, "not found", "refused"), origin);

  std::string command = decoded_path(webkit_uri_scheme_request_get_path(request));
  // "/save" becomes the command "save".
  if (command.starts_with('/')) command.erase(0, 1);
  Bytes body = read_body(request);

  // The payload starts as an empty object, so a call with no body reaches the command as one with
  // no arguments.
  app::InvokeRequest call{command, json::Value::object(), {}};
  auto type = headers.find("Content-Type");
  // A prefix test, so that parameters after the type are accepted. Such a body stays raw bytes
  // even when it is empty; any other non-empty body must be JSON.
  if (type != headers.end() && type->second.starts_with("application/octet-stream")) {
    call.payload = std::move(body);
  } else if (!body.empty()) {
    auto parsed = json::parse(as_text(body));
    if (!parsed)
      return finish(request, text_answer(400, "command " + command + ": arguments are not JSON: " + parsed.error().message,
                                         "refused"),
                    origin);
    call.payload = std::move(*parsed);
  }
  call.headers = std::move(headers);

  // The bridge is null until the shell's setup step has succeeded, and again once its event loop
  // has ended.
  if (!bridge_) return finish(request, text_answer(503, "the application is not ready", "refused"), origin);
  // The reference goes to whichever answer comes: the bridge resolves a call it accepts exactly
  // once, possibly on another thread.
  g_object_ref(request);
  // The reference is taken before this call because the reply may arrive before invoke returns.
  // The callback captures the request and the origin but not the server, so a late reply does not
  // touch this object.
  bool accepted = bridge_->invoke(std::move(call), [request, origin](app::Reply reply) {
    answer_on_main_thread(request, reply_answer(std::move(reply)), origin);
  });
  // For a call that was not accepted no reply is expected, so the answer is given here and the
  // extra reference is dropped by hand.
  if (!accepted) {
    finish(request, text_answer(404, "command " + command + " not found", "not-found"), origin);
    g_object_unref(request);
  }
}

}  // namespace quorvelle::shell
