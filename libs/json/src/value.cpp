#include "quorvelle/json/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "quorvelle/base/secret.hpp"

namespace quorvelle::json {
namespace {

// Builds the value tree from parser events, refusing deep nesting, and repeated keys unless it
// notes them (`repeats`).
class StrictBuilder final : public nlohmann::json_sax<Value> {
 public:
  explicit StrictBuilder(Parsed* repeats = nullptr) : repeats_(repeats) {}

  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool v) override { return put(Value(v)); }
  // Non-negative integers arrive as unsigned, so a signed zero is the text -0: it is kept as the
  // floating point -0.0, which integer fields refuse as they refuse 0.0.
  bool number_integer(number_integer_t v) override { return put(v == 0 ? Value(-0.0) : Value(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Value(v)); }
  bool string(string_t& v) override { return put(Value(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Value::object()); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // One lookup per key: the slot is made here and filled by the value that follows.
  bool key(string_t& k) override {
    auto& members = stack_.back()->get_ref<Value::object_t&>();
    auto [it, fresh] = members.try_emplace(std::move(k));
    if (!fresh) {
      if (!repeats_) return fail("duplicate field `" + it->first + "`");
      repeats_->repeated.emplace(&members, it->first);
      repeats_->replaced.push_back(std::move(it->second));
    }
    if (repeats_) repeats_->keys_in_order.push_back(&it->first);
    slot_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) {
      // The library's text starts with "[json.exception.parse_error.101] parse error at line L, column C: ..."
      std::string what = ex.what();
      auto p = what.find("] ");
      error_ = p == std::string::npos ? what : what.substr(p + 2);
      (void)position;
    }
    return false;
  }

  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  Value* insert(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  bool put(Value v) {
    insert(std::move(v));
    return true;
  }

  bool open(Value container) {
    if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded");
    stack_.push_back(insert(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Parsed* repeats_;
  Value root_;
  std::vector<Value*> stack_;
  Value* slot_ = nullptr;
  std::string error_;
};

// The library's lexer takes a NUL byte for the end of the input, so a value followed by a NUL
// reads as if the text ended there. Every other place of a NUL is already an error of the parser
// (inside a string, or before the value is complete); this is the error for the one left.
Error trailing_nul(std::string_view text, std::size_t at) {
  auto line_start = text.rfind('\n', at);
  auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  auto column = line_start == std::string_view::npos ? at + 1 : at - line_start;
  return Error{"parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
               ": syntax error while parsing value - unexpected NUL byte; expected end of input"};
}

std::expected<Value, Error> build(std::string_view text, Parsed* repeats) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(Error{"expected value at line 1 column 1"});
  StrictBuilder builder(repeats);
  bool ok = false;
  try {
    ok = Value::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return std::unexpected(Error{e.what()});
  }
  if (!ok) return std::unexpected(Error{builder.error().empty() ? "invalid JSON" : builder.error()});
  if (auto nul = text.find('\0'); nul != std::string_view::npos) return std::unexpected(trailing_nul(text, nul));
  return builder.take();
}

thread_local const Parsed* current_repeats = nullptr;

}  // namespace

std::expected<Value, Error> parse(std::string_view text) { return build(text, nullptr); }

std::expected<Parsed, Error> parse_noting_repeats(std::string_view text) {
  Parsed parsed;
  auto value = build(text, &parsed);
  if (!value) return std::unexpected(std::move(value.error()));
  parsed.value = std::move(*value);
  return parsed;
}

RepeatScope::RepeatScope(const Parsed& parsed) : previous_(current_repeats) { current_repeats = &parsed; }
RepeatScope::~RepeatScope() { current_repeats = previous_; }

bool repeated_key(const Value& object, std::string_view key) {
  if (!current_repeats || current_repeats->repeated.empty() || !object.is_object()) return false;
  return current_repeats->repeated.contains({object.get_ptr<const Value::object_t*>(), std::string(key)});
}

bool given_later(const std::string& later, const std::string& earlier) {
  if (!current_repeats) return earlier < later;
  using Place = std::pair<const std::string*, std::size_t>;
  // By address (std::less orders any pointers), then by place in the text.
  auto before = [](const Place& x, const Place& y) {
    if (x.first != y.first) return std::less<const std::string*>()(x.first, y.first);
    return x.second < y.second;
  };
  auto& places = current_repeats->key_places;
  const auto& keys = current_repeats->keys_in_order;
  if (places.size() != keys.size()) {
    places.clear();
    places.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) places.emplace_back(keys[i], i);
    std::sort(places.begin(), places.end(), before);
  }
  // The place of the last time a key was given: the last entry of its address.
  auto last_place = [&](const std::string& key) -> std::optional<std::size_t> {
    auto it = std::upper_bound(places.begin(), places.end(), Place{&key, std::numeric_limits<std::size_t>::max()},
                               before);
    if (it == places.begin() || std::prev(it)->first != &key) return std::nullopt;
    return std::prev(it)->second;
  };
  auto a = last_place(later);
  auto b = last_place(earlier);
  if (!a || !b) return earlier < later;
  return *a > *b;
}

// ---- writer ----

void Writer::make_room(std::size_t n) {
  if (out_.capacity() - length_ < n) {
    const std::size_t capacity = std::max(out_.capacity() * 2, length_ + n);
    if (wipes_) {
      // The text may be a secret: the memory it leaves is wiped.
      std::string larger;
      larger.reserve(capacity);
      larger.append(out_.data(), length_);
      secure_wipe(out_.data(), out_.capacity());
      out_.swap(larger);
    } else {
      out_.resize(length_);
      out_.reserve(capacity);
    }
  }
  // The whole capacity as size, without writing to it: the text is written over it piece by piece.
  out_.resize_and_overwrite(out_.capacity(), [](char*, std::size_t size) { return size; });
}

void Writer::null() {
  char* p = before_value(end_with_room(5));
  std::memcpy(p, "null", 4);
  ended_at(p + 4);
}

void Writer::boolean(bool b) {
  char* p = before_value(end_with_room(6));
  if (b) {
    std::memcpy(p, "true", 4);
    ended_at(p + 4);
  } else {
    std::memcpy(p, "false", 5);
    ended_at(p + 5);
  }
}

void Writer::integer(std::int64_t v) {
  char* p = before_value(end_with_room(25));
  ended_at(std::to_chars(p, p + 24, v).ptr);
}

void Writer::unsigned_integer(std::uint64_t v) {
  char* p = before_value(end_with_room(25));
  ended_at(std::to_chars(p, p + 24, v).ptr);
}

void Writer::number(double v) {
  char* p = before_value(end_with_room(35));
  if (!std::isfinite(v)) {
    std::memcpy(p, "null", 4);
    ended_at(p + 4);
    return;
  }
  char* const start = p;
  p = std::to_chars(p, p + 32, v).ptr;
  if (std::string_view(start, static_cast<std::size_t>(p - start)).find_first_of(".e") == std::string_view::npos) {
    *p++ = '.';
    *p++ = '0';
  }
  ended_at(p);
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

// Whether a word of eight bytes holds one that JSON escapes: below 0x20, a quote or a backslash.
bool word_needs_escape(std::uint64_t x) {
  auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return (((x - kOnes * 0x20) & ~x & kHighs) | has_zero_byte(x ^ (kOnes * '"')) | has_zero_byte(x ^ (kOnes * '\\'))) != 0;
}

}  // namespace

bool Writer::needs_no_escape(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    if (word_needs_escape(x)) return false;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') return false;
  }
  return true;
}

// Runs that need no escaping are copied in one step; they are found eight bytes at a time (a
// byte below 0x20, a quote or a backslash in a word shows as a set high bit). Room is made for
// the string and its quotes, and for the five more bytes of each escape as it comes.
void Writer::escape(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  char* out = end_with_room(s.size() + 2);
  *out++ = '"';
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;
  while (p < end) {
    while (end - p >= 8) {
      std::uint64_t x;
      std::memcpy(&x, p, 8);
      if (word_needs_escape(x)) break;
      p += 8;
    }
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    std::memcpy(out, run, static_cast<std::size_t>(p - run));
    out += p - run;
    ++p;
    run = p;
    ended_at(out);
    out = end_with_room(6 + static_cast<std::size_t>(end - p) + 1);
    *out++ = '\\';
    switch (c) {
      case '"': *out++ = '"'; break;
      case '\\': *out++ = '\\'; break;
      case '\b': *out++ = 'b'; break;
      case '\f': *out++ = 'f'; break;
      case '\n': *out++ = 'n'; break;
      case '\r': *out++ = 'r'; break;
      case '\t': *out++ = 't'; break;
      default:
        std::memcpy(out, "u00", 3);
        out += 3;
        *out++ = hex[c >> 4];
        *out++ = hex[c & 15];
    }
  }
  std::memcpy(out, run, static_cast<std::size_t>(end - run));
  out += end - run;
  *out++ = '"';
  ended_at(out);
}

void Writer::string(std::string_view s) {
  ended_at(before_value(end_with_room(1)));
  escape(s);
}

void Writer::raw(std::string_view json_text) {
  char* p = before_value(end_with_room(1 + json_text.size()));
  std::memcpy(p, json_text.data(), json_text.size());
  ended_at(p + json_text.size());
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: null(); break;
    case Value::value_t::boolean: boolean(v.get<bool>()); break;
    case Value::value_t::number_integer: integer(v.get<std::int64_t>()); break;
    case Value::value_t::number_unsigned: unsigned_integer(v.get<std::uint64_t>()); break;
    case Value::value_t::number_float: number(v.get<double>()); break;
    case Value::value_t::string: string(v.get_ref<const std::string&>()); break;
    case Value::value_t::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      break;
    case Value::value_t::object:
      begin_object();
      for (const auto& [k, e] : v.items()) {
        key(k);
        value(e);
      }
      end_object();
      break;
    default: null(); break;
  }
}

void Writer::begin_object() {
  char* p = before_value(end_with_room(2));
  *p++ = '{';
  ended_at(p);
  nonempty_.push_back(0);
}

void Writer::key(std::string_view k) {
  char* p = end_with_room(1);
  if (nonempty_.back()) *p++ = ',';
  nonempty_.back() = 1;
  ended_at(p);
  escape(k);
  p = end_with_room(1);
  *p++ = ':';
  ended_at(p);
  after_key_ = true;
}

void Writer::end_object() {
  char* p = end_with_room(1);
  nonempty_.pop_back();
  *p++ = '}';
  ended_at(p);
}

void Writer::begin_array() {
  char* p = before_value(end_with_room(2));
  *p++ = '[';
  ended_at(p);
  nonempty_.push_back(0);
}

void Writer::end_array() {
  char* p = end_with_room(1);
  nonempty_.pop_back();
  *p++ = ']';
  ended_at(p);
}

// ---- error texts ----

namespace errors {

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float: {
      Writer w;
      w.number(v.get<double>());
      return "floating point `" + w.take() + "`";
    }
    // The content of a text is left out: it may be a secret that arrived in the wrong place.
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "value";
  }
}

void invalid_type(const Value& got, std::string_view expected) {
  throw ReadError("invalid type: " + describe(got) + ", expected " + std::string(expected));
}

void invalid_value(std::string_view unexpected, std::string_view expected) {
  throw ReadError("invalid value: " + std::string(unexpected) + ", expected " + std::string(expected));
}

void invalid_length(std::size_t length, std::string_view expected) {
  throw ReadError("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

void missing_field(std::string_view field) { throw ReadError("missing field `" + std::string(field) + "`"); }
void duplicate_field(std::string_view field) { throw ReadError("duplicate field `" + std::string(field) + "`"); }

void unknown_variant(std::string_view got, const std::vector<std::string_view>& expected) {
  std::string m = "unknown variant `" + std::string(got) + "`, expected ";
  if (expected.empty()) {
    m += "nothing";
  } else if (expected.size() == 1) {
    m += "`" + std::string(expected[0]) + "`";
  } else if (expected.size() == 2) {
    m += "`" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
  } else {
    m += "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i) m += ", ";
      m += "`" + std::string(expected[i]) + "`";
    }
  }
  throw ReadError(m);
}

void custom(std::string_view message) { throw ReadError(std::string(message)); }

}  // namespace errors
}  // namespace quorvelle::json
