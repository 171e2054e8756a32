/*
 * Finds the handler of a named command, turns the call's payload into typed arguments and answers
 * the caller with the outcome. Registration checks each handler against the command table and
 * keeps it with the readers of its record arguments. On a call, the payload and headers move into
 * a Call, which is filled with state and arguments before the handler sees it; synchronous
 * handlers run inside invoke, the others as tasks on the runtime's executor. Replies and errors go
 * through one Resolution per call. The route table is read without a lock, so routes have to be
 * added before calls arrive.
 */
#include "lib/bridge.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "quorvelle/base/texts.hpp"

namespace quorvelle::app {

// Orders names without regard to the case of ASCII letters: adding 32 turns 'A' (65) into 'a'
// (97), and other bytes are compared as they are, whatever the locale. Neither of "X-Conv" and
// "x-conv" is less than the other, so they are the same key.
bool HeaderLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lx = (x >= 'A' && x <= 'Z') ? static_cast<char>(x + 32) : x;
    auto ly = (y >= 'A' && y <= 'Z') ? static_cast<char>(y + 32) : y;
    return lx < ly;
  });
}

// Every declared argument has an entry, even an optional one that was not given. A key that is not
// found is thus a mistake in the handler and not in the call; the exception ends as the internal
// error in invoke.
const Call::Value& Call::find(std::string_view key) const {
  for (const auto& [k, v] : args_)
    if (k == key) return v;
  throw std::logic_error("argument not declared for this command");
}

// A value with any byte other than a tab or 0x20 to 0x7e counts as absent: one "é", the bytes c3
// a9 in UTF-8, is enough. The returned view points into the call and must not outlive it.
std::optional<std::string_view> Call::header(std::string_view name) const {
  auto it = headers_.find(name);
  if (it == headers_.end()) return std::nullopt;
  for (char c : it->second) {
    auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7e)) return std::nullopt;
  }
  return std::string_view(it->second);
}

namespace {

// Resolves a call exactly once; if the owner goes away without having resolved (a task destroyed
// unfinished), the call is answered with the internal error.
class Resolution {
 public:
  explicit Resolution(Resolver r) : resolver_(std::move(r)) {}
  // A copy would hold the resolver a second time and could answer twice.
  Resolution(const Resolution&) = delete;
  Resolution& operator=(const Resolution&) = delete;
  ~Resolution() {
    if (resolver_) send(Reply{Reply::Kind::error, internal_error().serialize(), {}});
  }

  // The resolver is taken out and cleared before it runs, so a second send, even one made from
  // inside the resolver, does nothing. The explicit nullptr matters because a moved-from function
  // object need not be empty, and the destructor tests it.
  void send(Reply reply) {
    if (!resolver_) return;
    auto r = std::move(resolver_);
    resolver_ = nullptr;
    r(std::move(reply));
  }

  void outcome(Outcome o) {
    std::visit(
        [&](auto& v) {
          using T = std::decay_t<decltype(v)>;
          // The last branch is meant for CommandError, but it takes whatever the first two do not:
          // another alternative in Outcome would need its own branch here.
          if constexpr (std::is_same_v<T, JsonReply>) {
            send(Reply{Reply::Kind::value, std::move(v.text), {}});
          } else if constexpr (std::is_same_v<T, BytesReply>) {
            send(Reply{Reply::Kind::bytes, {}, std::move(v.bytes)});
          } else {
            send(Reply{Reply::Kind::error, v.serialize(), {}});
          }
        },
        o);
  }

  // The text is written as a JSON string, like the other textual replies, and goes out under its
  // own kind, apart from the errors that commands return.
  void argument_error(const std::string& text) {
    json::Writer w;
    w.string(text);
    send(Reply{Reply::Kind::argument_error, w.take(), {}});
  }

  static CommandError internal_error() { return CommandError::with_code("internal", texts::internal_error); }

 private:
  Resolver resolver_;
};

// The argument error: "invalid args `key` for command `name`: " and the reader's own text.
std::string arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += reason;
  return s;
}

