#pragma once
// The client core's one connection to the service: the base URL, the shared HTTP client, the
// signed-in session under an asynchronous lock, the lock that serialises refreshes, and the
// session watch that wakes whoever keeps the session (the persistence task).
//
// Every request goes through one generic typed request: a body written by its record's JSON
// writer (or none), a reply read by its record's reader (or `NoPayload`). The authorised forms
// add the session's access token and, on a 401, refresh the session once and repeat once.
//
// Lock order: the refresh lock, then the session lock; the session lock is never held across a
// request or any other wait.
//
// No request follows a redirection: a 3xx answer is a server error with its status, so a body
// (a refresh token, a sealed file) only ever goes to the configured service. Replies are capped
// as they arrive (kMaxJsonReplyBytes, kMaxRawReplyBytes); a larger one fails with
// ClientError::reply_too_large() and is never held past the cap.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/url/url.hpp>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/api/client_error.hpp"
#include "quorvelle/core/api/http.hpp"
#include "quorvelle/core/records/account.hpp"
#include "quorvelle/core/records/auth.hpp"
#include "quorvelle/core/records/community.hpp"
#include "quorvelle/core/records/community_requests.hpp"
#include "quorvelle/core/records/error_body.hpp"
#include "quorvelle/core/runtime/async_mutex.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/core/runtime/watch.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

// The largest JSON reply read.
inline constexpr std::uint64_t kMaxJsonReplyBytes = 16 * 1024 * 1024;
// The largest file the service takes as an attachment (100 MiB before padding and sealing).
inline constexpr std::uint64_t kMaxAttachmentBytes = 100 * 1024 * 1024;
// The largest raw reply read: the "ENCBLOB1" container of the largest attachment, that is the
// 27 header bytes, the padded length (107,335,738 bytes) and a 16-byte tag for each of its 1,638
// chunks (sealed_blob_length(kMaxAttachmentBytes), a function that is not constexpr).
inline constexpr std::uint64_t kMaxRawReplyBytes = 107'361'973;

// The reply type of a request whose answer carries nothing: an empty body or JSON null.
struct NoPayload {
  friend bool operator==(NoPayload, NoPayload) = default;
};

// The reply type of a request whose answer is not read: any 2xx is success, whatever its body.
struct IgnoredBody {
  friend bool operator==(IgnoredBody, IgnoredBody) = default;
};

