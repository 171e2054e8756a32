// The notice socket (one connection over Beast on the runtime's io_context) and the task that
// keeps it open, with the command that starts that task.
#include "chat/realtime.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "lib/bridge.hpp"
#include "lib/core.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/api/url.hpp"
#include "quorvelle/crypto/tls.hpp"
#include <boost/url/parse.hpp>
#include "quorvelle/json/value.hpp"

namespace quorvelle::app::chat {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Makes each asynchronous operation return its error code as a value in a tuple, so the code below
// tests codes where it would otherwise have to catch exceptions.
constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);

// A header value the opening request can carry: tab and visible ASCII only.
bool usable_header_value(std::string_view value) {
  // Carriage return and line feed fail, so a value cannot begin another header line. Bytes above
  // 0x7E fail whether char is signed (negative, below 0x20) or unsigned.
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

core::ClientError connect_failed() { return core::ClientError::invalid_input(std::string(texts::realtime_connect_failed)); }

}  // namespace

// The fallbacks go from narrow to wide, so an odd frame causes a broader re-read and is not lost.
// A "community" frame whose "community_id" is the text "x" becomes `communities`; one with a good
// community but a bad "channel_id" stands for the whole community.
RealtimeEvent parse_realtime_event(std::string_view frame) {
  using Kind = RealtimeEvent::Kind;
  auto value = json::parse(frame);
  // The empty braces give the default kind, inbox; the same holds for the other early returns of
  // `{}`.
  if (!value || !value->is_object()) return {};
  auto type = value->find("type");
  if (type == value->end() || !type->is_string()) return {};
  const auto& name = type->get_ref<const std::string&>();
  if (name == "app") return {Kind::app_info, std::nullopt, std::nullopt};
  if (name == "communities") return {Kind::communities, std::nullopt, std::nullopt};
  if (name != "community") return {};
  // A missing member, one that is not a string and one that does not parse as a Uuid all come out
  // as empty.
  auto uuid_member = [&](const char* key) -> std::optional<Uuid> {
    auto it = value->find(key);
    if (it == value->end() || !it->is_string()) return std::nullopt;
    return Uuid::parse(it->get_ref<const std::string&>());
  };
  auto community = uuid_member("community_id");
  if (!community) return {Kind::communities, std::nullopt, std::nullopt};
  return {Kind::community, community, uuid_member("channel_id")};
}

EventMessage event_message(const RealtimeEvent& event) {
  using Kind = RealtimeEvent::Kind;
  // There is no default label, so a compiler can warn when a new kind is not handled. Inbox breaks
  // out to the final return, which also gives the function a result after the switch.
  switch (event.kind) {
    case Kind::communities:
      return {"communities", "null"};
    case Kind::app_info:
      return {"app-info", "null"};
    case Kind::community: {
      json::Value payload = json::Value::object();
      // An absent identifier is written as JSON null, so both keys are present in every
      // "community" payload.
      payload["community_id"] = event.community_id ? json::Value(event.community_id->to_string()) : json::Value();
      payload["channel_id"] = event.channel_id ? json::Value(event.channel_id->to_string()) : json::Value();
      return {"community", payload.dump()};
    }
    case Kind::inbox:
      break;
  }
  return {"inbox", "null"};
}

core::ClientResult<NoticeTarget> notice_target(const core::ApiClient& api) {
  auto joined = api.url_for("/v1/ws");
  if (!joined) return std::unexpected(std::move(joined.error()));
  auto parsed = boost::urls::parse_uri(*joined);
  if (!parsed) return std::unexpected(core::ClientError::protocol());
  boost::urls::url url(*parsed);
  NoticeTarget out;
  // Read before the scheme is replaced, since afterwards "https" is gone. The check after the
  // replacement makes sure that the new scheme really took hold.
  out.tls = url.scheme() == "https";
  auto scheme = url.set_scheme(out.tls ? "wss" : "ws");
  (void)scheme;
  if (url.scheme() != (out.tls ? "wss" : "ws")) return std::unexpected(core::ClientError::protocol());
  if (url.has_port()) {
    // port_number() gives 0 also for a port that is empty or does not fit 16 bits, so "h:99999" is
    // refused here as well as "h:0".
    if (url.port_number() == 0) return std::unexpected(core::ClientError::protocol());
    out.port = url.port_number();
  } else {
    out.port = out.tls ? 443 : 80;
    url.set_port_number(out.port);
  }
  // The address comes without IPv6 brackets, the form that the resolver and the TLS peer check are
  // given; host_header puts the brackets back.
  out.host = url.host_address();
  if (out.host.empty()) return std::unexpected(core::ClientError::protocol());
  out.target = std::string(url.encoded_resource());
  // The request line of the opening request needs a path, so an empty one becomes "/".
  if (out.target.empty()) out.target = "/";
  out.url = std::string(url.buffer());
  return out;
}

