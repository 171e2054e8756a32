#pragma once
// HTTP over libcurl, driven from the runtime: curl's multi-socket interface runs on a strand of
// the io_context, with Asio waiting on curl's sockets and timer, so no request ever blocks a
// runtime thread. HTTP/1.1 and HTTP/2 (negotiated over TLS), certificates verified against the
// system's trust store, connections kept alive and reused between requests.
//
// A request is sent once. When a reused connection closes before any answer, curl would send
// the request again on a fresh connection; that is left to GET, whose repetition changes
// nothing, and any other method fails with a transfer error instead. Redirections are followed
// only by a request that asks for it, and a reply body is never kept past the request's cap.
//
// Lifetime: destroy the client when no request is in flight, or after the runtime has stopped
// and before the io_context is destroyed (its sockets belong to that context).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "quorvelle/base/buffer.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/core/api/streamed_bytes.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::core {

enum class HttpMethod : std::uint8_t { get, post, put, patch, delete_ };
[[nodiscard]] std::string_view method_name(HttpMethod m);
// GET only: sending it twice means what sending it once does.
[[nodiscard]] constexpr bool is_idempotent(HttpMethod m) { return m == HttpMethod::get; }

struct HttpSettings {
  std::string user_agent = "Quorvelle";
  // From the start of the connection to the end of the reply body.
  std::chrono::milliseconds total_timeout{20'000};
  std::chrono::milliseconds connect_timeout{10'000};
  // Refuse every URL that is not https, redirections included.
  bool https_only = true;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  // Sent with "content-type" when a body is present; no body, no content type. At most one of
  // the three is set (more is a build error):
  // - `body`: bytes that may be secret (JSON holding tokens or keys), wiped once the transfer
  //   has ended;
  // - `shared_body`: bytes that are not secret (a sealed blob), sent from the shared buffer as
  //   they are, neither copied nor wiped. The request keeps the buffer alive until the transfer
  //   ends and lets go of it before the answer is handed over;
  // - `streamed_body`: bytes that are not secret either, still being written while they are
  //   sent (a blob being sealed). They must be started; the request states their whole length,
  //   sends what is published and waits, without holding a thread, for more. Bytes that end
  //   short of their length fail the transfer. Kept and let go of as `shared_body`.
  std::optional<SecretBytes> body;
  std::shared_ptr<const BufferBytes> shared_body;
  std::shared_ptr<StreamedBytes> streamed_body;
  std::string content_type;
  // The whole "authorization" value ("Bearer ..."); empty for none. Wiped after use.
  SecretString authorization;
  // In place of the client's total time-out, for this request only.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Follow up to 10 redirections, under the client's scheme rule (https only unless the client
  // allows plain http). Off, a 3xx answer is the response.
  bool follow_redirects = false;
  // The largest reply body kept, in bytes: a reply that announces more fails before its body
  // is read, one that sends more fails as the excess arrives (HttpError::Kind::too_large).
  std::optional<std::uint64_t> max_body;
  // Called as each piece of the reply body arrives, with the reply's status, the piece's length
  // and the body size the reply announced (none without a Content-Length). It runs on the
  // client's strand, inside the transfer, so it must be short; a throw abandons the transfer.
  std::function<void(std::uint16_t status, std::size_t chunk, std::optional<std::uint64_t> total)> on_progress;
  // A success (2xx) that announces its length has its body written here as it arrives, not in
  // the response: started with the announced length (within `max_body`), each piece published
  // once received. Any other answer keeps its body in the response and leaves the sink as it
  // was (a sink started already is not started again: its transfer fails). The sink is never
  // ended here: whoever awaits the answer ends it.
  std::shared_ptr<StreamedBytes> reply_sink;
};

struct HttpResponse {
  std::uint16_t status = 0;
  // Reserved from the Content-Length when there is one; a large body has huge pages of its own.
  BufferBytes body;
  // 11 for HTTP/1.1, 20 for HTTP/2.
  int http_version = 0;
};

// The exchange failed before a complete answer arrived (or the request could not be built).
// `detail` is for diagnostics only and never holds header values.
struct HttpError {
  // too_large: the reply body went past the request's `max_body`.
  enum class Kind : std::uint8_t { build, connect, timeout, transfer, too_large };
  Kind kind;
  std::string detail;
};

class HttpClient {
 public:
  // Fails when curl cannot be set up.
  [[nodiscard]] static std::expected<std::unique_ptr<HttpClient>, std::string> create(
      boost::asio::io_context& context, HttpSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpSettings& settings() const;

  // Sends the request and waits for the whole answer. Any status is a response; only a failed
  // exchange is an HttpError. Cancelling the awaiting coroutine abandons the transfer (it
  // throws system_error with operation_aborted).
  [[nodiscard]] Task<std::expected<HttpResponse, HttpError>> send(HttpRequest request);

  struct Impl;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvelle::core