// The reader's text for a key the payload does not hold (or a payload without keys).
std::string missing_key(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s += command;
  s += " missing required key ";
  s += key;
  return s;
}

// The reader's text for a key asked of a raw-bytes payload.
std::string bytes_payload(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s += command;
  s += " expected a value for key ";
  s += key;
  s += " but the IPC call used a bytes payload";
  return s;
}

// Gives the number only if it fits I, without wrapping or rounding: 256 is refused for an 8-bit
// argument, and so is 3.0, which the JSON library holds as a floating-point number.
template <class I>
std::optional<I> integer_in_range(const json::Value& v) {
  // Has to be tested first: is_number_integer is also true for unsigned values, and one above the
  // signed 64-bit maximum would change when read as std::int64_t.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return std::nullopt;
    return static_cast<I>(u);
  }
  if (v.is_number_integer()) {
    auto s = v.get<std::int64_t>();
    if constexpr (std::is_signed_v<I>) {
      if (s < std::numeric_limits<I>::min() || s > std::numeric_limits<I>::max()) return std::nullopt;
    } else {
      // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
      if (s < 0 || static_cast<std::uint64_t>(s) > std::numeric_limits<I>::max()) return std::nullopt;
    }
    return static_cast<I>(s);
  }
  return std::nullopt;
}

// Reads one JSON argument of the given kind; the reason for a refusal otherwise.
[[nodiscard]] std::expected<Call::Value, std::string> read_arg(const ArgSpec& spec, RecordReader reader, const json::Value& v) {
  using R = std::expected<Call::Value, std::string>;
  // Null does not get here, as prepare deals with it first. The kind fixes the type stored in the
  // Value, for example std::uint32_t for u32, and the handler has to ask for that same type.
  switch (spec.kind) {
    case ArgKind::text:
      if (!v.is_string()) return std::unexpected("expected a string");
      return R(v.get<std::string>());
    case ArgKind::uuid: {
      // The type is tested first because get_ref throws on anything but a string, and invoke runs
      // prepare outside its try blocks.
      if (!v.is_string()) return std::unexpected("expected a UUID string");
      auto u = Uuid::parse(v.get_ref<const std::string&>());
      if (!u) return std::unexpected("not a valid UUID");
      return R(*u);
    }
    case ArgKind::boolean:
      if (!v.is_boolean()) return std::unexpected("expected a boolean");
      return R(v.get<bool>());
    case ArgKind::u32: {
      auto n = integer_in_range<std::uint32_t>(v);
      if (!n) return std::unexpected("expected an integer from 0 to 4294967295");
      return R(*n);
    }
    case ArgKind::i32: {
      auto n = integer_in_range<std::int32_t>(v);
      if (!n) return std::unexpected("expected an integer from -2147483648 to 2147483647");
      return R(*n);
    }
    case ArgKind::i64: {
      auto n = integer_in_range<std::int64_t>(v);
      if (!n) return std::unexpected("expected a 64-bit integer");
      return R(*n);
    }
    case ArgKind::text_list: {
      if (!v.is_array()) return std::unexpected("expected an array of strings");
      std::vector<std::string> out;
      out.reserve(v.size());
      // One bad element refuses the whole list; an empty array is accepted and gives an empty
      // list.
      for (const auto& e : v) {
        if (!e.is_string()) return std::unexpected("expected an array of strings");
        out.push_back(e.get<std::string>());
      }
      return R(std::move(out));
    }
    case ArgKind::uuid_list: {
      if (!v.is_array()) return std::unexpected("expected an array of UUID strings");
      std::vector<Uuid> out;
      out.reserve(v.size());
      for (const auto& e : v) {
        auto u = e.is_string() ? Uuid::parse(e.get_ref<const std::string&>()) : std::nullopt;
        if (!u) return std::unexpected("expected an array of UUID strings");
        out.push_back(*u);
      }
      return R(std::move(out));
    }
    case ArgKind::u8_list: {
      if (!v.is_array()) return std::unexpected("expected an array of integers from 0 to 255");
      Bytes out;
      out.reserve(v.size());
      for (const auto& e : v) {
        auto n = integer_in_range<std::uint8_t>(e);
        if (!n) return std::unexpected("expected an array of integers from 0 to 255");
        out.push_back(*n);
      }
      return R(std::move(out));
    }
    case ArgKind::text_map: {
      if (!v.is_object()) return std::unexpected("expected an object of strings");
      std::map<std::string, std::string> out;
      for (const auto& [k, e] : v.items()) {
        if (!e.is_string()) return std::unexpected("expected an object of strings");
        out.emplace(k, e.get<std::string>());
      }
      return R(std::move(out));
    }
    case ArgKind::record: {
      // `reader` is not tested for null here: Bridge::add accepts a record argument only together
      // with its reader.
      auto r = reader(v);
      if (!r) return std::unexpected(std::move(r.error()));
      return R(std::move(*r));
    }
  }
  return std::unexpected("unsupported argument kind");
}

