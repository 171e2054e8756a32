// The test service under hostile load, as a real process over loopback: large uploads do not
// pile up in its memory, stalled connections are closed after the idle time while notice sockets
// stay, and running out of descriptors makes it wait instead of spinning.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <unistd.h>

#include "quorvelle/testservice/state.hpp"
#include "quorvelle/testsupport/api/service.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using quorvelle::testsupport::ServiceProcess;
using namespace std::chrono_literals;

namespace {

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

// VmRSS of the process, in KiB.
long resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// utime + stime of the process, in seconds.
double cpu_seconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces: the fields are counted from after its closing parenthesis,
  // where field 3 (state) begins; utime and stime are fields 14 and 15.
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  std::string field;
  for (int i = 3; i < 14; ++i) fields >> field;
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::size_t open_descriptors(int pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return n;
}

// GET on a fresh connection; the status, or nothing when no answer came within `limit`.
std::optional<unsigned> get_within(std::uint16_t port, const std::string& target, std::chrono::seconds limit) {
  asio::io_context ctx;
  tcp::socket socket(ctx);
  http::request<http::empty_body> req(http::verb::get, target, 11);
  req.set(http::field::host, "127.0.0.1");
  req.keep_alive(false);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  std::optional<unsigned> status;
  socket.async_connect(loopback(port), [&](beast::error_code ec) {
    if (ec) return;
    http::async_write(socket, req, [&](beast::error_code wec, std::size_t) {
      if (wec) return;
      http::async_read(socket, buffer, res, [&](beast::error_code rec, std::size_t) {
        if (!rec) status = res.result_int();
      });
    });
  });
  ctx.run_for(limit);
  return status;
}

TEST(ServiceUnderLoad, LargeUploadsLeaveTheMemoryBoundedAndTheLogKeepsTheLatestBodies) {
  ServiceProcess service;
  ASSERT_EQ(service.call("GET", "/v1/app").status, 200u);
  service.clear_requests();
  long before = resident_kib(service.pid());
  ASSERT_GT(before, 0);

  constexpr std::size_t kUploads = 100;
  constexpr std::size_t kSize = 1024 * 1024;
  auto upload = [&](std::size_t i) {
    std::string body(kSize, 'x');
    std::string tag = "upload " + std::to_string(i) + " ";
    body.replace(0, tag.size(), tag);
    return body;
  };
  for (std::size_t i = 0; i < kUploads; ++i) ASSERT_EQ(service.call("POST", "/v1/uploads", upload(i)).status, 404u);
  ASSERT_EQ(service.call("POST", "/v1/uploads", R"({"last":true})").status, 404u);
  long after = resident_kib(service.pid());
  // 100 MiB went through the service; what it keeps is the log's bound of bodies and the
  // allocator's spare pages.
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer holds freed blocks in its quarantine (256 MiB) on purpose, so the resident
  // size says nothing about what the service keeps there; the log checks below still run.
  (void)after;
#else
  EXPECT_LT(after - before, 40L * 1024) << "VmRSS " << before << " KiB at start, " << after << " KiB after";
#endif

  // Every request keeps its entry; the bodies kept are the most recent ones, within the bound.
  auto log = service.requests();
  ASSERT_EQ(log.size(), kUploads + 1);
  std::size_t kept_bytes = 0, first_kept = log.size();
  for (std::size_t i = 0; i < log.size(); ++i) {
    const auto& entry = log[i];
    if (i < kUploads) {
      EXPECT_EQ(entry["content_length"], std::to_string(kSize)) << i;
    }
    if (entry["body_dropped"] == true) {
      EXPECT_EQ(entry["body"], nullptr) << i;
      EXPECT_EQ(entry["body_hex"], nullptr) << i;
      EXPECT_EQ(first_kept, log.size()) << "entry " << i << " lost its body after a later one kept its own";
      continue;
    }
    if (first_kept == log.size()) first_kept = i;
    std::string body = entry["body"];
    if (i < kUploads) {
      EXPECT_EQ(body, upload(i)) << i;
    }
    kept_bytes += body.size();
  }
  EXPECT_EQ(log.back()["body"], R"({"last":true})");
  EXPECT_LE(kept_bytes, quorvelle::testservice::kRequestLogBodyBytes);
  // As many bodies as fit stay: dropping went no further than the bound asks.
  EXPECT_GT(kept_bytes + kSize, quorvelle::testservice::kRequestLogBodyBytes);
  EXPECT_GT(first_kept, 0u);
}

TEST(ServiceUnderLoad, RequestLogDropsTheOldestEntriesAndBodiesFirst) {
  using quorvelle::testservice::kRequestLogBodyBytes;
  using quorvelle::testservice::kRequestLogEntries;
  quorvelle::testservice::State state;
  auto entry = [](std::string target, std::string body) {
    return quorvelle::testservice::LoggedRequest{"POST", std::move(target), "", std::nullopt, std::nullopt, "", std::move(body)};
  };
  // A body larger than the whole bound is not kept even for a moment; the entry is.
  state.log(entry("/huge", std::string(kRequestLogBodyBytes + 1, 'h')));
  state.log(entry("/half", std::string(kRequestLogBodyBytes / 2, 'a')));
  state.log(entry("/small", "{}"));
  {
    auto log = state.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0].body_dropped);
    EXPECT_TRUE(log[0].body.empty());
    EXPECT_FALSE(log[1].body_dropped);
    EXPECT_EQ(log[2].body, "{}");
  }
  // Past the entry bound the oldest entries go, and their bodies no longer count: a body that
  // fits next to those still logged is kept.
  for (std::size_t i = 0; i < kRequestLogEntries; ++i) state.log(entry("/n" + std::to_string(i), "x"));
  state.log(entry("/large", std::string(kRequestLogBodyBytes - 100, 'b')));
  auto log = state.requests();
  ASSERT_EQ(log.size(), kRequestLogEntries);
  EXPECT_EQ(log.front().target, "/n1");
  EXPECT_EQ(log.back().target, "/large");
  EXPECT_FALSE(log.back().body_dropped);
  std::size_t kept = 0;
  for (const auto& e : log) kept += e.body.size();
  EXPECT_LE(kept, kRequestLogBodyBytes);
  // The large body pushed out only the oldest small ones.
  EXPECT_TRUE(log.front().body_dropped);
  EXPECT_FALSE(log[log.size() - 2].body_dropped);
  state.clear_log();
  state.log(entry("/again", std::string(kRequestLogBodyBytes, 'c')));
  EXPECT_FALSE(state.requests().front().body_dropped);
}