namespace {

// The read loop of an open socket: text frames become events; binary and control frames are
// passed over; a close, the end of the stream or any read error ends the connection.
template <class Stream>
core::Task<void> read_notices(AppHandle& app, websocket::stream<Stream>& ws) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, as_tuple);
    // All ends look alike to the caller: a close by the service, a lost connection and a message
    // over kMaxNoticeBytes each arrive as an error code.
    if (ec) co_return;
    if (ws.got_text()) {
      auto frame = beast::buffers_to_string(buffer.data());
      auto message = event_message(parse_realtime_event(frame));
      try {
        app.emit(message.name, std::move(message.payload));
      } catch (const std::exception&) {
        // A window that could not take the event misses it; the socket goes on.
      }
    }
    // async_read appends to the buffer, so it is emptied after each message, skipped binary ones
    // included; otherwise the next frame would be parsed together with the old one.
    buffer.consume(buffer.size());
  }
}

// Must run before the WebSocket handshake: the decorator adds its headers to the opening request,
// and the handshake already counts against these time-outs. The decorator shares the bearer
// through the pointer, so no further copy of the token is made for it.
template <class Stream>
void configure(websocket::stream<Stream>& ws, const std::shared_ptr<SecretString>& bearer, std::string user_agent) {
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  ws.read_message_max(kMaxNoticeBytes);
  ws.set_option(websocket::stream_base::decorator([bearer, user_agent](websocket::request_type& req) {
    req.set(http::field::authorization, bearer->view());
    req.set(http::field::user_agent, user_agent);
  }));
}

// "host:port" for the Host header, with the brackets of an IPv6 address.
std::string host_header(const NoticeTarget& where) {
  // The port is held apart from the host, so a colon can only mean an IPv6 address: "::1" with
  // port 443 becomes "[::1]:443".
  std::string host = where.host.find(':') != std::string::npos ? "[" + where.host + "]" : where.host;
  return host + ":" + std::to_string(where.port);
}

// TCP to the first reachable address of the host, within the connection time-out.
core::Task<bool> connect_tcp(beast::tcp_stream& stream, const core::ApiClient& api, const NoticeTarget& where) {
  tcp::resolver resolver(stream.get_executor());
  auto [rec, endpoints] = co_await resolver.async_resolve(where.host, std::to_string(where.port), as_tuple);
  if (rec) co_return false;
  // One deadline spans all the addresses tried, not one for each. It is set after name resolution,
  // which it therefore does not limit.
  stream.expires_after(api.options().connect_timeout);
  auto [cec, endpoint] = co_await stream.async_connect(endpoints, as_tuple);
  // The deadline would otherwise stay armed and cut off later reads; from the handshake on, the
  // WebSocket stream's own time-outs take over.
  stream.expires_never();
  co_return !cec;
}

// `app`, `api` and `where` are references, so the caller must keep them alive until this ends;
// run_notice_socket does so by awaiting it. Failures before the socket is open return an error,
// while any end after that is a success.
core::Task<core::ClientResult<void>> run_plain(AppHandle& app, const core::ApiClient& api, const NoticeTarget& where,
                                               std::shared_ptr<SecretString> bearer) {
  auto executor = co_await asio::this_coro::executor;
  // The coroutine owns the stream: a cancelled read ends here and the socket closes with it.
  websocket::stream<beast::tcp_stream> ws(executor);
  auto connected = connect_tcp(beast::get_lowest_layer(ws), api, where);
  if (!co_await std::move(connected)) co_return std::unexpected(connect_failed());
  configure(ws, bearer, api.options().user_agent);
  auto [hec] = co_await ws.async_handshake(host_header(where), where.target, as_tuple);
  if (hec) co_return std::unexpected(connect_failed());
  auto reading = read_notices(app, ws);
  co_await std::move(reading);
  co_return core::ClientResult<void>{};
}

