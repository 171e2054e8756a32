/*
 * Sends HTTP requests to one server address and keeps the session tokens that authorise them. An
 * authorised transfer copies the access token out of the session, sends one attempt through
 * `exchange` and, on a 401, goes through `refresh_session` and sends one more. The byte and
 * streaming calls are thin layers over that path and differ in how they supply the body or take
 * the reply. Two locks guard the shared state: `session_` is held just long enough to read or swap
 * the tokens, while `refresh_lock_` is held across a whole refresh. Where both are needed,
 * `refresh_lock_` is taken first.
 */
#include "quorvelle/core/api/api_client.hpp"

#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/api/url.hpp"

namespace quorvelle::core {

ApiClient::ApiClient(boost::urls::url base, std::unique_ptr<HttpClient> http, ApiClientOptions options)
    : base_url_(std::move(base)), http_(std::move(http)), options_(std::move(options)) {}

ApiClient::~ApiClient() = default;

ClientResult<std::unique_ptr<ApiClient>> ApiClient::create(std::string_view address, boost::asio::io_context& context,
                                                           ApiClientOptions options) {
  auto url = parse_absolute_url(address);
  if (!url) return std::unexpected(ClientError::invalid_input(std::string(texts::server_address_invalid)));
  bool loopback = is_loopback_host(*url);
  auto scheme = url->scheme();
  // Plain http passes for a loopback host alone: http to any other host is refused here, before a
  // client exists.
  if (!(scheme == "https" || (scheme == "http" && loopback)))
    return std::unexpected(ClientError::invalid_input(std::string(texts::server_needs_https)));
  HttpSettings settings;
  settings.user_agent = options.user_agent;
  settings.total_timeout = options.request_timeout;
  settings.connect_timeout = options.connect_timeout;
  // Follows the host, not the scheme, so a loopback address given as https also leaves this off.
  settings.https_only = !loopback;
  auto http = HttpClient::create(context, settings);
  if (!http) return std::unexpected(ClientError::network(std::move(http.error())));
  // The settings above were copied out of `options`, which can therefore be moved from here.
  return std::unique_ptr<ApiClient>(new ApiClient(std::move(*url), std::move(*http), std::move(options)));
}

ClientResult<std::string> ApiClient::url_for(std::string_view path) const {
  auto u = resolve_request_url(base_url_, path);
  if (!u) return std::unexpected(ClientError::protocol());
  return std::move(*u);
}

// One attempt, with no retry and no judgement of the status: a 404 or a 401 comes back as a
// response, and an error means that no usable response arrived. The path, content type and token
// are views read when the task runs, so the caller keeps them alive until it has been awaited.
Task<ClientResult<HttpResponse>> ApiClient::exchange(HttpMethod method, std::string_view path,
                                                     AttemptBody body, std::string_view content_type,
                                                     std::optional<std::string_view> bearer,
                                                     std::optional<std::chrono::milliseconds> timeout,
                                                     std::uint64_t max_body) {
  auto url = url_for(path);
  if (!url) co_return std::unexpected(std::move(url.error()));
  HttpRequest req;
  req.method = method;
  req.url = std::move(*url);
  // An attempt with none of the three body kinds also carries no content type.
  if (body.secret || body.shared || body.streamed) {
    req.body = std::move(body.secret);
    req.shared_body = std::move(body.shared);
    req.streamed_body = std::move(body.streamed);
    req.content_type = std::string(content_type);
  }
  req.reply_sink = std::move(body.reply_sink);
  if (bearer) {
    // The header is built inside a SecretString, so the token is not copied into an ordinary
    // string on the way.
    req.authorization = SecretString("Bearer ");
    req.authorization.append(*bearer);
  }
  req.total_timeout = timeout;
  req.max_body = max_body;
  auto r = co_await http_->send(std::move(req));
  // Tested before the general case below, which would report an oversized reply as a network
  // failure.
  if (!r && r.error().kind == HttpError::Kind::too_large) co_return std::unexpected(ClientError::reply_too_large());
  if (!r) co_return std::unexpected(ClientError::network(std::move(r.error().detail)));
  co_return std::move(*r);
}

ClientError ApiClient::server_error(const HttpResponse& response) {
  auto e = server_error_text(response.status, ByteView(response.body));
  return ClientError::server(std::move(e.code), std::move(e.message), response.status);
}

// True for an empty or all-blank body and for the bare word null with blanks around it: " null\n"
// is trimmed to "null" and matches, while "null 0" does not.
bool ApiClient::is_null_body(ByteView body) {
  auto text = as_text(body);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text.empty() || text == "null";
}

// ---- the session ----

Task<std::optional<SessionTokens>> ApiClient::session_tokens() {
  // The tokens are copied while the guard is held, so the caller works on a snapshot that may be
  // out of date by the time it is used.
  auto s = co_await session_.lock();
  co_return *s;
}

void ApiClient::announce_session_change() {
  // The number itself tells a receiver nothing but that something changed; the tokens are read
  // separately through `session_tokens`.
  session_changes_.modify([](std::uint64_t& n) { ++n; });
}

Task<void> ApiClient::store_session(std::optional<SessionTokens> tokens) {
  {
    auto s = co_await session_.lock();
    *s = std::move(tokens);
  }
  // After the lock is released: a woken receiver that reads the session sees the new value.
  announce_session_change();
}

// Stores the tokens of an authenticated outcome by copy, since the outcome is handed back whole;
// any other outcome leaves the session untouched.
Task<LoginOutcome> ApiClient::set_session(LoginOutcome outcome) {
  if (auto* done = std::get_if<login_outcome::Authenticated>(&outcome)) co_await store_session(done->session);
  co_return outcome;
}

// Compare and swap: the session is replaced, or ended by an empty `next`, if both tokens still
// equal `expected`. Otherwise nothing changes, nothing is announced and the result is false.
Task<bool> ApiClient::replace_session_if(const SessionTokens& expected, std::optional<SessionTokens> next) {
  {
    auto s = co_await session_.lock();
    if (!*s || !((*s)->access_token == expected.access_token) || !((*s)->refresh_token == expected.refresh_token))
      co_return false;
    *s = std::move(next);
  }
  announce_session_change();
  co_return true;
}

Task<ClientResult<ApiReply<SessionTokens>>> ApiClient::post_refresh(const SecretString& refresh_token) {
  RefreshRequest body{refresh_token};  // a wiping copy
  co_return co_await request<SessionTokens>(HttpMethod::post, "/v1/auth/refresh", body);
}

Task<ClientResult<SessionTokens>> ApiClient::refresh_session(std::string_view failed_access_token) {
  // Held until this call returns, so refreshes run one at a time. If two requests fail with token
  // A, the first trades it for B; the second then gets the lock, finds B where it expected A, and
  // takes B without using up a refresh token.
  auto serialised = co_await refresh_lock_.lock();
  auto current = co_await session_tokens();
  if (!current) co_return std::unexpected(ClientError::unauthorized());
  if (!equal_constant_time(current->access_token.bytes(), as_bytes(failed_access_token))) co_return std::move(*current);

  auto reply = co_await post_refresh(current->refresh_token);

  if (reply && reply->reply) {
    // Copied first, because the swap below consumes the reply and the caller still needs the
    // tokens.
    SessionTokens fresh = *reply->reply;
    // A sign-out, a new sign-in or a wipe while the request was out wins over its result.
    bool stored = co_await replace_session_if(*current, std::move(*reply->reply));
    if (stored) co_return fresh;
    auto now = co_await session_tokens();
    if (!now) co_return std::unexpected(ClientError::unauthorized());
    co_return std::move(*now);
  }
  // A successful status without tokens in the body. Like any failure except a 401, it leaves the
  // stored session in place.
  if (reply) co_return std::unexpected(ClientError::protocol());
  if (reply.error().is_server_status(401)) {
    // The refresh token was refused: the session ends, unless it was replaced meanwhile.
    co_await replace_session_if(*current, std::nullopt);
  }
  co_return std::unexpected(std::move(reply.error()));
}

// ---- raw transfers and the user lookup ----

Task<ClientResult<HttpResponse>> ApiClient::authorized_exchange(HttpMethod method, std::string_view path,
                                                                const BodyMaker& make_body,
                                                                std::string_view content_type,
                                                                std::optional<std::chrono::milliseconds> timeout,
                                                                std::uint64_t max_body) {
  auto session = co_await session_tokens();
  if (!session) co_return std::unexpected(ClientError::unauthorized());
  SecretString token = std::move(session->access_token);
  // Drops the copied refresh token before the network wait; `token` stays, as the refresh needs to
  // know which one failed.
  session.reset();
  // Each attempt consumes its body, hence a maker that is called once per attempt.
  auto first_body = make_body();
  auto sending = exchange(method, path, std::move(first_body), content_type, token.view(), timeout, max_body);
  auto first = co_await std::move(sending);
  // Transport failures and every status but 401 end here.
  if (!first || first->status != 401) co_return std::move(first);
  auto refreshed = co_await refresh_session(token.view());
  if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
  // Read afresh, so a sign-out that came after the refresh stops the second attempt.
  auto again = co_await session_tokens();
  if (!again) co_return std::unexpected(ClientError::unauthorized());
  token = std::move(again->access_token);
  again.reset();
  auto second_body = make_body();
  auto repeating = exchange(method, path, std::move(second_body), content_type, token.view(), timeout, max_body);
  // A second 401 is returned as it is, which bounds a call to two attempts.
  co_return co_await std::move(repeating);
}

Task<ClientResult<HttpResponse>> ApiClient::raw_exchange(HttpMethod method, std::string_view path,
                                                        const BodyMaker& make_body) {
  auto exchanging = authorized_exchange(method, path, make_body, "application/octet-stream", options_.raw_timeout,
                                        kMaxRawReplyBytes);
  auto r = co_await std::move(exchanging);
  if (r && !is_success(r->status)) co_return std::unexpected(server_error(*r));
  co_return std::move(r);
}

Task<ClientResult<BufferBytes>> ApiClient::request_bytes(HttpMethod method, std::string_view path,
                                                         std::shared_ptr<const BufferBytes> body) {
  // Both attempts send the same buffer; the maker, and with it this reference, goes with this
  // call's frame.
  const BodyMaker share = [&body] { return AttemptBody{std::nullopt, body}; };
  auto exchanging = raw_exchange(method, path, share);
  auto r = co_await std::move(exchanging);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return std::move(r->body);
}

Task<ClientResult<BufferBytes>> ApiClient::request_streamed_bytes(HttpMethod method, std::string_view path,
                                                                  std::shared_ptr<StreamedBytes> body) {
  const BodyMaker share = [&body] { return AttemptBody{std::nullopt, nullptr, body}; };
  auto exchanging = raw_exchange(method, path, share);
  auto r = co_await std::move(exchanging);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return std::move(r->body);
}

Task<ClientResult<void>> ApiClient::download_bytes(std::string_view path, std::shared_ptr<StreamedBytes> sink) {
  // A refused first attempt (a 401) has left the sink unstarted for the second.
  const BodyMaker into_sink = [&sink] { return AttemptBody{std::nullopt, nullptr, nullptr, sink}; };
  auto exchanging = raw_exchange(HttpMethod::get, path, into_sink);
  auto r = co_await std::move(exchanging);
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (!sink->started()) {
    // No length was announced: the body came into the response.
    if (!sink->start(r->body.size())) co_return std::unexpected(ClientError::protocol());
    // The bytes are in place before `publish` counts them.
    std::copy(r->body.begin(), r->body.end(), sink->writable().begin());
    sink->publish(r->body.size());
  }
  // curl ends a transfer whose body is shorter than announced with an error.
  if (sink->ready() != sink->size()) co_return std::unexpected(ClientError::protocol());
  co_return ClientResult<void>{};
}

Task<ClientResult<BufferBytes>> ApiClient::request_bytes(HttpMethod method, std::string_view path,
                                                         std::optional<ByteView> body) {
  std::shared_ptr<const BufferBytes> shared;
  // No body stays a null pointer and sends none, whereas an empty view becomes an empty buffer,
  // which still counts as a body and gets a content type.
  if (body) shared = std::make_shared<const BufferBytes>(body->begin(), body->end());
  auto exchanging = request_bytes(method, path, std::move(shared));
  co_return co_await std::move(exchanging);
}

Task<ClientResult<PublicProfile>> ApiClient::lookup_user(std::string_view identifier) {
  auto id = text::trim(identifier);
  bool valid = !id.empty();
  // Bytes outside ASCII letters, digits, dot and underscore are refused, so the identifier needs
  // no escaping in the path: "a.b_1" gives "/v1/users/a.b_1", while "a/b" is refused.
  for (unsigned char c : id) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!allowed) valid = false;
  }
  // Made only of dots, it would read as "." or ".." in the path and name another resource.
  if (valid && id.find_first_not_of('.') == std::string_view::npos) valid = false;
  if (!valid) co_return std::unexpected(ClientError::invalid_input(std::string(texts::identifier_invalid)));
  std::string path = "/v1/users/" + std::string(id);
  auto reply = co_await authorized_request<PublicProfile>(HttpMethod::get, path);
  co_return required_reply(std::move(reply));
}

}  // namespace quorvelle::core
