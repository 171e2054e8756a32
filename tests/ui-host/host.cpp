#include "host.hpp"

#include <sys/socket.h>
#include <charconv>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/pct_string_view.hpp>

#include "config/app_config.hpp"
#include "config/page_script.hpp"
#include "quorvelle/json/value.hpp"

namespace quorvelle::uihost {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// ---- events ----

std::shared_ptr<EventHub::Subscriber> EventHub::subscribe() {
  auto s = std::make_shared<Subscriber>();
  std::lock_guard lock(mutex_);
  subscribers_.insert(s);
  return s;
}

// Publishing appends to the queue of each subscriber still in the set, so a reader that leaves
// must call this or its queue keeps growing. Erasing one that is already gone does nothing.
void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& s) {
  std::lock_guard lock(mutex_);
  subscribers_.erase(s);
}

void EventHub::publish(std::string message) {
  {
    std::lock_guard lock(mutex_);
    // Each subscriber gets its own copy, so one reader draining its queue takes nothing from
    // another.
    for (const auto& s : subscribers_) s->queue.push_back(message);
  }
  changed_.notify_all();
}

// Waits for a message, the timeout or close_all(), then hands over the whole queue in the order of
// publishing. An empty result means a timeout or a closed hub, and the caller has to tell them
// apart. Once closed is set this no longer waits, so a loop around it needs its own exit.
std::vector<std::string> EventHub::take(const std::shared_ptr<Subscriber>& s, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return !s->queue.empty() || s->closed; });
  std::vector<std::string> out(s->queue.begin(), s->queue.end());
  s->queue.clear();
  return out;
}

void EventHub::close_all() {
  {
    std::lock_guard lock(mutex_);
    for (const auto& s : subscribers_) s->closed = true;
  }
  changed_.notify_all();
}

