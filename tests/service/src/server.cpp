#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <algorithm>
#include <deque>

#include "quorvelle/base/buffer.hpp"
#include "quorvelle/testservice/router.hpp"
#include "quorvelle/testservice/service.hpp"
#include "quorvelle/crypto/tls.hpp"

namespace quorvelle::testservice {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::use_awaitable;
constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

// The request cap: above the blobs' limit (by default the sealed form of a 100 MiB attachment),
// so that an upload just over it still gets the blobs area's 413 answer rather than a closed
// connection. It rises with a larger limit set through the test control.
constexpr std::uint64_t kBodyLimit = 128ull * 1024 * 1024;
constexpr std::uint64_t kBodyLimitAboveBlobs = 1024 * 1024;

std::optional<std::string> header(const http::request<http::string_body>& req, http::field f) {
  auto it = req.find(f);
  if (it == req.end()) return std::nullopt;
  return std::string(it->value());
}

// The request record; the body is moved out of `req` into the record's shared body.
Request to_request(http::request<http::string_body>& req) {
  Request r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  r.authorization = header(req, http::field::authorization).value_or("");
  r.content_type = header(req, http::field::content_type).value_or("");
  r.shared_body = std::make_shared<const std::string>(std::move(req.body()));
  return r;
}

// The log's entry: the line, the headers and the body, whose copy is made only when the log
// can keep it (a larger body would be dropped from the log at once).
LoggedRequest log_entry(const http::request<http::string_body>& req, const Request& r) {
  LoggedRequest entry{r.method, r.target, r.authorization, header(req, http::field::content_type),
                      header(req, http::field::content_length), header(req, http::field::user_agent).value_or(""),
                      {}};
  if (r.body().size() > kRequestLogBodyBytes) entry.body_dropped = true;
  else entry.body = r.body();
  return entry;
}

// A body of a known length read straight from the stream into `body`, without going through
// the parser's buffer piece by piece: what `buffer` holds already, then the rest in as large
// reads as the stream gives. Each read has to come within `idle`, like the parser's own.
template <class Stream>
asio::awaitable<bool> read_body_into(Stream& stream, beast::flat_buffer& buffer, std::string& body,
                                     std::uint64_t length, std::chrono::steady_clock::duration idle) {
  const auto size = static_cast<std::size_t>(length);
  // Every byte is written by the reads below before the body is used.
  body.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
  // A large body's pages are asked for as huge pages before the reads below first write them,
  // so that they take few page faults.
  if (size >= kLargeBufferBytes) advise_huge_pages(body.data(), size);
  std::size_t have = asio::buffer_copy(asio::buffer(body.data(), size), buffer.data());
  buffer.consume(have);
  while (have < size) {
    beast::get_lowest_layer(stream).expires_after(idle);
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(body.data() + have, size - have), as_tuple);
    if (ec) co_return false;
    have += n;
  }
  co_return true;
}

// One open notice socket. The session owns the WebSocket for its whole life: the reader and the
// writer each hold the session, so neither can outlive the stream, and it closes when both have
// ended. Frames are queued from any thread and written in order on the socket's strand.
template <class Stream>
class NoticeSession final : public NoticeSink, public std::enable_shared_from_this<NoticeSession<Stream>> {
 public:
  explicit NoticeSession(Stream stream) : ws_(std::move(stream)), wake_(ws_.get_executor()) {}

  websocket::stream<Stream>& ws() { return ws_; }

