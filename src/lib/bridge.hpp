#pragma once
// The command bridge: the one entry point through which the web interface (and the tests) reach
// the core. A call is a command name, a payload (a JSON object of camelCase arguments, or the raw
// bytes of an upload), and request headers; it is answered exactly once with a JSON reply, raw
// bytes, a CommandError, or an argument error.
//
// The table of commands (names, modes, arguments) is data (command_table.cpp). A feature routes a
// name to its handler; the bridge reads and checks the arguments the table lists, in order, before
// the handler runs, so a handler only ever sees well-formed arguments. The first argument that
// cannot be read ends the call with the argument error, a JSON string:
// "invalid args `key` for command `name`: " followed by the reader's text ("command name missing
// required key key", "command name expected a value for key key but the IPC call used a bytes
// payload", or what is wrong with the value).
#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "lib/command_error.hpp"
#include "quorvelle/base/buffer.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::app {

class Core;
struct PendingUpdate;
struct ServerUrl;
class AppHandle;

// ---- the command table ----

enum class Mode : std::uint8_t { sync, async };

// Values the shell supplies rather than the web interface, in the order a signature lists them.
enum class Managed : std::uint8_t { app, core, pending, server };

enum class ArgKind : std::uint8_t {
  text,
  uuid,
  boolean,
  u32,
  i32,
  i64,
  text_list,
  uuid_list,
  u8_list,
  text_map,  // an object whose values are texts
  record,    // read by the record's own reader
};

// Reads a record argument: the value, or the reader's error text.
using RecordReader = std::expected<std::any, std::string> (*)(const json::Value&);

template <class T>
[[nodiscard]] std::expected<std::any, std::string> read_record_arg(const json::Value& v) {
  auto r = json::from_value<T>(v);
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::any(std::move(*r));
}

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  bool optional = false;
  std::string_view record_name = {};  // for records: the type the table names
};

enum class ReplyKind : std::uint8_t { json, bytes };

struct CommandSpec {
  std::string_view name;
  Mode mode;
  std::vector<Managed> state;
  std::vector<ArgSpec> args;
  std::string_view raw_header = {};  // the header of a raw-body command
  ReplyKind reply = ReplyKind::json;
  int owner = 0;

  bool has_raw_body() const { return !raw_header.empty(); }
};

// All 132 commands, in declaration order.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// ---- calls ----

// Header names compare case-insensitively.
struct HeaderLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
using Headers = std::map<std::string, std::string, HeaderLess>;

struct InvokeRequest {
  std::string command;
  std::variant<json::Value, Bytes> payload = json::Value::object();
  Headers headers;
};

// The buffer of a byte reply: written over in full at once (an opening straight into it), never
// zero-filled first, in pages of its own past 1 MiB. Plain bytes, never wiped: no secret goes in it.
using ReplyBytes = BufferBytes;

inline ReplyBytes reply_bytes(ByteView bytes) { return ReplyBytes(bytes.begin(), bytes.end()); }

struct Reply {
  enum class Kind : std::uint8_t { value, bytes, error, argument_error };
  Kind kind;
  std::string json;  // value: the reply; error: the CommandError object; argument_error: a JSON string
  ReplyBytes bytes;  // bytes: the raw reply

  bool ok() const { return kind == Kind::value || kind == Kind::bytes; }
};

// What a handler gives back.
struct JsonReply {
  std::string text;
};
struct BytesReply {
  ReplyBytes bytes;
};
using Outcome = std::variant<JsonReply, BytesReply, CommandError>;

template <class T>
Outcome reply_with(const T& value) {
  return JsonReply{json::to_text(value)};
}
inline Outcome reply_null() { return JsonReply{"null"}; }

template <class T>
inline constexpr bool is_optional_v = false;
template <class U>
inline constexpr bool is_optional_v<std::optional<U>> = true;

// The reply of a command body's result: the value's JSON (null for void or an empty optional),
// or the error.
template <class T>
Outcome outcome_of(CommandResult<T>&& result) {
  if (!result) return std::move(result.error());
  if constexpr (std::is_void_v<T>) {
    return reply_null();
  } else if constexpr (is_optional_v<T>) {
    return *result ? reply_with(**result) : reply_null();
  } else {
    return reply_with(*result);
  }
}

class Call {
 public:
  using Value = std::variant<std::monostate, std::string, Uuid, bool, std::uint32_t, std::int32_t, std::int64_t,
                             std::vector<std::string>, std::vector<Uuid>, Bytes, std::map<std::string, std::string>,
                             std::any>;

  std::string_view command() const { return spec_->name; }
  const CommandSpec& spec() const { return *spec_; }