// The reply type of a request whose JSON the caller reads itself: the body's text as it came.
struct RawJson {
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

// A successful answer: its 2xx status and the decoded reply, absent when the body was empty.
template <class Reply>
struct ApiReply {
  std::uint16_t status = 0;
  std::optional<Reply> reply;
};

// A user that needs the reply turns an absent one into a protocol error.
template <class Reply>
[[nodiscard]] ClientResult<Reply> required_reply(ClientResult<ApiReply<Reply>>&& r) {
  if (!r) return std::unexpected(std::move(r.error()));
  if (!r->reply) return std::unexpected(ClientError::protocol());
  return std::move(*r->reply);
}

struct ApiClientOptions {
  std::string user_agent = "Quorvelle";
  std::chrono::milliseconds request_timeout{20'000};
  std::chrono::milliseconds connect_timeout{10'000};
  // Raw byte transfers (attachments, images).
  std::chrono::milliseconds raw_timeout{1'800'000};
};

class ApiClient {
 public:
  // Checks the address (an absolute URL; https, or http for a loopback host) and builds the
  // HTTP client on the runtime's context. The failure's French text is what `Core` reports.
  [[nodiscard]] static ClientResult<std::unique_ptr<ApiClient>> create(std::string_view address, boost::asio::io_context& context,
                                                         ApiClientOptions options = {});
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;
  ~ApiClient();

  const boost::urls::url& base_url() const { return base_url_; }
  // Off exactly when the base URL's host is a loopback host.
  bool https_only() const { return http_->settings().https_only; }
  HttpClient& http() { return *http_; }
  const ApiClientOptions& options() const { return options_; }

  // The absolute URL of a request path, or a protocol error.
  [[nodiscard]] ClientResult<std::string> url_for(std::string_view path) const;

  // ---- the typed request (no session involved) ----

  template <class Reply>
  [[nodiscard]] Task<ClientResult<ApiReply<Reply>>> request(HttpMethod method, std::string_view path,
                                                            std::optional<std::string_view> bearer = std::nullopt) {
    // Named, not a temporary of the awaited call: g++ 12 destroys such temporaries twice.
    auto exchanging = exchange(method, path, AttemptBody{}, {}, bearer, std::nullopt, kMaxJsonReplyBytes);
    auto r = co_await std::move(exchanging);
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return decode<Reply>(std::move(*r));
  }
  template <class Reply, class Body>
    requires(!std::convertible_to<const Body&, std::optional<std::string_view>>)  // a body, not a bearer
  [[nodiscard]] Task<ClientResult<ApiReply<Reply>>> request(HttpMethod method, std::string_view path,
                                                            const Body& body,
                                                            std::optional<std::string_view> bearer = std::nullopt) {
    AttemptBody attempt{write_body(body), nullptr};
    auto exchanging = exchange(method, path, std::move(attempt), "application/json", bearer, std::nullopt,
                               kMaxJsonReplyBytes);
    auto r = co_await std::move(exchanging);
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return decode<Reply>(std::move(*r));
  }

  // ---- the session ----

  // A copy of the current session, or nothing when signed out.
  Task<std::optional<SessionTokens>> session_tokens();
  // Replaces the session and bumps the session watch (always, even for an equal value).
  Task<void> store_session(std::optional<SessionTokens> tokens);
  // Stores the session of an authenticated outcome; gives the outcome back unchanged.
  Task<LoginOutcome> set_session(LoginOutcome outcome);
  // The session to use after a request carrying `failed_access_token` was refused with 401.
  [[nodiscard]] Task<ClientResult<SessionTokens>> refresh_session(std::string_view failed_access_token);

  // The session watch: each change of the session increments its counter.
  WatchReceiver<std::uint64_t> subscribe_session_changes() const { return session_changes_.subscribe(); }
  std::uint64_t session_changes_count() const { return session_changes_.get(); }

  // ---- authorised requests ----

  template <class Reply>
  [[nodiscard]] Task<ClientResult<ApiReply<Reply>>> authorized_request(HttpMethod method, std::string_view path) {
    co_return co_await authorized<Reply>(method, path, [] { return std::optional<SecretBytes>(); }, std::string_view());
  }
  template <class Reply, class Body>
  [[nodiscard]] Task<ClientResult<ApiReply<Reply>>> authorized_request(HttpMethod method, std::string_view path,
                                                                       const Body& body) {
    co_return co_await authorized<Reply>(
        method, path, [&body] { return write_body(body); }, "application/json");
  }

  // Raw bytes both ways ("application/octet-stream"), authorised, with the long time-out and the
  // raw reply cap. A raw body is never secret (a sealed container): every attempt sends it from
  // the one shared buffer, which is neither copied nor wiped, and no reference to it is left
  // once the call has returned. The reply comes in a buffer reserved from its Content-Length,
  // in huge pages of its own when large.
  [[nodiscard]] Task<ClientResult<BufferBytes>> request_bytes(HttpMethod method, std::string_view path,
                                                              std::shared_ptr<const BufferBytes> body);
  // The same with the body copied once into a shared buffer, or with no body.
  [[nodiscard]] Task<ClientResult<BufferBytes>> request_bytes(HttpMethod method, std::string_view path,
                                                              std::optional<ByteView> body = std::nullopt);
  // request_bytes with a started body that is still being written (a blob being sealed): each
  // attempt sends it from its first byte, as far as it is published, and waits for the rest.
  [[nodiscard]] Task<ClientResult<BufferBytes>> request_streamed_bytes(HttpMethod method, std::string_view path,
                                                                       std::shared_ptr<StreamedBytes> body);
  // A raw GET (authorised, the long time-out, the raw reply cap) whose successful body is
  // written into `sink`, an unstarted one, as it arrives: started with the announced length and
  // published piece by piece, so that it can be read while it downloads. A success of unknown
  // length is written there whole once it has come. Any other answer is the error that
  // request_bytes gives. The sink is not ended: the caller ends it once this has returned.
  [[nodiscard]] Task<ClientResult<void>> download_bytes(std::string_view path, std::shared_ptr<StreamedBytes> sink);

  // The public profile of the user named by a typed identifier (letters, digits, "." and "_").
  [[nodiscard]] Task<ClientResult<PublicProfile>> lookup_user(std::string_view identifier);

  // The one change request of a community (its texts and visibility, or its icon): PATCH
  // "/v1/communities/{id}" with only the given fields ("{}" when none); the community as the
  // service answers it. Defined with the other community requests (communities/requests.cpp).
  [[nodiscard]] Task<ClientResult<CommunitySummary>> update_community(Uuid community, UpdateCommunityRequest body);

 private:
  ApiClient(boost::urls::url base, std::unique_ptr<HttpClient> http, ApiClientOptions options);

  template <class Body>
  static std::optional<SecretBytes> write_body(const Body& body) {
    std::string text = json::to_text(body);
    SecretBytes bytes(as_bytes(text));
    secure_wipe(text.data(), text.size());
    return bytes;
  }

  // The body of one attempt: JSON in a wiping buffer, made anew for each attempt (a sent one is
  // consumed), or a raw body shared with the request, whole or streamed; and where a successful
  // reply's body goes as it arrives (HttpRequest::reply_sink), if not into the response.
  struct AttemptBody {
    std::optional<SecretBytes> secret;
    std::shared_ptr<const BufferBytes> shared;
    std::shared_ptr<StreamedBytes> streamed = nullptr;
    std::shared_ptr<StreamedBytes> reply_sink = nullptr;
  };

  // One exchange, redirections not followed: the answer with any status, or a network error, a
  // protocol error (URL) or the too-large error (a body over `max_body`).
  [[nodiscard]] Task<ClientResult<HttpResponse>> exchange(HttpMethod method, std::string_view path,
                                                          AttemptBody body,
                                                          std::string_view content_type,
                                                          std::optional<std::string_view> bearer,
                                                          std::optional<std::chrono::milliseconds> timeout,
                                                          std::uint64_t max_body);

  // The error of a non-2xx answer: the service's code and message, or "unknown".
  [[nodiscard]] static ClientError server_error(const HttpResponse& response);
  static bool is_success(std::uint16_t status) { return status >= 200 && status < 300; }
  // Blanks, tabs, carriage returns and line feeds only, around "null" or nothing.
  [[nodiscard]] static bool is_null_body(ByteView body);

  template <class Reply>
  [[nodiscard]] static ClientResult<ApiReply<Reply>> decode(HttpResponse response) {
    struct Wipe {
      BufferBytes& b;
      ~Wipe() { secure_wipe(b.data(), b.size()); }
    } wipe{response.body};
    if (!is_success(response.status)) return std::unexpected(server_error(response));
    ApiReply<Reply> out{response.status, std::nullopt};
    if (response.body.empty()) return out;
    if constexpr (std::is_same_v<Reply, IgnoredBody>) {
      out.reply = IgnoredBody{};
    } else if constexpr (std::is_same_v<Reply, RawJson>) {
      out.reply = RawJson{std::string(as_text(response.body))};
    } else if constexpr (std::is_same_v<Reply, NoPayload>) {
      if (!is_null_body(response.body)) return std::unexpected(ClientError::protocol());
      out.reply = NoPayload{};
    } else {
      auto decoded = json::from_text<Reply>(as_text(response.body));
      if (!decoded) return std::unexpected(ClientError::protocol());
      out.reply = std::move(*decoded);
    }
    return out;
  }

  template <class Reply, class MakeBody>
  [[nodiscard]] Task<ClientResult<ApiReply<Reply>>> authorized(HttpMethod method, std::string_view path,
                                                               MakeBody make_body, std::string_view content_type) {
    const BodyMaker maker = [&make_body] { return AttemptBody{make_body(), nullptr}; };
    auto exchanging = authorized_exchange(method, path, maker, content_type, std::nullopt, kMaxJsonReplyBytes);
    auto r = co_await std::move(exchanging);
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return decode<Reply>(std::move(*r));
  }
  // The body of each attempt.
  using BodyMaker = std::function<AttemptBody()>;
  // The one authorised exchange of JSON and raw requests alike: the session's access token as
  // bearer and, on a 401, one refresh of the session and one repeat. The answer of the last
  // attempt with any status, or the error of the exchange or of the refresh.
  [[nodiscard]] Task<ClientResult<HttpResponse>> authorized_exchange(HttpMethod method, std::string_view path,
                                                                     const BodyMaker& make_body,
                                                                     std::string_view content_type,
                                                                     std::optional<std::chrono::milliseconds> timeout,
                                                                     std::uint64_t max_body);
  // authorized_exchange of raw bytes ("application/octet-stream", the long time-out, the raw
  // reply cap): a successful answer, or the error of any other status.
  [[nodiscard]] Task<ClientResult<HttpResponse>> raw_exchange(HttpMethod method, std::string_view path,
                                                              const BodyMaker& make_body);
  // Stores `next` only when the stored session is still `expected` (same tokens); bumps the
  // watch when it stored.
  [[nodiscard]] Task<bool> replace_session_if(const SessionTokens& expected, std::optional<SessionTokens> next);
  void announce_session_change();
  [[nodiscard]] Task<ClientResult<ApiReply<SessionTokens>>> post_refresh(const SecretString& refresh_token);

  boost::urls::url base_url_;
  std::unique_ptr<HttpClient> http_;
  ApiClientOptions options_;
  Watch<std::uint64_t> session_changes_{0};
  Guarded<std::optional<SessionTokens>> session_;
  AsyncMutex refresh_lock_;
};

}  // namespace quorvelle::core