// The same course as run_plain with a TLS handshake between the TCP connection and the WebSocket
// one. The layers have to be opened in that order, from the lowest up.
core::Task<core::ClientResult<void>> run_tls(AppHandle& app, const core::ApiClient& api, const NoticeTarget& where,
                                             std::shared_ptr<SecretString> bearer) {
  auto executor = co_await asio::this_coro::executor;
  // Declared before the stream so that it is destroyed after it.
  auto context = crypto::tls_client_context();
  if (!context) co_return std::unexpected(connect_failed());
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(executor, *context);
  // The expected host is put on the SSL handle before the TLS handshake begins; if that fails, no
  // connection is attempted.
  if (!crypto::tls_expect_peer(ws.next_layer().native_handle(), where.host))
    co_return std::unexpected(connect_failed());
  auto connected = connect_tcp(beast::get_lowest_layer(ws), api, where);
  if (!co_await std::move(connected)) co_return std::unexpected(connect_failed());
  // connect_tcp has switched its deadline off, so the TLS handshake gets a fresh one of the same
  // length. It too is switched off before the WebSocket time-outs take over.
  beast::get_lowest_layer(ws).expires_after(api.options().connect_timeout);
  auto [tec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, as_tuple);
  beast::get_lowest_layer(ws).expires_never();
  if (tec) co_return std::unexpected(connect_failed());
  configure(ws, bearer, api.options().user_agent);
  auto [hec] = co_await ws.async_handshake(host_header(where), where.target, as_tuple);
  if (hec) co_return std::unexpected(connect_failed());
  auto reading = read_notices(app, ws);
  co_await std::move(reading);
  co_return core::ClientResult<void>{};
}

}  // namespace

core::Task<core::ClientResult<void>> run_notice_socket(AppHandle& app, core::ApiClient& api) {
  auto tokens = co_await api.session_tokens();
  if (!tokens) co_return std::unexpected(core::ClientError::unauthorized());
  auto bearer = std::make_shared<SecretString>("Bearer " + std::string(tokens->access_token.view()));
  // The connection may stay open for hours; the token copies are dropped here and only the bearer
  // text is kept.
  tokens.reset();
  auto where = notice_target(api);
  if (!where) co_return std::unexpected(std::move(where.error()));
  // Checked before anything connects, so a token that cannot stand in a header ends as a protocol
  // error and not as a failed connection.
  if (!usable_header_value(bearer->view())) co_return std::unexpected(core::ClientError::protocol());
  if (where->tls) {
    auto run = run_tls(app, api, *where, std::move(bearer));
    co_return co_await std::move(run);
  }
  auto run = run_plain(app, api, *where, std::move(bearer));
  co_return co_await std::move(run);
}

namespace {

// Completes once nobody is signed in any more, or somebody other than `account` is; a refresh
// of the same account's session does not count. Woken by the session watch; reads the current
// session first.
core::Task<void> session_leaves(core::ApiClient& api, std::string account) {
  // Subscribed before the first read of the session: a change that falls between the two is then
  // still reported, where the other order could miss it and wait on.
  auto changes = api.subscribe_session_changes();
  for (;;) {
    auto tokens = co_await api.session_tokens();
    if (!tokens || tokens->account_id != account) co_return;
    tokens.reset();
    // A false result means that the watch brings no more changes; it counts as the session having
    // left, since nothing could wake this loop again.
    if (!co_await changes.changed()) co_return;
  }
}

}  // namespace

