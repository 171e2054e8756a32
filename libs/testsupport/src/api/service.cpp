/*
 * Runs the test service as a child process, learns its port from the first line it prints, and
 * drives it over loopback HTTP. The constructor forks and blocks until that line arrives, so a
 * finished object has a port to connect to. `call` makes each request on its own connection, and
 * the control methods wrap it, with `expect_ok` turning a status outside 2xx into an exception.
 * The process id and the port are the only state kept on this side.
 */
#include "quorvelle/testsupport/api/service.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "quorvelle/testsupport/vectors.hpp"

namespace quorvelle::testsupport {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// An empty QV_TEST_SERVICE counts as unset, so the build tree's program is used then too.
std::string program_path() {
  if (const char* p = std::getenv("QV_TEST_SERVICE"); p && *p) return p;
  return (binary_dir() / "tests" / "service" / "quorvelle-test-service").string();
}

}  // namespace

ServiceProcess::ServiceProcess(std::vector<std::string> extra_args, std::optional<unsigned> open_files) {
  std::string program = program_path();
  // Port 0 asks for a free port; the number comes back on the child's standard output, read below.
  std::vector<std::string> args{program, "--port", "0", "--test-control"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // These pointers lead into `args`, which must not change until execv. Both are built before the
  // fork because the child must not allocate memory.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  rlimit files{};
  if (open_files) {
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) throw std::runtime_error("getrlimit failed");
    // The soft limit cannot exceed the hard one: 5000 asked with a hard limit of 4096 gives 4096.
    files.rlim_cur = std::min<rlim_t>(*open_files, files.rlim_max);
  }

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls until exec. The service dies with the test process.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, its death signal would never come; a changed
    // parent id reveals that.
    if (getppid() != parent) _exit(1);
    if (open_files && setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(126);
    // Must come before close_range, which closes both original pipe ends; the copy at standard
    // output survives it.
    dup2(out[1], STDOUT_FILENO);
    // Nothing of this process's beyond the standard streams: the service's descriptors are its own
    // (and count alone against a limit set above).
    close_range(STDERR_FILENO + 1, ~0u, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With this copy of the write end left open, a child that died without printing would leave the
  // read below waiting forever.
  close(out[1]);
  pid_ = pid;
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  // The destructor does not run for an object whose constructor throws, so the child is ended and
  // reaped here.
  if (line.empty()) {
    stop();
    throw std::runtime_error("the test service did not start: " + program);
  }
  port_ = static_cast<std::uint16_t>(std::stoi(line));
}

ServiceProcess::~ServiceProcess() { stop(); }

// Waits without a time limit until the service has exited, which also reaps it. Resetting `pid_`
// makes a second call, such as the destructor's, do nothing; the guard also keeps -1 from reaching
// kill, where it would address every process this one may signal. `port_` keeps its value.
void ServiceProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

ServiceProcess::Response ServiceProcess::call(std::string_view method, std::string_view target,
                                              std::string_view body, std::string_view bearer) const {
  asio::io_context ctx;
  tcp::socket socket(ctx);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  http::request<http::string_body> req(http::string_to_verb(method), target, 11);
  req.set(http::field::host, "127.0.0.1");
  if (!bearer.empty()) req.set(http::field::authorization, "Bearer " + std::string(bearer));
  if (!body.empty()) {
    req.set(http::field::content_type, "application/json");
    req.body() = std::string(body);
  }
  req.keep_alive(false);
  // Derives Content-Length from the body, so the body has to be set by now.
  req.prepare_payload();
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  // The request log alone may hold 8 MiB of bodies, sent as text and as hex.
  http::response_parser<http::string_body> parser;
  // Has to be set before the read: Beast's default limit for a response is 8 MiB, and a longer
  // body fails.
  parser.body_limit(256u * 1024 * 1024);
  http::read(socket, buffer, parser);
  auto res = parser.release();
  return {res.result_int(), std::move(res.body())};
}

namespace {
void expect_ok(const ServiceProcess::Response& r, std::string_view what) {
  // Integer division keeps the class of the status: 204 gives 2 and passes, 302 gives 3 and
  // throws.
  if (r.status / 100 != 2) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(r.status) + " " + r.body);
}
}  // namespace

void ServiceProcess::add_account(const nlohmann::json& account) const {
  expect_ok(call("POST", "/_test/accounts", account.dump()), "add_account");
}

nlohmann::json ServiceProcess::issue_session(std::string_view account_id, std::string_view device_id) const {
  nlohmann::json body = {{"account_id", account_id}};
  // Without a device the key is left out altogether, not sent as an empty text.
  if (!device_id.empty()) body["device_id"] = device_id;
  auto r = call("POST", "/_test/sessions", body.dump());
  expect_ok(r, "issue_session");
  return nlohmann::json::parse(r.body);
}

void ServiceProcess::expire_access_tokens() const {
  expect_ok(call("POST", "/_test/sessions/expire-access"), "expire_access_tokens");
}

void ServiceProcess::revoke_sessions() const { expect_ok(call("POST", "/_test/sessions/revoke"), "revoke_sessions"); }

void ServiceProcess::script(const nlohmann::json& replies) const {
  expect_ok(call("POST", "/_test/script", replies.dump()), "script");
}

void ServiceProcess::clear_scripts() const { expect_ok(call("DELETE", "/_test/script"), "clear_scripts"); }

nlohmann::json ServiceProcess::requests() const {
  auto r = call("GET", "/_test/requests");
  expect_ok(r, "requests");
  return nlohmann::json::parse(r.body);
}

// Fetches the whole log and filters it here. A logged target "/v1/me?x=1" matches the path
// "/v1/me"; with no '?' the whole target is compared.
std::vector<nlohmann::json> ServiceProcess::requests_to(std::string_view method, std::string_view path) const {
  std::vector<nlohmann::json> out;
  for (const auto& r : requests()) {
    std::string target = r["target"];
    if (r["method"] == method && target.substr(0, target.find('?')) == path) out.push_back(r);
  }
  return out;
}

void ServiceProcess::clear_requests() const { expect_ok(call("DELETE", "/_test/requests"), "clear_requests"); }

void ServiceProcess::publish_update(std::string_view manifest) const {
  // The text goes out unparsed, so a test can publish a manifest that is not valid JSON.
  expect_ok(call("PUT", "/_test/updates", manifest), "publish_update");
}

void ServiceProcess::withdraw_update() const { expect_ok(call("DELETE", "/_test/updates"), "withdraw_update"); }

void ServiceProcess::publish_release(std::string_view name, std::string_view bytes, ReleaseOptions options) const {
  std::string target = "/_test/releases/" + std::string(name);
  std::string query;
  if (options.chunked) query += "chunked=1";
  // Tests whether a value is present, so a cut after 0 bytes is sent as well. Chunked with a cut
  // after 10 gives "chunked=1&cut=10", the cut alone "cut=10".
  if (options.cut_after) query += (query.empty() ? "" : "&") + std::string("cut=") + std::to_string(*options.cut_after);
  if (!query.empty()) target += "?" + query;
  expect_ok(call("PUT", target, bytes), "publish_release");
}

std::uint16_t unused_port() {
  asio::io_context ctx;
  tcp::acceptor acceptor(ctx, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // The acceptor closes on return, so the port is not reserved and another process may take it.
  return acceptor.local_endpoint().port();
}

}  // namespace quorvelle::testsupport