std::string_view managed_name(Managed m) {
  switch (m) {
    case Managed::app: return "app";
    case Managed::core: return "core";
    case Managed::pending: return "pending";
    case Managed::server: return "server";
  }
  return "state";
}

}  // namespace

// One of the two handlers is set and the other left empty by the overloads of Bridge::route;
// invoke tells them apart by testing `sync`.
struct Bridge::Route {
  const CommandSpec* spec;
  SyncHandler sync;
  AsyncHandler async;
  std::vector<RecordReader> readers;  // one per argument, set for record arguments
};

Bridge::Bridge(boost::asio::any_io_executor runtime) : runtime_(std::move(runtime)) {}
// Defined here because Route is complete only in this file, and destroying the owned routes needs
// the complete type.
Bridge::~Bridge() = default;

// Routes are grouped by the length of their name, so comparing name.size() bytes compares the
// whole name. "group_leave" is checked only against other names of 11 characters, and a length
// beyond the last group has no route.
const Bridge::Route* Bridge::match(std::string_view name) const {
  if (name.size() >= by_length_.size()) return nullptr;
  for (const auto& r : by_length_[name.size()])
    if (std::memcmp(r->spec->name.data(), name.data(), name.size()) == 0) return r.get();
  return nullptr;
}

bool Bridge::is_routed(std::string_view name) const { return match(name) != nullptr; }

// Each check throws before the table is changed, so a refused route leaves nothing behind.
void Bridge::add(std::string_view name, Mode mode, SyncHandler sync, AsyncHandler async, Readers readers) {
  const CommandSpec* spec = find_command(name);
  if (!spec) throw std::logic_error("not a command of the table");
  if (spec->mode != mode) throw std::logic_error("handler mode differs from the table");
  if (is_routed(name)) throw std::logic_error("command routed twice");
  auto route = std::make_unique<Route>(Route{spec, std::move(sync), std::move(async), {}});
  for (const ArgSpec& a : spec->args) {
    RecordReader reader = nullptr;
    for (const auto& [key, r] : readers)
      if (key == a.key) reader = r;
    if ((a.kind == ArgKind::record) != (reader != nullptr))
      throw std::logic_error("record arguments need a reader, and only they");
    // Pushed for every argument, null when it is not a record, so that readers[i] belongs to
    // args[i]; prepare relies on this.
    route->readers.push_back(reader);
  }
  // The length is used as the index, so a name of 11 characters needs 12 groups. Growing the table
  // moves the owning pointers and not the routes, so addresses given out by match stay valid.
  if (by_length_.size() <= name.size()) by_length_.resize(name.size() + 1);
  by_length_[name.size()].push_back(std::move(route));
}

void Bridge::route(std::string_view name, SyncHandler handler, Readers readers) {
  add(name, Mode::sync, std::move(handler), {}, std::move(readers));
}

void Bridge::route(std::string_view name, AsyncHandler handler, Readers readers) {
  add(name, Mode::async, {}, std::move(handler), std::move(readers));
}