// Each round waits for the unlock, then for a session, and then holds one socket until something
// ends it. `app` and `core` are references and must outlive the task, which is what stop_realtime
// is for.
core::Task<void> realtime_task(AppHandle& app, Core& core) {
  using namespace asio::experimental::awaitable_operators;
  auto& timers = core.timers();
  std::chrono::seconds delay = kFirstReconnectDelay;
  for (;;) {
    co_await core.wait_unlocked();
    auto api = core.api();
    if (!api) co_return;
    core::ApiClient& client = api->get();
    auto tokens = co_await client.session_tokens();
    if (!tokens) {
      // Being signed out is not a failed connection, so the back-off delay stays as it was.
      co_await timers.sleep_for(kSignedOutPoll);
      continue;
    }
    std::string account = tokens->account_id;
    tokens.reset();
    // Taken before the socket starts, so the time spent connecting counts towards kLongConnection.
    const auto started = timers.now();
    auto locked = core.lock_gate().wait_locked();
    auto left = session_leaves(client, account);
    auto socket = run_notice_socket(app, client);
    // The first of the three to finish decides and the other two are cancelled, which closes the
    // socket if it lost. The index follows the order here: 0 locked, 1 session left, 2 socket. A
    // failed connection returns its error as a value, so it also counts as finishing.
    auto race = std::move(locked) || std::move(left) || std::move(socket);
    auto first = co_await std::move(race);
    // Locked, signed out or another account: the socket is closed; go round at once.
    if (first.index() != 2) continue;
    // The socket ended by itself, possibly because the token was no longer accepted, so the
    // session is refreshed before the next try. If the app has locked meanwhile this is skipped.
    // The result is ignored because the next round reads the session anew.
    if (auto admitted = core.unlocked_api()) {
      if (auto current = co_await client.session_tokens()) {
        SecretString used = std::move(current->access_token);
        current.reset();
        auto refresh = client.refresh_session(used.view());
        (void)co_await std::move(refresh);
      }
    }
    // Reset before the sleep, so a long connection is followed by a wait of 1 s. Without one the
    // waits run 1, 2, 4, 8, 16, 32 and then 60, as 64 is capped.
    if (timers.now() - started >= kLongConnection) delay = kFirstReconnectDelay;
    co_await timers.sleep_for(delay);
    delay = std::min(delay * 2, kLargestReconnectDelay);
  }
}

namespace {

// The started task's cancellation (emitted on its strand) and its end.
struct RealtimeRun {
  // A cancellation signal may not be used from several threads at once; task and emit both run on
  // this strand, which keeps them apart.
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal cancel;
  std::promise<void> ended;
  // Initialised from `ended`, so it has to be declared after it. Being shared, it can be waited on
  // more than once.
  std::shared_future<void> end = ended.get_future().share();
  explicit RealtimeRun(asio::any_io_executor ex) : strand(asio::make_strand(std::move(ex))) {}
};

}  // namespace

void start_realtime(AppHandle& app, Core& core) {
  // The exchange lets exactly one caller through, even when two arrive together. stop_realtime
  // does not clear the flag, so a later start does nothing.
  if (core.realtime_started.exchange(true)) return;
  auto run = std::make_shared<RealtimeRun>(core.runtime().executor());
  core.realtime_run.store(run);
  // The completion handler holds `run`, which keeps the strand, the signal and the promise alive
  // as long as the task. It sets the promise also when the task ends by an exception, which is
  // dropped, so a waiting stop_realtime is released either way.
  asio::co_spawn(run->strand, realtime_task(app, core),
                 asio::bind_cancellation_slot(run->cancel.slot(), [run](std::exception_ptr) { run->ended.set_value(); }));
}

void stop_realtime(Core& core) {
  auto run = std::static_pointer_cast<RealtimeRun>(core.realtime_run.load());
  if (!run) return;
  // Posted, not emitted here, because the caller is on another thread than the strand.
  asio::post(run->strand, [run] { run->cancel.emit(asio::cancellation_type::terminal); });
  // Blocks the calling thread. On a runtime thread this could hold up the very thread that the
  // strand needs to run the cancellation.
  run->end.wait();
}

void route_realtime_commands(Bridge& bridge) {
  // The reply goes out once the task is spawned; it does not tell whether a connection was made.
  bridge.route("start_realtime", AsyncHandler([](Call& c) -> core::Task<Outcome> {
                 start_realtime(c.app(), c.core());
                 co_return reply_null();
               }));
}

}  // namespace quorvelle::app::chat
