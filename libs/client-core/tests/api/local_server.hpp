#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (a free port) for the client's edge cases, on a thread of
// its own: each request is read whole and given to the test's handler, whose answer is sent as
// it says — a plain reply, a long body streamed in pieces that are never held whole, or the
// connection closed without any answer. Connections are kept alive between requests.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace quorvelle::core::testing {

class LocalServer {
 public:
  struct Request {
    std::string method, target, body;
    std::size_t on_connection = 0;  // 1 for the first request on its connection
  };
  struct Answer {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When non-zero: this many bytes of 'x' in place of `body`, written 64 KiB at a time, with
    // "Transfer-Encoding: chunked" or with the whole length announced.
    std::uint64_t stream_bytes = 0;
    bool chunked = false;
    // Close the connection without a byte of answer.
    bool drop = false;
  };
  using Handler = std::function<Answer(const Request&)>;

  explicit LocalServer(Handler handler)
      : handler_(std::move(handler)), acceptor_(context_, {boost::asio::ip::address_v4::loopback(), 0}) {
    boost::asio::co_spawn(context_, accept(), boost::asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  ~LocalServer() {
    context_.stop();
    thread_.join();
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  std::string url(std::string_view path) const { return base_url() + std::string(path); }
  std::size_t requests() const { return requests_; }
  std::size_t connections() const { return connections_; }
  std::vector<Request> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  using tcp = boost::asio::ip::tcp;
  template <class T>
  using awaitable = boost::asio::awaitable<T>;

  awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
      ++connections_;
      boost::asio::co_spawn(context_, serve(std::move(socket)), boost::asio::detached);
    }
  }

  awaitable<void> serve(tcp::socket socket) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    for (std::size_t n = 1;; ++n) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(1 << 20);
      auto [ec, got] =
          co_await http::async_read(socket, buffer, parser, boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
      const auto& message = parser.get();
      Request request{std::string(message.method_string()), std::string(message.target()), message.body(), n};
      {
        std::lock_guard lock(mutex_);
        received_.push_back(request);
      }
      ++requests_;
      Answer answer = handler_(request);
      if (answer.drop) {
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        co_return;
      }
      if (!co_await send(socket, answer)) co_return;
    }
  }

  // False when the peer went away (as a client that aborts a long reply does).
  static awaitable<bool> send(tcp::socket& socket, const Answer& a) {
    auto io = boost::asio::as_tuple(boost::asio::use_awaitable);
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " Reason\r\n";
    for (const auto& [name, value] : a.headers) head += name + ": " + value + "\r\n";
    const bool streamed = a.stream_bytes > 0;
    if (streamed && a.chunked) head += "Transfer-Encoding: chunked\r\n";
    else head += "Content-Length: " + std::to_string(streamed ? a.stream_bytes : a.body.size()) + "\r\n";
    head += "\r\n";
    if (!streamed) head += a.body;
    if (auto [ec, n] = co_await boost::asio::async_write(socket, boost::asio::buffer(head), io); ec) co_return false;
    if (!streamed) co_return true;
    // One piece, written again and again: the stream allocates nothing as it goes.
    const std::string piece(64 * 1024, 'x');
    static constexpr std::string_view kEnd = "\r\n", kLast = "\r\n0\r\n\r\n";
    for (std::uint64_t left = a.stream_bytes; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
      left -= n;
      char size[32] = {};
      std::size_t size_length = 0;
      std::string_view end;
      if (a.chunked) {
        size_length = static_cast<std::size_t>(std::snprintf(size, sizeof size, "%zx\r\n", n));
        end = left == 0 ? kLast : kEnd;
      }
      std::array<boost::asio::const_buffer, 3> framed{boost::asio::buffer(size, size_length),
                                                      boost::asio::buffer(piece.data(), n),
                                                      boost::asio::buffer(end.data(), end.size())};
      if (auto [ec, w] = co_await boost::asio::async_write(socket, framed, io); ec) co_return false;
    }
    co_return true;
  }

  Handler handler_;
  boost::asio::io_context context_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<std::size_t> requests_{0}, connections_{0};
  mutable std::mutex mutex_;
  std::vector<Request> received_;
};

}  // namespace quorvelle::core::testing