  void send(NoticeFrame frame) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), frame = std::move(frame)]() mutable {
      self->outbox_.push_back(std::move(frame));
      self->wake_.cancel();
    });
  }

  // Starts the writer, then reads until the peer goes, the socket fails or its idle deadline
  // passes (Beast's timeout: a ping after half the idle time, closed when nothing answers).
  static asio::awaitable<void> run(std::shared_ptr<NoticeSession> self) {
    asio::co_spawn(self->ws_.get_executor(), write_loop(self), asio::detached);
    beast::flat_buffer buffer;
    for (;;) {
      // The client sends nothing but control frames, which Beast answers itself.
      auto [ec, n] = co_await self->ws_.async_read(buffer, as_tuple);
      if (ec) break;
      buffer.consume(buffer.size());
    }
    self->closed_ = true;
    self->wake_.cancel();
  }

 private:
  static asio::awaitable<void> write_loop(std::shared_ptr<NoticeSession> self) {
    auto& ws = self->ws_;
    while (!self->closed_) {
      while (!self->outbox_.empty() && !self->closed_) {
        NoticeFrame frame = std::move(self->outbox_.front());
        self->outbox_.pop_front();
        if (frame.kind == NoticeFrame::Kind::close) {
          self->closed_ = true;
          co_await ws.async_close(websocket::close_code::normal, as_tuple);
          co_return;
        }
        ws.text(frame.kind == NoticeFrame::Kind::text);
        auto [ec, n] = co_await ws.async_write(asio::buffer(frame.data), as_tuple);
        if (ec) co_return;
      }
      if (self->closed_) break;
      self->wake_.expires_at(asio::steady_timer::time_point::max());
      co_await self->wake_.async_wait(as_tuple);
    }
  }

  websocket::stream<Stream> ws_;
  asio::steady_timer wake_;
  std::deque<NoticeFrame> outbox_;
  bool closed_ = false;
};

// An answer kept back by a script on its connection's strand, until released or until the
// peer closes the connection.
class HeldReply final : public HeldAnswer, public std::enable_shared_from_this<HeldReply> {
 public:
  explicit HeldReply(asio::any_io_executor strand) : strand_(strand), wake_(strand) {}
  void release() override {
    asio::post(strand_, [self = shared_from_this()] {
      self->released_ = true;
      self->wake_.cancel();
    });
  }
  // True once released; false when the connection closed first. Data the peer sends meanwhile
  // (a pipelined request) stays unread for the next round of the connection.
  asio::awaitable<bool> wait(tcp::socket& socket) {
    using namespace asio::experimental::awaitable_operators;
    bool watch_peer = true;
    while (!released_) {
      wake_.expires_at(asio::steady_timer::time_point::max());
      if (!watch_peer) {
        co_await wake_.async_wait(as_tuple);
        continue;
      }
      auto woke = co_await (wake_.async_wait(as_tuple) || socket.async_wait(tcp::socket::wait_read, as_tuple));
      if (woke.index() == 1) {
        auto [ec] = std::get<1>(woke);
        beast::error_code aec;
        std::size_t pending = socket.available(aec);
        if (ec || aec || pending == 0) co_return false;  // readable with nothing to read: closed
        watch_peer = false;
      }
    }
    co_return true;
  }

 private:
  asio::any_io_executor strand_;
  asio::steady_timer wake_;
  bool released_ = false;
};

}  // namespace

struct Service::Impl {
  Options options;
  // Set in the TLS mode: every connection is TLS first (https, and wss for the notices).
  std::optional<asio::ssl::context> tls;
  asio::io_context context;
  tcp::acceptor acceptor;
  State state;
  Router router;
  Router control;
  std::vector<std::thread> threads;
  bool stopped = false;