  Core& core() const { return *core_; }
  PendingUpdate& pending() const { return *pending_; }
  ServerUrl& server() const { return *server_; }
  AppHandle& app() const { return *app_; }

  // Arguments the table declares, already read and checked.
  template <class T>
  const T& arg(std::string_view key) const {
    return std::get<T>(find(key));
  }
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    const Value& v = find(key);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return std::get<T>(v);
  }
  // A text argument that is a secret (a password, a phrase, a code), copied into a wiping buffer.
  SecretString secret(std::string_view key) const { return SecretString(arg<std::string>(key)); }
  template <class T>
  const T& record(std::string_view key) const {
    return std::any_cast<const T&>(std::get<std::any>(find(key)));
  }
  template <class T>
  std::optional<T> opt_record(std::string_view key) const {
    const Value& v = find(key);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return std::any_cast<const T&>(std::get<std::any>(v));
  }

  // The raw body of an upload; none when the call carried JSON.
  const Bytes* body() const { return std::get_if<Bytes>(&payload_); }
  // A header's value when present and made of tab and printable ASCII only; otherwise none.
  std::optional<std::string_view> header(std::string_view name) const;

 private:
  friend class Bridge;
  const Value& find(std::string_view key) const;

  const CommandSpec* spec_ = nullptr;
  Core* core_ = nullptr;
  PendingUpdate* pending_ = nullptr;
  ServerUrl* server_ = nullptr;
  AppHandle* app_ = nullptr;
  std::vector<std::pair<std::string_view, Value>> args_;
  std::variant<json::Value, Bytes> payload_;
  Headers headers_;
};

using SyncHandler = std::function<Outcome(Call&)>;
using AsyncHandler = std::function<boost::asio::awaitable<Outcome>(Call&)>;

// The handler of a command body that reads its arguments from the call and gives a task of a
// CommandResult. The body is a lambda without captures, so the coroutine keeps no reference to a
// lambda object that would end before it does.
template <class Body>
AsyncHandler command_body(Body) {
  static_assert(std::is_empty_v<Body>);
  return [](Call& c) -> boost::asio::awaitable<Outcome> {
    auto running = Body{}(c);
    co_return outcome_of(co_await std::move(running));
  };
}
// The same for a body that gives its outcome itself (a byte reply).
template <class Body>
AsyncHandler raw_command_body(Body) {
  static_assert(std::is_empty_v<Body>);
  return [](Call& c) -> boost::asio::awaitable<Outcome> {
    auto running = Body{}(c);
    co_return co_await std::move(running);
  };
}
using Resolver = std::function<void(Reply)>;

// Checks of the upload commands' headers and bodies, shared by their handlers.
inline constexpr std::size_t kMaxImageBytes = 8 * 1024 * 1024;

class Bridge {
 public:
  explicit Bridge(boost::asio::any_io_executor runtime);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Managed state, registered once when it exists (until then a command that needs it fails with
  // the state-not-managed argument error).
  void manage(Core& core) { core_.store(&core); }
  void manage(PendingUpdate& pending) { pending_.store(&pending); }
  void manage(ServerUrl& server) { server_.store(&server); }
  void manage(AppHandle& app) { app_.store(&app); }

  // Readers of a command's record arguments, by key.
  using Readers = std::vector<std::pair<std::string_view, RecordReader>>;

  // Attaches a handler to a name of the table, with a reader for each record argument. A name
  // outside the table, a mode that differs from the table's, or a record argument without a
  // reader is a programming error and throws std::logic_error.
  void route(std::string_view name, SyncHandler handler, Readers readers = {});
  void route(std::string_view name, AsyncHandler handler, Readers readers = {});
  bool is_routed(std::string_view name) const;

  // Handles one call. False when the name is not a routed command: the request is dropped and the
  // resolver is never called (the shell answers with its own not-found error). Otherwise the
  // resolver is called exactly once: synchronous commands before invoke returns, asynchronous ones
  // from the runtime; a handler that throws or whose task is destroyed unfinished still resolves.
  bool invoke(InvokeRequest request, Resolver resolver);

 private:
  struct Route;
  const Route* match(std::string_view name) const;
  void add(std::string_view name, Mode mode, SyncHandler sync, AsyncHandler async, Readers readers);
  std::optional<std::string> prepare(const Route& route, Call& call) const;

  boost::asio::any_io_executor runtime_;
  std::atomic<Core*> core_{nullptr};
  std::atomic<PendingUpdate*> pending_{nullptr};
  std::atomic<ServerUrl*> server_{nullptr};
  std::atomic<AppHandle*> app_{nullptr};
  // Routes grouped by name length, so matching is a length test and byte comparisons.
  std::vector<std::vector<std::unique_ptr<Route>>> by_length_;
};

}  // namespace quorvelle::app