// Fills the call's managed state and arguments in signature order; the first failure's text.
std::optional<std::string> Bridge::prepare(const Route& route, Call& call) const {
  const CommandSpec& spec = *route.spec;
  call.spec_ = &spec;
  // State is loaded anew for each call, so what was set after the registration is seen. It comes
  // before the arguments: a call that lacks both is told about the state.
  for (Managed m : spec.state) {
    bool present = false;
    switch (m) {
      case Managed::app: present = (call.app_ = app_.load()) != nullptr; break;
      case Managed::core: present = (call.core_ = core_.load()) != nullptr; break;
      case Managed::pending: present = (call.pending_ = pending_.load()) != nullptr; break;
      case Managed::server: present = (call.server_ = server_.load()) != nullptr; break;
    }
    if (!present) return arg_error(spec.name, managed_name(m), "state not managed");
  }
  // JSON that is not an object leaves this null, and every key then counts as absent. A command
  // without declared arguments accepts any payload, since the loop below does not run.
  const json::Value* object = nullptr;
  bool raw = std::holds_alternative<Bytes>(call.payload_);
  if (!raw) {
    const auto& v = std::get<json::Value>(call.payload_);
    if (v.is_object()) object = &v;
  }
  call.args_.reserve(spec.args.size());
  for (std::size_t i = 0; i < spec.args.size(); ++i) {
    const ArgSpec& a = spec.args[i];
    // This refuses optional arguments too: a bytes payload suits only commands that declare no
    // arguments and read the body and headers themselves.
    if (raw) return arg_error(spec.name, a.key, bytes_payload(spec.name, a.key));
    const json::Value* v = nullptr;
    if (object) {
      auto it = object->find(a.key);
      if (it != object->end()) v = &*it;
    }
    if (!v || v->is_null()) {
      if (!a.optional) return arg_error(spec.name, a.key, v ? "null is not accepted" : missing_key(spec.name, a.key));
      // The empty entry is stored so that Call::find still finds the key and does not take it for
      // an undeclared one.
      call.args_.emplace_back(a.key, std::monostate{});
      continue;
    }
    auto value = read_arg(a, route.readers[i], *v);
    if (!value) return arg_error(spec.name, a.key, value.error());
    call.args_.emplace_back(a.key, std::move(*value));
  }
  return std::nullopt;
}

// False means that no route has this name, and the resolver has not been called. After true, the
// answer has been given or is left to the task.
bool Bridge::invoke(InvokeRequest request, Resolver resolver) {
  const Route* route = match(request.command);
  if (!route) return false;

  auto call = std::make_unique<Call>();
  call->payload_ = std::move(request.payload);
  call->headers_ = std::move(request.headers);

  if (route->sync) {
    Resolution resolution(std::move(resolver));
    if (auto error = prepare(*route, *call)) {
      resolution.argument_error(*error);
      return true;
    }
    // Only exceptions derived from std::exception are caught, and their text is not passed on: the
    // caller gets the general internal error.
    try {
      resolution.outcome(route->sync(*call));
    } catch (const std::exception&) {
      resolution.outcome(Resolution::internal_error());
    }
    return true;
  }

  // The lambda captures nothing and takes all it needs as parameters, which are kept in the
  // coroutine's frame. Captures would live in the lambda object, which is gone when invoke returns
  // while the task may still be waiting. `bridge` and `route` are plain pointers, so the Bridge
  // has to outlive its tasks.
  auto task = [](const Bridge* bridge, const Route* route, std::unique_ptr<Call> call,
                 std::shared_ptr<Resolution> resolution) -> boost::asio::awaitable<void> {
    if (auto error = bridge->prepare(*route, *call)) {
      resolution->argument_error(*error);
      co_return;
    }
    Outcome outcome = Resolution::internal_error();
    try {
      outcome = co_await route->async(*call);
    } catch (const std::exception&) {
      outcome = Resolution::internal_error();
    }
    resolution->outcome(std::move(outcome));
  };
  // The task's frame ends up with the only reference to the Resolution. If the executor drops the
  // task unfinished, destroying the frame runs the destructor, and the call still gets an answer.
  boost::asio::co_spawn(runtime_, task(this, route, std::move(call), std::make_shared<Resolution>(std::move(resolver))),
                        boost::asio::detached);
  return true;
}

}  // namespace quorvelle::app