  explicit Impl(Options o)
      : options(std::move(o)),
        context(static_cast<int>(std::max(1u, options.threads))),
        acceptor(context) {
    if (!options.tls_certificate.empty()) {
      tls = crypto::tls_server_context(options.tls_certificate, options.tls_key);
      if (!tls) throw std::runtime_error("the TLS certificate or key cannot be used");
    }
    tcp::endpoint endpoint(asio::ip::make_address(options.host), options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    add_app_routes(router);
    add_auth_routes(router);
    add_user_routes(router);
    add_me_routes(router);
    add_totp_routes(router);
    add_key_routes(router);
    add_conversation_routes(router);
    add_group_routes(router);
    add_inbox_routes(router);
    add_update_routes(router);
    add_account_routes(router);
    add_device_routes(router);
    add_link_routes(router);
    add_report_routes(router);
    add_call_routes(router);
    add_blob_routes(router);
    add_sync_routes(router);
    add_community_routes(router);
    add_private_channel_routes(router);
    if (options.test_control) {
      add_control_routes(control);
      add_conversation_control_routes(control);
      add_inbox_control_routes(control);
      add_update_control_routes(control);
      add_call_control_routes(control);
      add_blob_control_routes(control);
    }
    asio::co_spawn(context, accept_loop(), asio::detached);
  }

  asio::awaitable<void> accept_loop() {
    asio::steady_timer backoff(context);
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(context), as_tuple);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        // EMFILE, ENFILE, ENOBUFS...: the pending connection stays queued and the listening
        // socket ready, so accepting again at once would spin until a descriptor comes free.
        backoff.expires_after(kAcceptBackoff);
        auto [wec] = co_await backoff.async_wait(as_tuple);
        if (wec == asio::error::operation_aborted) co_return;
        continue;
      }
      auto ex = socket.get_executor();
      asio::co_spawn(ex, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream plain(std::move(socket));
    if (!tls) {
      co_await serve_http(std::move(plain));
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> secure(std::move(plain), *tls);
    beast::get_lowest_layer(secure).expires_after(options.idle_timeout);
    auto [ec] = co_await secure.async_handshake(asio::ssl::stream_base::server, as_tuple);
    if (ec) co_return;
    co_await serve_http(std::move(secure));
  }

  // The requests of one connection, over TCP or TLS.
  template <class Stream>
  asio::awaitable<void> serve_http(Stream stream) {
    beast::flat_buffer buffer;
    const auto idle = options.idle_timeout;
    for (;;) {
      http::request_parser<http::string_body> parser;
      const std::uint64_t blobs = state.blobs().limit();
      parser.body_limit(std::max(kBodyLimit, blobs > UINT64_MAX - kBodyLimitAboveBlobs ? UINT64_MAX
                                                                                      : blobs + kBodyLimitAboveBlobs));
      // One deadline for the wait and the whole header (an idle connection, or a header sent in
      // dribs); then the body only has to keep moving. A time-out closes the socket.
      beast::get_lowest_layer(stream).expires_after(idle);
      auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, as_tuple);
      if (ec) co_return;
      // A body of a known length (the header read has checked it against the cap) goes straight
      // into the request; a chunked one through the parser.
      const auto length = parser.content_length();
      if (length && !parser.is_done()) {
        bool read = co_await read_body_into(stream, buffer, parser.get().body(), *length, idle);
        if (!read) co_return;
      } else {
        while (!parser.is_done()) {
          beast::get_lowest_layer(stream).expires_after(idle);
          auto [bec, bn] = co_await http::async_read_some(stream, buffer, parser, as_tuple);
          if (bec) co_return;
        }
      }
      auto req = parser.release();
      if (websocket::is_upgrade(req)) {
        // The WebSocket keeps its own handshake and idle time-outs, with pings.
        beast::get_lowest_layer(stream).expires_never();
        co_await serve_notices(std::move(stream), std::move(req));
        co_return;
      }
      Request r = to_request(req);
      bool is_control = r.path.starts_with("/_test/");
      std::optional<ScriptedReply> script;
      if (!is_control) {
        state.log(log_entry(req, r));
        script = state.take_script(r.method, r.path);
      }
      Reply reply;
      if (script && !script->after_route) {
        reply = {script->status, script->body, script->content_type, script->headers};
      } else if (is_control && !options.test_control) {
        reply = Reply::error(404, "not_found", "Ressource introuvable.");
      } else {
        try {
          reply = (is_control ? control : router).dispatch(state, r);
        } catch (const std::exception&) {
          reply = Reply::error(500, "internal", "Erreur interne du service.");
        }
      }
      if (script) {
        // After the route ran (when the script says so): the delay, the hold, then the drop.
        if (script->delay.count() > 0) {
          asio::steady_timer timer(stream.get_executor(), script->delay);
          co_await timer.async_wait(as_tuple);
        }
        if (script->hold || script->group) {
          auto held = std::make_shared<HeldReply>(stream.get_executor());
          if (state.hold(held, script->group)) {
            bool released = co_await held->wait(beast::get_lowest_layer(stream).socket());
            if (!released) co_return;
          }
        }
        if (script->drop) {
          beast::error_code ignored;
          beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
          co_return;
        }
      }
      bool keep = false;
      if (reply.shared_body) keep = co_await write_reply<http::span_body<const char>>(stream, req, reply, *reply.shared_body);
      else keep = co_await write_reply<http::string_body>(stream, req, reply, std::move(reply.body));
      if (!keep) co_return;
    }
  }