TEST(ServiceUnderLoad, StalledConnectionsAreClosedAfterTheIdleTime) {
  ServiceProcess service({"--idle-seconds", "1"});
  struct Case {
    const char* what;
    std::string sent;
    bool answered;  // a reply comes before the close
  };
  const std::vector<Case> cases = {
      {"connected, nothing sent", "", false},
      {"header cut short", "POST /v1/reports HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Len", false},
      {"body cut short", "POST /v1/reports HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"target\":", false},
      {"kept alive after a reply", "GET /v1/app HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true},
  };
  constexpr int kPerCase = 50;  // 150 of them half-sent or silent
  asio::io_context ctx;
  struct Connection {
    const Case* c;
    tcp::socket socket;
    std::array<char, 4096> buffer{};
    std::size_t received = 0;
    std::optional<beast::error_code> end;
  };
  std::vector<std::unique_ptr<Connection>> connections;
  for (const auto& c : cases) {
    for (int i = 0; i < kPerCase; ++i) {
      auto conn = std::make_unique<Connection>(Connection{&c, tcp::socket(ctx)});
      conn->socket.connect(loopback(service.port()));
      if (!c.sent.empty()) asio::write(conn->socket, asio::buffer(c.sent));
      connections.push_back(std::move(conn));
    }
  }
  // Read each socket until the service closes it.
  std::function<void(Connection&)> read = [&](Connection& conn) {
    conn.socket.async_read_some(asio::buffer(conn.buffer), [&](beast::error_code ec, std::size_t n) {
      conn.received += n;
      if (ec) conn.end = ec;
      else read(conn);
    });
  };
  for (auto& conn : connections) read(*conn);
  ctx.run_for(30s);  // returns as soon as every socket has ended
  for (const auto& conn : connections) {
    ASSERT_TRUE(conn->end.has_value()) << conn->c->what << ": still open";
    EXPECT_EQ(*conn->end, asio::error::eof) << conn->c->what << ": " << conn->end->message();
    EXPECT_EQ(conn->received > 0, conn->c->answered) << conn->c->what;
  }
  EXPECT_EQ(get_within(service.port(), "/v1/app", 20s), 200u);
}

TEST(ServiceUnderLoad, NoticeSocketOutlivesTheIdleTime) {
  ServiceProcess service({"--idle-seconds", "1"});
  service.add_account({{"account_id", "acct-idle"}, {"username", "dora"}});
  std::string token = service.issue_session("acct-idle")["access_token"];
  asio::io_context ctx;
  websocket::stream<tcp::socket> ws(ctx);
  ws.next_layer().connect(loopback(service.port()));
  ws.set_option(websocket::stream_base::decorator(
      [token](websocket::request_type& r) { r.set(http::field::authorization, "Bearer " + token); }));
  ws.handshake("127.0.0.1", "/v1/ws");
  // A plain connection opened alongside shows the idle time passing.
  tcp::socket plain(ctx);
  plain.connect(loopback(service.port()));
  std::array<char, 16> scratch{};
  std::optional<beast::error_code> plain_end;
  plain.async_read_some(asio::buffer(scratch), [&](beast::error_code ec, std::size_t) { plain_end = ec; });
  ctx.run_for(20s);
  ASSERT_TRUE(plain_end.has_value());
  EXPECT_EQ(*plain_end, asio::error::eof);
  std::this_thread::sleep_for(1500ms);  // past the idle time once more

  auto r = service.call("POST", "/_test/notify", json{{"account_id", "acct-idle"}, {"frame", {{"type", "inbox"}}}}.dump());
  ASSERT_EQ(json::parse(r.body)["delivered"], 1) << "the notice socket was closed";
  ctx.restart();
  beast::flat_buffer buffer;
  std::optional<beast::error_code> read_end;
  ws.async_read(buffer, [&](beast::error_code ec, std::size_t) { read_end = ec; });
  ctx.run_for(20s);
  ASSERT_TRUE(read_end.has_value());
  ASSERT_FALSE(*read_end) << read_end->message();
  EXPECT_EQ(json::parse(beast::buffers_to_string(buffer.data())), (json{{"type", "inbox"}}));
}

TEST(ServiceUnderLoad, OutOfDescriptorsTheServiceWaitsAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtimes need descriptors of their own (the vptr check probes memory through
  // a pipe): in a process with none left they report sound objects as broken and stop it.
  GTEST_SKIP() << "not measurable under the sanitizers: their runtime needs free descriptors";
#endif
  constexpr unsigned kLimit = 64;
  ServiceProcess service({}, kLimit);
  asio::io_context ctx;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 80; ++i) {
    idle.emplace_back(ctx);
    idle.back().connect(loopback(service.port()));  // the backlog takes those not accepted
  }
  // The service takes connections until every descriptor it may open is in use.
  for (int i = 0; i < 200 && open_descriptors(service.pid()) < kLimit; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(open_descriptors(service.pid()), kLimit);

  double start = cpu_seconds(service.pid());
  std::this_thread::sleep_for(2s);
  double used = cpu_seconds(service.pid()) - start;
  EXPECT_LT(used, 0.2) << "CPU seconds used in 2 s while out of descriptors";

  for (auto& s : idle) s.close();
  EXPECT_EQ(get_within(service.port(), "/v1/app", 20s), 200u);
}

}  // namespace
