#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

#include "quorvelle/base/secret.hpp"
#include "quorvelle/json/value.hpp"

namespace quorvelle::json {

namespace od = simdjson::ondemand;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Whether the text is an integer as JSON writes it: an optional minus, then 0 or digits without
// a leading zero. Anything else (fraction, exponent) reads as a floating point number.
bool integer_form(std::string_view t) {
  std::size_t i = t.starts_with('-') ? 1 : 0;
  if (i == t.size()) return false;
  if (t[i] == '0') return i + 1 == t.size();
  for (; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

template <class T>
T value_of(simdjson::simdjson_result<T>&& r) {
  T out{};
  if (std::move(r).get(out) != simdjson::SUCCESS) throw Reader::Refused{};
  return out;
}

// The reader's own copy of a text has exactly simdjson's padding, which a padded text must give too.
static_assert(kReadPadding == simdjson::SIMDJSON_PADDING);

// The parser of small texts is kept per thread. Large texts (the message store) share one parser
// for the process, taken for a read and given back after it: its indexes, tens of megabytes, are
// faulted in once instead of at every read, and no pool thread keeps one of its own.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;

struct LargeParser {
  std::mutex mutex;
  std::unique_ptr<od::parser> kept;
};

LargeParser& large_parser() {
  static LargeParser slot;
  return slot;
}

std::unique_ptr<od::parser> take_large_parser() {
  auto& slot = large_parser();
  std::lock_guard lock(slot.mutex);
  std::unique_ptr<od::parser> parser = std::move(slot.kept);
  return parser ? std::move(parser) : std::make_unique<od::parser>();
}

void give_back_large_parser(std::unique_ptr<od::parser> parser) {
  auto& slot = large_parser();
  std::lock_guard lock(slot.mutex);
  if (!slot.kept) slot.kept = std::move(parser);
}

// The shared parser while a reader holds it, given back when the reader ends (a failed one too).
struct LargeParserLease {
  std::unique_ptr<od::parser> parser;
  LargeParserLease() = default;
  LargeParserLease(const LargeParserLease&) = delete;
  LargeParserLease& operator=(const LargeParserLease&) = delete;
  ~LargeParserLease() {
    if (parser) give_back_large_parser(std::move(parser));
  }
};

}  // namespace

struct Reader::Impl {
  struct Frame {
    bool object = false;
    bool started = false;
    od::array array;
    od::array_iterator array_it;
    od::object members;
    od::object_iterator object_it;
  };

  // First, so that it goes back only once the document that points into it is gone.
  LargeParserLease large;
  od::parser* parser = nullptr;
  simdjson::padded_string own_text;
  od::document doc;
  od::value current;
  std::vector<Frame> frames;
  // Where the unescaped strings were written (one after the other in the parser's buffer).
  const char* strings_begin = nullptr;
  const char* strings_end = nullptr;
  bool uses_kept_parser = false;
  const char* text_end = nullptr;
  // Containers around this reader's text in a larger one; maps of records fan out through it.
  std::size_t base_depth = 0;
  const Parallel* parallel = nullptr;

  std::string_view noted(std::string_view s) {
    if (!strings_begin || s.data() < strings_begin) strings_begin = s.data();
    if (s.data() + s.size() > strings_end) strings_end = s.data() + s.size();
    return s;
  }

  // The text and every string taken from it may be a secret (the message store is one).
  ~Impl() {
    if (own_text.data()) secure_wipe(own_text.data(), own_text.size());
    if (strings_begin) secure_wipe(const_cast<char*>(strings_begin), static_cast<std::size_t>(strings_end - strings_begin));
    if (uses_kept_parser) kept_parser_in_use() = false;
  }

  // A key without escapes as it stands in the text, up to its closing quote; one with escapes
  // unescaped.
  std::string_view key_of(od::field& field) {
    const char* start = field.key().raw();
    const char* quote = static_cast<const char*>(std::memchr(start, '"', static_cast<std::size_t>(text_end - start)));
    if (quote && !std::memchr(start, '\\', static_cast<std::size_t>(quote - start)))
      return std::string_view(start, static_cast<std::size_t>(quote - start));
    return noted(value_of(field.unescaped_key()));
  }

  // Indexes `text`, which has `kReadPadding` readable bytes after it.
  void start(std::string_view text) {
    thread_local od::parser kept_parser;
    if (text.size() <= kKeptCapacity && !kept_parser_in_use()) {
      parser = &kept_parser;
      uses_kept_parser = kept_parser_in_use() = true;
    } else {
      large.parser = take_large_parser();
      parser = large.parser.get();
    }
    doc = value_of(parser->iterate(simdjson::padded_string_view(text.data(), text.size(), text.size() + kReadPadding)));
    text_end = text.data() + text.size();
    current = value_of(doc.get_value());
    // Never more: `open` refuses deeper nesting, so references to frames stay valid.
    frames.reserve(kMaxDepth);
  }

  static bool& kept_parser_in_use() {
    thread_local bool in_use = false;
    return in_use;
  }

  void open(Frame& f) {
    if (base_depth + frames.size() >= kMaxDepth) throw Refused{};
    frames.push_back(std::move(f));
  }

  // The next element or field of the innermost container, or false (and the frame closed).
  template <class Iter, class Container>
  bool advance(Frame& f, Container& c, Iter& it, bool close = true) {
    if (!f.started) {
      it = value_of(c.begin());
      f.started = true;
    } else {
      ++it;
    }
    Iter end = value_of(c.end());
    if (!(it != end)) {
      if (close) frames.pop_back();
      return false;
    }
    return true;
  }

  void build(Value& out, Parsed& parsed) {
    switch (value_of(current.type())) {
      case od::json_type::null:
        if (!value_of(current.is_null())) throw Refused{};
        out = nullptr;
        return;
      case od::json_type::boolean: out = value_of(current.get_bool()); return;
      case od::json_type::string: out = std::string(noted(value_of(current.get_string()))); return;
      case od::json_type::number: {
        // The strict reader's types: non-negative integers unsigned, negative ones signed,
        // -0 and integers out of range as floating point, the rest floating point.
        std::string_view t = trimmed(current.raw_json_token());
        double d = value_of(current.get_double());
        if (!std::isfinite(d)) throw Refused{};
        if (integer_form(t) && t != "-0") {
          if (t.starts_with('-')) {
            std::int64_t s = 0;
            if (std::from_chars(t.data(), t.data() + t.size(), s).ec == std::errc()) {
              out = s;
              return;
            }
          } else {
            std::uint64_t u = 0;
            if (std::from_chars(t.data(), t.data() + t.size(), u).ec == std::errc()) {
              out = u;
              return;
            }
          }
        }
        out = d;
        return;
      }
      case od::json_type::array: {
        Frame f;
        f.array = value_of(current.get_array());
        open(f);
        out = Value::array();
        Frame& top = frames.back();
        while (advance(top, top.array, top.array_it)) {
          current = value_of(*top.array_it);
          out.push_back(Value());
          build(out.back(), parsed);
        }
        return;
      }
      case od::json_type::object: {
        Frame f;
        f.object = true;
        f.members = value_of(current.get_object());
        open(f);
        out = Value::object();
        auto& members = out.get_ref<Value::object_t&>();
        Frame& top = frames.back();
        while (advance(top, top.members, top.object_it)) {
          od::field field = value_of(*top.object_it);
          std::string_view key = key_of(field);
          auto [it, fresh] = members.try_emplace(std::string(key));
          if (!fresh) {
            parsed.repeated.emplace(&members, it->first);
            parsed.replaced.push_back(std::move(it->second));
          }
          parsed.keys_in_order.push_back(&it->first);
          current = field.value();
          build(it->second, parsed);
        }
        return;
      }
    }
    throw Refused{};
  }
};

bool Reader::takes(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  if (i == text.size() || (text[i] != '{' && text[i] != '[')) return false;
  return std::memchr(text.data(), 0, text.size()) == nullptr;
}

Reader::Reader(std::string_view text) : impl_(std::make_unique<Impl>()) {
  impl_->own_text = simdjson::padded_string(text);
  impl_->start(std::string_view(impl_->own_text.data(), impl_->own_text.size()));
}

Reader::Reader(std::string_view text, Padded, const Parallel* parallel, std::size_t depth)
    : impl_(std::make_unique<Impl>()) {
  if (depth >= kMaxDepth) throw Refused{};
  impl_->base_depth = depth;
  impl_->parallel = parallel;
  impl_->start(text);
}

Reader::~Reader() = default;

Reader::Kind Reader::kind() {
  switch (value_of(impl_->current.type())) {
    case od::json_type::null: return Kind::null;
    case od::json_type::boolean: return Kind::boolean;
    case od::json_type::number: return Kind::number;
    case od::json_type::string: return Kind::string;
    case od::json_type::array: return Kind::array;
    case od::json_type::object: return Kind::object;
  }
  throw Refused{};
}

bool Reader::null() {
  if (value_of(impl_->current.type()) != od::json_type::null) return false;
  if (!value_of(impl_->current.is_null())) throw Refused{};
  return true;
}

bool Reader::boolean() { return value_of(impl_->current.get_bool()); }

// A string without escapes is handed out as it stands in the text (the indexer has already
// checked its UTF-8 and control characters); only one with escapes is unescaped into the parser.
std::string_view Reader::string() {
  auto& d = *impl_;
  if (value_of(d.current.type()) != od::json_type::string) throw Refused{};
  std::string_view token = trimmed(d.current.raw_json_token());
  if (token.size() >= 2 && token.back() == '"' && token.find('\\') == std::string_view::npos) {
    (void)value_of(d.current.get_raw_json_string());
    return token.substr(1, token.size() - 2);
  }
  return d.noted(value_of(d.current.get_string()));
}

std::string_view Reader::number_text() {
  if (value_of(impl_->current.type()) != od::json_type::number) throw Refused{};
  return trimmed(impl_->current.raw_json_token());
}

std::int64_t Reader::int64() { return value_of(impl_->current.get_int64()); }
std::uint64_t Reader::uint64() { return value_of(impl_->current.get_uint64()); }

double Reader::floating() {
  double d = value_of(impl_->current.get_double());
  if (!std::isfinite(d)) throw Refused{};
  return d;
}

void Reader::begin_array() {
  Impl::Frame f;
  f.array = value_of(impl_->current.get_array());
  impl_->open(f);
}

bool Reader::next_element() {
  auto& d = *impl_;
  auto& top = d.frames.back();
  if (top.object) throw Refused{};
  if (!d.advance(top, top.array, top.array_it)) return false;
  d.current = value_of(*top.array_it);
  return true;
}

void Reader::begin_object() {
  Impl::Frame f;
  f.object = true;
  f.members = value_of(impl_->current.get_object());
  impl_->open(f);
}

bool Reader::next_key(std::string_view& key) {
  auto& d = *impl_;
  auto& top = d.frames.back();
  if (!top.object) throw Refused{};
  if (!d.advance(top, top.members, top.object_it)) return false;
  od::field field = value_of(*top.object_it);
  key = d.key_of(field);
  d.current = field.value();
  return true;
}

bool Reader::next_key_is(std::string_view plain, bool& equal) {
  auto& d = *impl_;
  auto& top = d.frames.back();
  if (!top.object) throw Refused{};
  // At the end the object stays open, to be rewound.
  if (!d.advance(top, top.members, top.object_it, false)) return false;
  od::field field = value_of(*top.object_it);
  equal = field.key().is_equal(plain);
  d.current = field.value();
  return true;
}

void Reader::rewind_object() {
  auto& top = impl_->frames.back();
  if (!top.object) throw Refused{};
  (void)value_of(top.members.reset());
  top.started = false;
}

void Reader::skip() {
  Parsed scratch;
  Value ignored;
  impl_->build(ignored, scratch);
}

Parsed Reader::tree() {
  Parsed parsed;
  impl_->build(parsed.value, parsed);
  return parsed;
}

std::string_view Reader::raw_value() {
  auto& d = *impl_;
  switch (value_of(d.current.type())) {
    case od::json_type::object: return value_of(value_of(d.current.get_object()).raw_json());
    case od::json_type::array: return value_of(value_of(d.current.get_array()).raw_json());
    default: throw Refused{};
  }
}

std::size_t Reader::depth() const { return impl_->base_depth + impl_->frames.size(); }

const Parallel* Reader::parallel() const { return impl_->parallel; }

void Reader::finish() {
  if (!impl_->frames.empty()) throw Refused{};
  auto at = impl_->doc.current_location();
  if (at.error() != simdjson::OUT_OF_BOUNDS) throw Refused{};
}

}  // namespace quorvelle::json
