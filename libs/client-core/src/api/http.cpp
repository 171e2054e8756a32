#include "quorvelle/core/api/http.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvelle::core {

namespace asio = boost::asio;
using boost::system::error_code;

std::string_view method_name(HttpMethod m) {
  switch (m) {
    case HttpMethod::get: return "GET";
    case HttpMethod::post: return "POST";
    case HttpMethod::put: return "PUT";
    case HttpMethod::patch: return "PATCH";
    case HttpMethod::delete_: return "DELETE";
  }
  return "GET";
}

namespace {

using Result = std::expected<HttpResponse, HttpError>;

// The pieces in which large bodies move through curl: replies allowed past 16 MiB, request
// bodies past 512 KiB (curl's own sizes are 16 KiB and 64 KiB; its upload piece tops at 2 MiB).
constexpr std::uint64_t kLargeReplyCap = 16 * 1024 * 1024;
constexpr long kLargeReadPiece = 512 * 1024;
constexpr long kLargeSendPiece = 2 * 1024 * 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Header values are field-values of visible ASCII, blanks and tabs only.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c >= 0x7f) return false;
  return true;
}

// curl copies header lines into its own list; they may hold a token, so they are wiped before
// the list is freed.
void free_wiped(curl_slist* list) {
  for (auto* n = list; n; n = n->next) secure_wipe(n->data, std::strlen(n->data));
  curl_slist_free_all(list);
}

}  // namespace

struct Transfer {
  HttpClient::Impl* owner = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpRequest request;
  BufferBytes received;
  char error_text[CURL_ERROR_SIZE] = {};
  std::move_only_function<void(error_code, Result)> complete;
  asio::any_io_executor executor;
  bool active = false;  // added to the multi handle and not finished
  int sends = 0;        // times curl was about to send the request
  bool resend_refused = false;
  bool too_large = false;
  std::size_t sent = 0;       // of a streamed body
  bool send_paused = false;   // waiting for more of the streamed body
  bool sink_decided = false;  // whether the reply goes to the sink was settled by its first piece
  bool into_sink = false;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) free_wiped(headers);
  }
};

struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
  struct Socket {
    std::unique_ptr<asio::ip::tcp::socket> tcp;                 // opened for curl, ours to close
    std::unique_ptr<asio::posix::stream_descriptor> foreign;  // curl's own (resolver wake-ups)
    int wanted = CURL_POLL_NONE;
    bool reading = false, writing = false;
    std::uint64_t generation = 0;
  };

  asio::io_context& context;
  asio::strand<asio::io_context::executor_type> strand;
  HttpSettings settings;
  CURLM* multi = nullptr;
  asio::steady_timer timer;
  std::unordered_map<curl_socket_t, Socket> sockets;
  std::map<CURL*, std::shared_ptr<Transfer>> transfers;
  std::uint64_t next_generation = 1;
  std::atomic<bool> shut_down{false};
  std::atomic<bool> used{false};  // a request was ever sent

  Impl(asio::io_context& ctx, HttpSettings s)
      : context(ctx), strand(asio::make_strand(ctx)), settings(std::move(s)), timer(strand) {}

  ~Impl() { shutdown(); }

  // ---- curl callbacks (all run on the strand, inside curl calls) ----

  static curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    auto* impl = t->owner;
    // A new connection after the request went out once is curl's repetition of it (see
    // refuses_resend): refused here, before it costs a connection.
    if (t->sends > 0 && refuses_resend(*t)) {
      t->resend_refused = true;
      return CURL_SOCKET_BAD;
    }
    if (address->socktype != SOCK_STREAM || (address->family != AF_INET && address->family != AF_INET6))
      return CURL_SOCKET_BAD;
    auto sock = std::make_unique<asio::ip::tcp::socket>(impl->strand);
    error_code ec;
    sock->open(address->family == AF_INET ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), ec);
    if (ec) return CURL_SOCKET_BAD;
    curl_socket_t fd = sock->native_handle();
    auto& entry = impl->sockets[fd];
    entry = Socket{};
    entry.tcp = std::move(sock);
    entry.generation = impl->next_generation++;
    return fd;
  }

  static int close_socket(void* self, curl_socket_t fd) {
    auto* impl = static_cast<Impl*>(self);
    auto it = impl->sockets.find(fd);
    if (it == impl->sockets.end()) return ::close(fd);
    error_code ec;
    if (it->second.tcp) it->second.tcp->close(ec);
    impl->sockets.erase(it);
    return 0;
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto* impl = static_cast<Impl*>(self);
    auto it = impl->sockets.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it == impl->sockets.end()) return 0;
      Socket& s = it->second;
      s.wanted = CURL_POLL_NONE;
      error_code ec;
      if (s.tcp) {
        s.tcp->cancel(ec);
      } else {
        s.foreign->cancel(ec);
        s.foreign->release();
        impl->sockets.erase(it);
      }
      return 0;
    }
    if (it == impl->sockets.end()) {
      // A descriptor that curl opened itself: watched, never closed by us.
      Socket s;
      s.foreign = std::make_unique<asio::posix::stream_descriptor>(impl->strand);
      error_code ec;
      s.foreign->assign(fd, ec);
      if (ec) return -1;
      s.generation = impl->next_generation++;
      it = impl->sockets.emplace(fd, std::move(s)).first;
    }
    it->second.wanted = what;
    impl->arm(fd);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (timeout_ms < 0) {
      impl->timer.cancel();
      return 0;
    }
    impl->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    impl->timer.async_wait(asio::bind_executor(impl->strand, [weak = impl->weak_from_this()](error_code ec) {
      if (ec == asio::error::operation_aborted) return;
      if (auto me = weak.lock()) me->act(CURL_SOCKET_TIMEOUT, 0);
    }));
    return 0;
  }

  // Makes room for `more` bytes within the cap, for a body of unknown length. The buffer doubles
  // up to 1 MiB, then takes the whole cap at once: pages not written cost no memory, and a long
  // body never has an old copy beside a new one (nor leaves freed copies with the allocator).
  static void make_room(Transfer& t, std::size_t more, std::uint64_t cap) {
    constexpr std::uint64_t kDoublingLimit = 1024 * 1024;
    BufferBytes& b = t.received;
    const std::size_t needed = b.size() + more;
    if (needed <= b.capacity()) return;
    std::uint64_t next = std::max<std::uint64_t>({needed, 2 * std::uint64_t{b.capacity()}, 16 * 1024});
    if (next > kDoublingLimit) next = std::max<std::uint64_t>(needed, cap);
    b.reserve(static_cast<std::size_t>(next));
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    const std::size_t length = size * count;
    curl_off_t announced = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (t->request.reply_sink && !t->sink_decided) {
      t->sink_decided = true;
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      // curl has refused a length beyond the cap before any byte of the body.
      if (status >= 200 && status < 300 && announced >= 0) {
        if (!t->request.reply_sink->start(static_cast<std::size_t>(announced))) return 0;
        t->into_sink = true;
      }
    }
    if (t->into_sink) {
      // The transfer is the sink's only writer: what it has published is what it has written.
      StreamedBytes& sink = *t->request.reply_sink;
      const std::size_t sunk = sink.ready();
      if (length > sink.size() - sunk) {
        t->too_large = true;
        return 0;
      }
      std::memcpy(sink.writable().data() + sunk, bytes, length);
      sink.publish(sunk + length);
    } else {
      if (auto cap = t->request.max_body) {
        if (length > *cap - std::min<std::uint64_t>(*cap, t->received.size())) {
          t->too_large = true;
          return 0;  // less than given: curl ends the transfer with a write error
        }
        // A body announced within the cap gets its whole buffer at once (curl has refused one
        // announced beyond it before any byte of the body).
        if (t->received.empty() && announced > 0 && static_cast<std::uint64_t>(announced) <= *cap)
          t->received.reserve(static_cast<std::size_t>(announced));
        make_room(*t, length, *cap);
      }
      t->received.insert(t->received.end(), bytes, bytes + length);
    }
    if (t->request.on_progress && length > 0) {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      std::optional<std::uint64_t> total;
      if (announced >= 0) total = static_cast<std::uint64_t>(announced);
      // An exception must not unwind through curl: returning less than given ends the transfer.
      try {
        t->request.on_progress(static_cast<std::uint16_t>(status), length, total);
      } catch (...) {
        return 0;
      }
    }
    return length;
  }

  // The next piece of a streamed body: what has been published since the last piece, or a
  // pause until more is (the body's watcher resumes the transfer), or the end of the transfer
  // when the body ended short of its length.
  static size_t on_send(char* to, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const StreamedBytes& body = *t->request.streamed_body;
    // The end first: once it is seen, the published length is final.
    const bool ended = body.ended();
    const std::size_t ready = body.ready();
    if (t->sent < ready) {
      const std::size_t n = std::min(size * count, ready - t->sent);
      std::memcpy(to, body.bytes().data() + t->sent, n);
      t->sent += n;
      return n;
    }
    if (ended) return CURL_READFUNC_ABORT;
    t->send_paused = true;
    return CURL_READFUNC_PAUSE;
  }

  // On the strand, after the streamed body changed: a paused transfer goes on.
  void resume_sending(const std::shared_ptr<Transfer>& t) {
    if (!t->active || !t->send_paused) return;
    t->send_paused = false;
    curl_easy_pause(t->easy, CURLPAUSE_CONT);
    collect_finished();
  }

  // Whether the request may go out only once. curl sends a request again on a fresh connection
  // when a reused one closed without an answer; the server may have acted on the first copy, so
  // only an idempotent request is repeated (and one that follows redirections, the updater's
  // GETs, sends once per address).
  static bool refuses_resend(const Transfer& t) {
    return !t.request.follow_redirects && !is_idempotent(t.request.method);
  }

  // Called each time curl is about to send the request on a connection: a second time is the
  // repetition that refuses_resend rules out.
  static int before_send(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    if (++t->sends > 1 && refuses_resend(*t)) {
      t->resend_refused = true;
      return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
  }

  // ---- driving curl ----

  template <class Stream>
  void wait_on(Stream& stream, curl_socket_t fd, std::uint64_t generation, bool read) {
    auto type = read ? Stream::wait_read : Stream::wait_write;
    stream.async_wait(type, asio::bind_executor(strand, [weak = weak_from_this(), fd, generation, read](error_code ec) {
      if (auto me = weak.lock()) me->ready(fd, generation, read, ec);
    }));
  }

  void arm(curl_socket_t fd) {
    auto it = sockets.find(fd);
    if (it == sockets.end()) return;
    Socket& s = it->second;
    bool want_read = s.wanted & CURL_POLL_IN, want_write = s.wanted & CURL_POLL_OUT;
    if (want_read && !s.reading) {
      s.reading = true;
      if (s.tcp) wait_on(*s.tcp, fd, s.generation, true);
      else wait_on(*s.foreign, fd, s.generation, true);
    }
    if (want_write && !s.writing) {
      s.writing = true;
      if (s.tcp) wait_on(*s.tcp, fd, s.generation, false);
      else wait_on(*s.foreign, fd, s.generation, false);
    }
  }

  void ready(curl_socket_t fd, std::uint64_t generation, bool read, error_code ec) {
    auto it = sockets.find(fd);
    if (it == sockets.end() || it->second.generation != generation) return;
    Socket& s = it->second;
    (read ? s.reading : s.writing) = false;
    if (ec == asio::error::operation_aborted) {
      arm(fd);  // cancelled by a change of interest; wait again for what is still wanted
      return;
    }
    int wanted_bit = read ? CURL_POLL_IN : CURL_POLL_OUT;
    if (!(s.wanted & wanted_bit)) return;
    int mask = ec ? CURL_CSELECT_ERR : (read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
    act(fd, mask);
    auto again = sockets.find(fd);
    if (again != sockets.end() && again->second.generation == generation) arm(fd);
  }

  void act(curl_socket_t fd, int mask) {
    int running = 0;
    curl_multi_socket_action(multi, fd, mask, &running);
    collect_finished();
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = transfers.find(msg->easy_handle);
      if (it == transfers.end()) continue;
      auto t = it->second;
      CURLcode code = msg->data.result;
      finish(t, {}, outcome(*t, code));
    }
  }

  static Result outcome(Transfer& t, CURLcode code) {
    if (t.too_large || code == CURLE_FILESIZE_EXCEEDED)
      return std::unexpected(HttpError{HttpError::Kind::too_large, "reply body over the request's cap"});
    if (t.resend_refused)
      return std::unexpected(
          HttpError{HttpError::Kind::transfer, "the connection closed before an answer; the request is not sent again"});
    if (code != CURLE_OK) {
      HttpError::Kind kind = HttpError::Kind::transfer;
      if (code == CURLE_OPERATION_TIMEDOUT) kind = HttpError::Kind::timeout;
      else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
               code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_SSL_CONNECT_ERROR ||
               code == CURLE_PEER_FAILED_VERIFICATION)
        kind = HttpError::Kind::connect;
      else if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT)
        kind = HttpError::Kind::build;
      std::string detail = curl_easy_strerror(code);
      if (t.error_text[0]) detail += std::string(": ") + t.error_text;
      return std::unexpected(HttpError{kind, std::move(detail)});
    }
    long status = 0, version = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(t.easy, CURLINFO_HTTP_VERSION, &version);
    HttpResponse r;
    r.status = static_cast<std::uint16_t>(status);
    r.body = std::move(t.received);
    r.http_version = version == CURL_HTTP_VERSION_2_0 ? 20 : version == CURL_HTTP_VERSION_1_0 ? 10 : 11;
    return r;
  }

  void finish(const std::shared_ptr<Transfer>& t, error_code ec, Result result) {
    if (!t->active) return;
    t->active = false;
    curl_multi_remove_handle(multi, t->easy);
    transfers.erase(t->easy);
    if (t->request.body) t->request.body->wipe();
    // The caller may take its shared body back as soon as it has the answer.
    t->request.shared_body.reset();
    if (t->request.streamed_body) {
      t->request.streamed_body->watch(nullptr);
      t->request.streamed_body.reset();
    }
    t->request.reply_sink.reset();
    t->request.on_progress = nullptr;  // what it captured may go once the transfer has ended
    asio::post(t->executor, [t, ec, result = std::move(result)]() mutable {
      auto complete = std::move(t->complete);
      complete(ec, std::move(result));
    });
  }

  void start(const std::shared_ptr<Transfer>& t) {
    if (shut_down) return;  // the handler goes with the transfer
    transfers[t->easy] = t;
    t->active = true;
    if (auto& body = t->request.streamed_body) {
      // Each change of the body brings the transfer back to the strand; a paused one resumes.
      body->watch([weak = weak_from_this(), weak_t = std::weak_ptr<Transfer>(t)] {
        auto me = weak.lock();
        if (!me) return;
        asio::post(me->strand, [me, weak_t] {
          if (auto tr = weak_t.lock()) me->resume_sending(tr);
        });
      });
    }
    if (curl_multi_add_handle(multi, t->easy) != CURLM_OK)
      finish(t, {}, std::unexpected(HttpError{HttpError::Kind::build, "curl_multi_add_handle"}));
  }

  void cancel(const std::shared_ptr<Transfer>& t) {
    finish(t, asio::error::operation_aborted, std::unexpected(HttpError{HttpError::Kind::transfer, "cancelled"}));
  }

  // Removes every transfer (their coroutines are destroyed with them, never resumed) and closes
  // every connection. Runs once.
  void shutdown() {
    if (shut_down.exchange(true)) return;
    for (auto& [easy, t] : transfers) {
      curl_multi_remove_handle(multi, easy);
      t->active = false;
    }
    transfers.clear();
    if (multi) curl_multi_cleanup(multi);
    multi = nullptr;
    error_code ec;
    timer.cancel();
    for (auto& [fd, s] : sockets) {
      if (s.tcp) s.tcp->close(ec);
      else s.foreign->release();
    }
    sockets.clear();
  }

  std::expected<std::shared_ptr<Transfer>, HttpError> prepare(HttpRequest request) {
    auto t = std::make_shared<Transfer>();
    t->owner = this;
    t->request = std::move(request);
    HttpRequest& r = t->request;
    auto fail = [](std::string what) { return std::unexpected(HttpError{HttpError::Kind::build, std::move(what)}); };
    if (!r.authorization.empty() && !valid_header_value(r.authorization.view()))
      return fail("authorization is not a valid header value");
    if (!valid_header_value(r.content_type)) return fail("content type is not a valid header value");
    t->easy = curl_easy_init();
    if (!t->easy) return fail("curl_easy_init");
    CURL* e = t->easy;
    const char* protocols = settings.https_only ? "https" : "http,https";
    auto total = r.total_timeout.value_or(settings.total_timeout);
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_text);
    curl_easy_setopt(e, CURLOPT_USERAGENT, settings.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    if (r.max_body) {
      // An announced length beyond the cap fails before the body is read.
      constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max());
      curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min(*r.max_body, kLargest)));
    }
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Impl::before_send);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // The path goes out exactly as the caller built it: no dot segment is folded away.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Impl::close_socket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    // A reply that may run to many megabytes (a blob) is taken in larger pieces than curl's
    // 16 KiB, with fewer reads and calls into on_body.
    if (!r.max_body || *r.max_body > kLargeReplyCap) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kLargeReadPiece);

    if (int{r.body.has_value()} + int{r.shared_body != nullptr} + int{r.streamed_body != nullptr} > 1)
      return fail("a request has one body");
    if (r.streamed_body && (!r.streamed_body->started() || r.method == HttpMethod::get))
      return fail("a streamed body has a length and a method that sends it");
    if (r.reply_sink && r.reply_sink->started()) return fail("the reply's sink is started already");
    ByteView body;
    if (r.body) body = r.body->view();
    else if (r.shared_body) body = ByteView(*r.shared_body);
    const bool sends_body = r.body || r.shared_body || r.streamed_body;
    switch (r.method) {
      case HttpMethod::get: curl_easy_setopt(e, CURLOPT_HTTPGET, 1L); break;
      case HttpMethod::post: curl_easy_setopt(e, CURLOPT_POST, 1L); break;
      default: curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_name(r.method).data()); break;
    }
    // POST, PUT and PATCH always state their length, 0 when there is no body.
    bool length_line = sends_body || r.method == HttpMethod::post || r.method == HttpMethod::put ||
                       r.method == HttpMethod::patch;
    static const char empty[] = "";
    if (r.streamed_body) {
      // Its whole length up front, its bytes through on_send as they are published.
      const std::size_t length = r.streamed_body->size();
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      if (r.method != HttpMethod::post) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_name(r.method).data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &Impl::on_send);
      curl_easy_setopt(e, CURLOPT_READDATA, t.get());
      if (length > static_cast<std::size_t>(kLargeReadPiece)) curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kLargeSendPiece);
    } else if (length_line) {
      // curl reads the body in place (POSTFIELDS is not copied); it stays alive with the request.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.empty() ? empty : reinterpret_cast<const char*>(body.data()));
      // A large body goes out in larger pieces than curl's 64 KiB.
      if (body.size() > static_cast<std::size_t>(kLargeReadPiece)) curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kLargeSendPiece);
    }
    auto add = [&](std::string_view line) {
      std::string l(line);
      auto* next = curl_slist_append(t->headers, l.c_str());
      secure_wipe(l.data(), l.size());
      if (next) t->headers = next;
      return next != nullptr;
    };
    bool ok = add("Expect:");
    if (sends_body && !r.content_type.empty()) ok = ok && add("Content-Type: " + r.content_type);
    else if (length_line) ok = ok && add("Content-Type:");  // curl would name a form type otherwise
    if (!r.authorization.empty()) {
      SecretString line("Authorization: ");
      line.append(r.authorization.view());
      ok = ok && add(line.view());
    }
    if (!ok) return fail("curl_slist_append");
    r.authorization.wipe();
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    return t;
  }
};

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<HttpClient>, std::string> HttpClient::create(asio::io_context& context,
                                                                             HttpSettings settings) {
  global_init();
  auto impl = std::make_shared<Impl>(context, std::move(settings));
  impl->multi = curl_multi_init();
  if (!impl->multi) return std::unexpected(std::string("curl_multi_init failed"));
  curl_multi_setopt(impl->multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
  curl_multi_setopt(impl->multi, CURLMOPT_SOCKETDATA, impl.get());
  curl_multi_setopt(impl->multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
  curl_multi_setopt(impl->multi, CURLMOPT_TIMERDATA, impl.get());
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpClient::~HttpClient() {
  // The multi handle is only ever touched on the strand: shut down there while the runtime
  // runs, or here once it has stopped.
  auto impl = impl_;
  if (!impl->used || impl->context.stopped() || impl->strand.running_in_this_thread()) {
    impl->shutdown();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  asio::post(impl->strand, [impl, &done] {
    impl->shutdown();
    done.set_value();
  });
  // A context that nobody runs (stopped or not) never gets to the posted shutdown.
  for (int waited = 0; finished.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++waited) {
    if (impl->context.stopped() || waited >= 100) {
      // The posted shutdown may never run; `shutdown` runs once, whoever gets there first. A
      // strand handler still finishing on a pool thread ends before `stop` returns to its caller.
      impl->shutdown();
      break;
    }
  }
}

const HttpSettings& HttpClient::settings() const { return impl_->settings; }

Task<std::expected<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) {
  auto prepared = impl_->prepare(std::move(request));
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  auto t = std::move(*prepared);
  auto impl = impl_;
  impl->used = true;
  // Named, not a temporary inside the co_await expression: g++ 12 mishandles closures with
  // captures that live in an awaited full-expression.
  auto initiate = [impl, t](auto handler) {
        t->executor = asio::any_io_executor(asio::get_associated_executor(handler));
        auto slot = asio::get_associated_cancellation_slot(handler);
        t->complete = [h = std::move(handler)](error_code ec, Result r) mutable { std::move(h)(ec, std::move(r)); };
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Impl>(impl), weak_t = std::weak_ptr<Transfer>(t)](asio::cancellation_type) {
            auto me = weak.lock();
            if (!me) return;
            asio::post(me->strand, [me, weak_t] {
              if (auto tr = weak_t.lock()) me->cancel(tr);
            });
          });
        }
        asio::post(impl->strand, [impl, t] { impl->start(t); });
      };
  auto result = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(error_code, Result)>(
      std::move(initiate), asio::use_awaitable);
  co_return result;
}

}  // namespace quorvelle::core