  // Writes the reply with `body` (a string moved in, or a span over bytes kept alive by the
  // reply); false when the connection ends with it.
  template <class Body, class Stream, class Content>
  asio::awaitable<bool> write_reply(Stream& stream, const http::request<http::string_body>& req, const Reply& reply,
                                    Content&& body) {
    http::response<Body> res;
    res.version(req.version());
    res.result(reply.status);
    res.set(http::field::server, "quorvelle-test-service");
    for (const auto& [name, value] : reply.headers) res.set(name, value);
    bool bodiless = reply.status == 204 || reply.status == 304;
    if (!bodiless) {
      if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
      res.body() = typename Body::value_type(std::forward<Content>(body));
    }
    res.keep_alive(req.keep_alive());
    if (reply.chunked && !bodiless) res.chunked(true);
    else res.prepare_payload();
    beast::get_lowest_layer(stream).expires_after(options.idle_timeout);
    if (reply.cut_after && !bodiless) {
      // The full length announced, part of the body sent, then the connection closed.
      std::size_t cut = std::min(*reply.cut_after, res.body().size());
      http::response_serializer<Body> serializer(res);
      auto [hec, hn] = co_await http::async_write_header(stream, serializer, as_tuple);
      if (!hec) co_await asio::async_write(stream, asio::buffer(res.body().data(), cut), as_tuple);
      beast::error_code ignored;
      beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
      co_return false;
    }
    auto [wec, wn] = co_await http::async_write(stream, res, as_tuple);
    co_return !wec && res.keep_alive();
  }

  // GET /v1/ws: the notice socket. The opening request is logged and may be scripted like any
  // other; the bearer is checked on it.
  template <class Stream>
  asio::awaitable<void> serve_notices(Stream stream, http::request<http::string_body> req) {
    Request r = to_request(req);
    state.log(log_entry(req, r));
    auto script = state.take_script(r.method, r.path);
    if (script && script->delay.count() > 0) {
      asio::steady_timer timer(stream.get_executor(), script->delay);
      co_await timer.async_wait(as_tuple);
    }
    if (script && script->drop) {
      beast::error_code ignored;
      beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
    std::optional<Session> session;
    if (r.path == "/v1/ws") session = bearer_session(state, r.authorization);
    if (!session || (script && !script->after_route)) {
      Reply reply;
      if (script && !script->after_route) reply = {script->status, script->body, script->content_type, script->headers};
      else if (r.path == "/v1/ws") reply = Reply::error(401, "unauthorized", "Session expirée.");
      else reply = Reply::error(404, "not_found", "Ressource introuvable.");
      http::response<http::string_body> res(static_cast<http::status>(reply.status), req.version());
      for (const auto& [name, value] : reply.headers) res.set(name, value);
      if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
      res.body() = reply.body;
      res.keep_alive(false);
      res.prepare_payload();
      beast::get_lowest_layer(stream).expires_after(options.idle_timeout);
      co_await http::async_write(stream, res, as_tuple);
      co_return;
    }
    auto socket = std::make_shared<NoticeSession<Stream>>(std::move(stream));
    socket->ws().set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    auto [ec] = co_await socket->ws().async_accept(req, as_tuple);
    if (ec) co_return;
    state.attach(session->account_id, session->device_id, socket);
    co_await NoticeSession<Stream>::run(std::move(socket));
  }
};

Service::Service(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Service::~Service() { stop(); }

std::uint16_t Service::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string Service::base_url() const { return (impl_->tls ? "https://" : "http://") + impl_->options.host + ":" + std::to_string(port()); }

State& Service::state() { return impl_->state; }

void Service::start() {
  for (unsigned i = 0; i < std::max(1u, impl_->options.threads); ++i)
    impl_->threads.emplace_back([this] { impl_->context.run(); });
}

void Service::run() {
  for (unsigned i = 1; i < std::max(1u, impl_->options.threads); ++i)
    impl_->threads.emplace_back([this] { impl_->context.run(); });
  impl_->context.run();
}

void Service::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->context.stop();
  for (auto& t : impl_->threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

}  // namespace quorvelle::testservice