std::size_t EventHub::count() {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

// ---- the recording shell ----

namespace {

// The result includes the surrounding quotes, so callers join it into JSON text without adding
// any.
std::string json_text(std::string_view s) {
  json::Writer w;
  w.string(s);
  return w.take();
}

}  // namespace

void RecordingApp::emit(std::string_view event, std::string payload) {
  // As in the shell: only a well-formed JSON payload goes to the page.
  if (!json::parse(payload)) return;
  // The payload goes in as raw JSON, not as a string: event "tick" with payload {"n":1} becomes
  // {"event":"tick","payload":{"n":1}}. That is why it has to parse first; a malformed one would
  // spoil the whole message.
  events_.publish("{\"event\":" + json_text(event) + ",\"payload\":" + payload + "}");
}

void RecordingApp::restart() {
  // record_json() is called from connection threads, so the counters and lists change only under
  // this mutex.
  std::lock_guard lock(mutex_);
  ++restarts_;
}

void RecordingApp::focus_main_window() {
  std::lock_guard lock(mutex_);
  ++focus_;
}

bool RecordingApp::request_attention() {
  // Nothing is shown or opened here, so this and the two methods below report success once the
  // request is noted.
  std::lock_guard lock(mutex_);
  ++attention_;
  return true;
}

bool RecordingApp::open_uri(std::string_view uri) {
  std::lock_guard lock(mutex_);
  links_.emplace_back(uri);
  return true;
}

bool RecordingApp::show_notification(std::string_view title, std::string_view body) {
  std::lock_guard lock(mutex_);
  notifications_.emplace_back(title, body);
  return true;
}

// Builds the object by hand under one lock, so counters and lists belong to the same moment. The
// comma goes before every element but the first, which keeps empty lists valid as [].
std::string RecordingApp::record_json() {
  std::lock_guard lock(mutex_);
  std::string out = "{\"restarts\":" + std::to_string(restarts_) + ",\"focus\":" + std::to_string(focus_) +
                    ",\"attention\":" + std::to_string(attention_) + ",\"notifications\":[";
  for (std::size_t i = 0; i < notifications_.size(); ++i)
    out += (i ? "," : "") + std::string("{\"title\":") + json_text(notifications_[i].first) +
           ",\"body\":" + json_text(notifications_[i].second) + "}";
  out += "],\"links\":[";
  for (std::size_t i = 0; i < links_.size(); ++i) out += (i ? "," : "") + json_text(links_[i]);
  return out + "]}";
}

// ---- files ----

namespace {

class TableSource final : public FileSource {
 public:
  explicit TableSource(const app::AssetTable& table) : assets_(table, {}) {}
  std::optional<File> get(const std::string& path) const override {
    // The table entry supplies the MIME type and the provider supplies the bytes; if either is
    // missing the file counts as not found.
    const app::EmbeddedFile* f = assets_.find(path);
    if (!f) return std::nullopt;
    auto bytes = assets_.get(path);
    if (!bytes) return std::nullopt;
    return File{std::string(f->mime), std::move(*bytes)};
  }

 private:
  app::AssetProvider assets_;
};

std::string mime_of(const std::filesystem::path& p) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},  {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"}, {".ico", "image/vnd.microsoft.icon"}, {".wasm", "application/wasm"}};
  // The lookup is case-sensitive: "a.html" gives text/html, but "a.HTML" falls back to
  // application/octet-stream, and serve_file() then adds neither the page script nor the policy to
  // it.
  auto it = types.find(p.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

class FolderSource final : public FileSource {
 public:
  // An existing folder becomes an absolute path here, so a later change of working directory does
  // not move it.
  explicit FolderSource(std::filesystem::path folder) : folder_(std::filesystem::weakly_canonical(folder)) {}
  std::optional<File> get(const std::string& path) const override {
    if (!path.starts_with('/') || path.find("..") != std::string::npos || path.find('\\') != std::string::npos)
      return std::nullopt;
    auto file = folder_ / path.substr(1);
    // With an error code the check does not throw; a missing file, a directory or a failed lookup
    // all end as not found.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string data = s.str();
    return File{mime_of(file), Bytes(data.begin(), data.end())};
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace

std::unique_ptr<FileSource> table_source(const app::AssetTable& table) { return std::make_unique<TableSource>(table); }
std::unique_ptr<FileSource> folder_source(std::filesystem::path folder) {
  return std::make_unique<FolderSource>(std::move(folder));
}

// ---- HTTP ----

namespace {

// Tells the page how to read a reply, since command errors also arrive with status 200. Values are
// value, bytes, error, argument-error, refused and not-found; answers without a kind leave the
// header out.
constexpr const char* kReplyHeader = "X-Quorvelle-Reply";
// A file at the attachment limit (100 MiB) passes, as in the shell.
constexpr std::size_t kMaxBody = 101 * 1024 * 1024;

using Request = http::request<http::vector_body<std::uint8_t>>;
using Response = http::response<http::vector_body<std::uint8_t>>;

// The path as the shell's scheme handlers read it: percent-decoded, and empty for a bad escape
// or an escaped NUL.
std::string percent_decoded(std::string_view s) {
  // The view is checked before decoding, so a malformed escape such as "%zz" gives an error result
  // here. "/a%20b.js" decodes to "/a b.js".
  auto encoded = boost::urls::make_pct_string_view(s);
  if (!encoded) return {};
  std::string out = encoded->decode();
  if (out.find('\0') != std::string::npos) return {};
  return out;
}

}  // namespace

struct HttpHost::Impl {
  Impl(const FileSource& f, app::Bridge& b, RecordingApp& a, EventHub& e, HostClock& c)
      : files(f), bridge(b), app(a), events(e), clock(c) {}

  // These five are references, so the objects behind them must outlive the host.
  const FileSource& files;
  app::Bridge& bridge;
  RecordingApp& app;
  EventHub& events;
  HostClock& clock;
  // Never run: every accept, read and write is synchronous, and the sockets just need a context to
  // belong to.
  asio::io_context io;
  std::optional<tcp::acceptor> acceptor;
  std::thread acceptor_thread;
  std::string host;    // "127.0.0.1:port"
  std::string origin;  // "http://127.0.0.1:port"
  // host, origin, policy and page_script are written by listen() and only read afterwards, so
  // connection threads use them without a lock.
  std::string policy;
  std::string page_script;
  // Synchronous commands run one at a time, as on the shell's main thread.
  std::mutex main_thread;

  // Guards sockets, connections and stopping. idle is signalled when connections falls to 0, which
  // stop() waits for.
  std::mutex mutex;
  std::condition_variable idle;
  std::set<int> sockets;
  int connections = 0;
  bool stopping = false;

  Response answer(unsigned status, std::string type, std::string_view body, const char* kind = nullptr) {
    // 11 is Beast's number for HTTP/1.1.
    Response r{static_cast<http::status>(status), 11};
    r.set(http::field::content_type, type);
    r.set("X-Content-Type-Options", "nosniff");
    r.set(http::field::cache_control, "no-store");
    if (kind) r.set(kReplyHeader, kind);
    r.body().assign(body.begin(), body.end());
    return r;
  }

  Response serve_file(const Request& req, std::string path) {
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return answer(405, "text/plain", "method not allowed");
    // The query is cut before decoding, so an escaped question mark stays part of the name:
    // "/a%3Fb.js?v=1" becomes "/a%3Fb.js" and then "/a?b.js".
    if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
    path = percent_decoded(path);
    if (path == "/") path = "/index.html";
    auto file = files.get(path);
    if (!file) return answer(404, "text/plain", "not found");
    Response r{http::status::ok, 11};
    r.set(http::field::content_type, file->mime);
    r.set("X-Content-Type-Options", "nosniff");
    if (file->mime == "text/html") {
      // The page script goes in first, as the shell's user script runs before the page's own.
      std::string html(file->bytes.begin(), file->bytes.end());
      // The policy carries a hash of exactly the text between the tags, so even an added space or
      // newline here would make the browser refuse the script.
      std::string script = "<script>" + page_script + "</script>";
      auto head = html.find("<head>");
      // 6 is the length of "<head>". In "<html><head><title>" the tag is found at 6 and the script
      // goes in at 12. The match is exact, so a head tag with attributes is not found and the
      // script goes to the very start.
      html.insert(head == std::string::npos ? 0 : head + 6, script);
      r.set("Content-Security-Policy", policy);
      r.body().assign(html.begin(), html.end());
    } else {
      r.body() = std::move(file->bytes);
    }
    return r;
  }

  Response serve_call(const Request& req, std::string command) {
    // A missing Origin is refused too, unlike in stream_events(): browsers send the header with a
    // POST, but leave it out of a same-origin GET.
    auto origin_header = req.find(http::field::origin);
    if (origin_header == req.end() || origin_header->value() != origin)
      return answer(403, "text/plain", "calls are accepted from the page's own origin only", "refused");
    if (req.method() != http::verb::post) return answer(405, "text/plain", "method not allowed", "refused");
    command = percent_decoded(command);
    // command is copied, not moved, because the error texts below still name it. The empty object
    // stays as the payload when the body is empty and not declared as octet-stream.
    app::InvokeRequest call{command, json::Value::object(), {}};
    for (const auto& field : req) {
      auto [it, inserted] = call.headers.emplace(std::string(field.name_string()), std::string(field.value()));
      // A repeated header is joined to the first, so values "1" and "2" become "1, 2".
      if (!inserted) (it->second += ", ") += std::string(field.value());
    }
    auto type = req.find(http::field::content_type);
    const auto& body = req.body();
    if (type != req.end() && type->value().starts_with("application/octet-stream")) {
      call.payload = Bytes(body.begin(), body.end());
    } else if (!body.empty()) {
      auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
      if (!parsed)
        return answer(400, "text/plain", "command " + command + ": arguments are not JSON: " + parsed.error().message,
                      "refused");
      call.payload = std::move(*parsed);
    }
    // Shared ownership keeps the callback copyable, which a captured std::promise would not be,
    // and keeps the promise alive until the reply comes. The callback may run once only, as a
    // second set_value() throws.
    auto promise = std::make_shared<std::promise<app::Reply>>();
    auto reply = promise->get_future();
    bool accepted;
    {
      // The lock covers invoke() but not the wait for the reply, so a command that answers later
      // does not hold up other calls.
      std::lock_guard lock(main_thread);
      accepted = bridge.invoke(std::move(call), [promise](app::Reply r) { promise->set_value(std::move(r)); });
    }
    // This must come before reply.get(): a command that was not accepted may never answer, and the
    // wait has no timeout.
    if (!accepted) return answer(404, "text/plain", "command " + command + " not found", "not-found");
    app::Reply r = reply.get();
    switch (r.kind) {
      case app::Reply::Kind::value:
        return answer(200, "application/json", r.json, "value");
      case app::Reply::Kind::bytes: {
        Response out = answer(200, "application/octet-stream", "", "bytes");
        out.body().assign(r.bytes.begin(), r.bytes.end());
        return out;
      }
      case app::Reply::Kind::error:
        return answer(200, "application/json", r.json, "error");
      case app::Reply::Kind::argument_error:
        return answer(200, "application/json", r.json, "argument-error");
    }
    return answer(500, "text/plain", "unknown reply");
  }

  // Server-sent events until the page goes away or the host stops.
  void stream_events(tcp::socket& socket, const Request& req) {
    auto origin_header = req.find(http::field::origin);
    if (origin_header != req.end() && origin_header->value() != origin) {
      Response r = answer(403, "text/plain", "events go to the page's own origin only", "refused");
      r.prepare_payload();
      beast::error_code ec;
      http::write(socket, r, ec);
      return;
    }
    // Subscribing before the head is sent means that an event published once the page sees the
    // stream open is already queued for it.
    auto subscriber = events.subscribe();
    // Written by hand because the body has no known length; it ends when the connection closes.
    // The ": ready" line is a comment in the event-stream format, which the page's EventSource
    // ignores.
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n: ready\n\n";
    beast::error_code ec;
    asio::write(socket, asio::buffer(head), ec);
    while (!ec) {
      auto messages = events.take(subscriber, std::chrono::seconds(10));
      {
        // stop() sets stopping before it closes the hub, so a take() woken by the closing finds
        // the flag set here. In the opposite order this loop could spin, as take() no longer
        // waits.
        std::lock_guard lock(mutex);
        if (stopping) break;
      }
      std::string chunk;
      // The blank line ends an event, so queued messages a and b go out in one write as "data: a",
      // blank, "data: b", blank, and reach the page as two events.
      for (const auto& m : messages) chunk += "data: " + m + "\n\n";
      if (chunk.empty()) chunk = ": keep-alive\n\n";  // finds a page that has gone
      asio::write(socket, asio::buffer(chunk), ec);
    }
    events.unsubscribe(subscriber);
  }

  void connection(tcp::socket socket) {
    int fd = socket.native_handle();
    {
      // Checking stopping and adding the socket under one lock leaves no gap: either stop() finds
      // the socket in the set and shuts it down, or this thread sees the flag and leaves
      // uncounted.
      std::lock_guard lock(mutex);
      if (stopping) return;
      sockets.insert(fd);
      ++connections;
    }
    timeval timeout{30, 0};  // an idle keep-alive connection ends after 30 s
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Kept across requests because a read can take in the start of the next one. The parser, in
    // contrast, handles a single message and is made anew each time.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::vector_body<std::uint8_t>> parser;
      // Has to be set before the read, as Beast's default limit for requests is far lower. A
      // larger body makes the read fail, and the connection ends without an answer.
      parser.body_limit(kMaxBody);
      beast::error_code ec;
      http::read(socket, buffer, parser, ec);
      if (ec) break;
      Request req = parser.release();
      std::string target(req.target());
      // Another Host is another site (a rebinding name): nothing is served to it.
      if (req[http::field::host] != host) {
        Response r = answer(421, "text/plain", "unknown host");
        r.keep_alive(false);
        r.prepare_payload();
        http::write(socket, r, ec);
        break;
      }
      // Tested before the "/ipc/" prefix below, which would otherwise take "events" for a command
      // name. The stream uses up the connection, hence the break.
      if (target == "/ipc/events" && req.method() == http::verb::get) {
        stream_events(socket, req);
        break;
      }
      // Dropping the 5 characters of "/ipc/" leaves the command, still percent-encoded:
      // "/ipc/save" calls "save".
      Response r = target.starts_with("/ipc/")     ? serve_call(req, target.substr(5))
                   : target == "/_host/record"     ? record()
                   : target.starts_with("/_host/clock") ? move_clock(req, target)
                                                   : serve_file(req, target);
      r.keep_alive(req.keep_alive());
      // Sets Content-Length from the body, so it must run before the body is cleared for HEAD; the
      // client then still learns the size a GET would have.
      r.prepare_payload();
      if (req.method() == http::verb::head) r.body().clear();
      http::write(socket, r, ec);
      if (ec || !req.keep_alive()) break;
    }
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    // The descriptor leaves the set while the socket is still open, as it closes only when this
    // function returns. stop() therefore cannot shut down an unrelated socket that was given the
    // same number.
    std::lock_guard lock(mutex);
    sockets.erase(fd);
    if (--connections == 0) idle.notify_all();
  }

  // POST /_host/clock?advance=<seconds>: the clock only moves forward, by at most a day a call.
  Response move_clock(const Request& req, std::string_view target) {
    if (req.method() != http::verb::post) return answer(405, "text/plain", "method not allowed");
    constexpr std::string_view prefix = "/_host/clock?advance=";
    if (!target.starts_with(prefix)) return answer(400, "text/plain", "advance=<seconds> is required");
    const std::string_view digits = target.substr(prefix.size());
    std::int64_t seconds = 0;
    // The whole text has to be a number: "90" passes, "" and "+5" do not parse, "1h" stops before
    // the end, and "-5" parses but fails the range check.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (ec != std::errc{} || end != digits.data() + digits.size() || seconds < 0 || seconds > 86'400)
      return answer(400, "text/plain", "advance must be 0 to 86400 seconds");
    const std::int64_t offset = clock.advance_seconds(seconds);
    return answer(200, "application/json", "{\"offset\":" + std::to_string(offset) + "}");
  }

  Response record() {
    std::string body = app.record_json();
    // Removes the closing brace of the app's record so that the subscriber count can be added as a
    // last member.
    body.pop_back();
    body += ",\"listeners\":" + std::to_string(events.count()) + "}";
    return answer(200, "application/json", body);
  }
};

HttpHost::HttpHost(const FileSource& files, app::Bridge& bridge, RecordingApp& app, EventHub& events, HostClock& clock)
    : impl_(std::make_unique<Impl>(files, bridge, app, events, clock)) {}

HttpHost::~HttpHost() { stop(); }

bool HttpHost::listen(std::uint16_t port, std::string& error, std::optional<std::string> media_origins) {
  beast::error_code ec;
  impl_->acceptor.emplace(impl_->io);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor->open(endpoint.protocol(), ec);
  // Each step runs only if the ones before it succeeded, so ec keeps the first failure for the
  // error text.
  if (!ec) impl_->acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor->bind(endpoint, ec);
  if (!ec) impl_->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  // Read back from the socket because port 0 lets the system choose one, and the host and origin
  // strings need the real number.
  port_ = impl_->acceptor->local_endpoint().port();
  impl_->host = "127.0.0.1:" + std::to_string(port_);
  impl_->origin = "http://" + impl_->host;
  auto script = app::config::page_bridge_script_for(impl_->origin + "/ipc/", impl_->origin + "/ipc/events");
  if (!script) {
    error = "the page script cannot carry the host's address";
    return false;
  }
  impl_->page_script = std::move(*script);
  // The shell's policy, with the hash of the script as the host injects it.
  const std::vector<std::string> hashes{app::config::script_policy_hash(impl_->page_script)};
  impl_->policy = media_origins ? app::config::content_security_policy(hashes, *media_origins)
                                : app::config::content_security_policy(hashes);
  return true;
}

void HttpHost::start() {
  impl_->acceptor_thread = std::thread([impl = impl_.get()] {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(impl->io);
      impl->acceptor->accept(socket, ec);
      {
        // Checked before ec, since stop() makes accept() fail on purpose and the loop must then
        // end, not retry.
        std::lock_guard lock(impl->mutex);
        if (impl->stopping) return;
      }
      if (ec) {
        // Without the pause, a lasting failure such as running out of descriptors would make this
        // loop spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      std::thread([impl, s = std::move(socket)]() mutable { impl->connection(std::move(s)); }).detach();
    }
  });
}

void HttpHost::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    // Makes a second call return at once, such as the destructor's after an explicit stop().
    if (impl_->stopping) return;
    impl_->stopping = true;
    // Shut down, not closed: blocked reads and writes return, while each descriptor still belongs
    // to its connection thread, which closes it.
    for (int fd : impl_->sockets) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->events.close_all();
  // Closing alone need not wake a thread blocked in accept() on Linux; the shutdown does, and the
  // join below depends on it.
  if (impl_->acceptor) {
    beast::error_code ignored;
    ::shutdown(impl_->acceptor->native_handle(), SHUT_RDWR);
    impl_->acceptor->close(ignored);
  }
  if (impl_->acceptor_thread.joinable()) impl_->acceptor_thread.join();
  std::unique_lock lock(impl_->mutex);
  // Releases the mutex while waiting, which connection threads need in order to sign off; it waits
  // 10 s at most.
  impl_->idle.wait_for(lock, std::chrono::seconds(10), [&] { return impl_->connections == 0; });
}

}  // namespace quorvelle::uihost
