#pragma once
// The JSON value model, the strict text reader and the compact writer.
//
// Reading text is strict: exactly one value (white space around it allowed), no byte-order mark,
// no NUL byte anywhere (inside a string it is written \u0000), no key repeated inside an object,
// at most 127 levels of nesting, well-formed UTF-8. The number -0 reads as the floating point
// -0.0, so that it keeps its sign and no integer field takes it.
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvelle/base/parallel.hpp"

namespace quorvelle::json {

using Value = nlohmann::json;

// A reader failure: one text, no partial record.
struct Error {
  std::string message;
};

inline constexpr std::size_t kMaxDepth = 127;

[[nodiscard]] std::expected<Value, Error> parse(std::string_view text);

// A text read with its repeated keys kept and noted: the later value stays in the tree, so that
// a map keeps its later entry, while the record readers still refuse a field given twice (see
// `RepeatScope`). Everything else is as strict as `parse`.
struct Parsed {
  Value value;
  // Each object that holds a key given twice, by the address of its key table, with that key.
  std::set<std::pair<const void*, std::string>> repeated;
  // The earlier values of repeated keys, kept alive so that no address noted above is reused.
  std::vector<Value> replaced;
  // Every key of the text in text order, by the address of the key as stored in its object (a
  // key given twice appears twice), so that readers can tell which of two keys came later.
  std::vector<const std::string*> keys_in_order;
  // `keys_in_order` sorted by address, each with its place; made at the first question.
  mutable std::vector<std::pair<const std::string*, std::size_t>> key_places;
};
[[nodiscard]] std::expected<Parsed, Error> parse_noting_repeats(std::string_view text);

// While alive, on this thread, `repeated_key` answers from `parsed` (scopes nest).
class RepeatScope {
 public:
  explicit RepeatScope(const Parsed& parsed);
  ~RepeatScope();
  RepeatScope(const RepeatScope&) = delete;
  RepeatScope& operator=(const RepeatScope&) = delete;

 private:
  const Parsed* previous_;
};

// Whether `key` was given twice in `object` in the text being read.
[[nodiscard]] bool repeated_key(const Value& object, std::string_view key);

// Whether the key `later` (as stored in an object of the tree being read) was last given after
// the key `earlier` in the text. Without a text to answer from (a value built in memory), the
// key that sorts later counts as the later one.
[[nodiscard]] bool given_later(const std::string& later, const std::string& earlier);

// Compact writer: no white space, strings escaped as JSON requires (", \ and control
// characters), everything else written as UTF-8.
class Writer {
 public:
  Writer() { out_.reserve(256); }
  // Starts with room for `expected_size` bytes (the size of the last text of the same kind).
  explicit Writer(std::size_t expected_size) { out_.reserve(std::max<std::size_t>(expected_size, 256)); }
  // Writes after what `buffer` already holds, in its room: a caller that keeps one buffer for
  // texts of one kind writes each into the same memory. Such a text may be a secret (the message
  // store): when it outgrows the buffer, the memory it leaves is wiped.
  explicit Writer(std::string buffer) : out_(std::move(buffer)), length_(out_.size()), wipes_(true) {}

  void null();
  void boolean(bool b);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void number(double v);
  void string(std::string_view s);
  // An already serialised JSON value, written as it is.
  void raw(std::string_view json_text);
  void value(const Value& v);

  void begin_object();
  void key(std::string_view k);
  // A key known to need no escaping (a record's field name, checked when it was declared).
  void plain_key(std::string_view k) {
    char* p = end_with_room(k.size() + 4);
    if (nonempty_.back()) *p++ = ',';
    nonempty_.back() = 1;
    *p++ = '"';
    std::memcpy(p, k.data(), k.size());
    p += k.size();
    *p++ = '"';
    *p++ = ':';
    ended_at(p);
    after_key_ = true;
  }
  // Whether a text goes into JSON as it stands: no byte below 0x20, no quote, no backslash.
  [[nodiscard]] static bool needs_no_escape(std::string_view s);
  void end_object();
  void begin_array();
  void end_array();

  const std::string& str() const {
    settle();
    return out_;
  }
  std::string take() {
    settle();
    length_ = 0;
    return std::move(out_);
  }

 private:
  // The text is written through a cursor: `out_` holds it in [0, length_) and, while writing, is
  // as long as its capacity (the bytes after the text unspecified, never zero-filled), so that
  // each piece is stored straight into it. `settle` cuts it to the text.
  char* end_with_room(std::size_t n) {
    if (out_.size() - length_ < n) [[unlikely]] make_room(n);
    return out_.data() + length_;
  }
  void ended_at(const char* p) { length_ = static_cast<std::size_t>(p - out_.data()); }
  void make_room(std::size_t n);
  void settle() const {
    if (out_.size() != length_) out_.resize(length_);
  }
  char* before_value(char* p) {
    if (after_key_) {
      after_key_ = false;
      return p;
    }
    if (!nonempty_.empty()) {
      if (nonempty_.back()) *p++ = ',';
      nonempty_.back() = 1;
    }
    return p;
  }
  void escape(std::string_view s);

  mutable std::string out_;
  std::size_t length_ = 0;
  bool wipes_ = false;
  // One entry per open container: whether it already holds an element.
  std::vector<std::uint8_t> nonempty_;
  bool after_key_ = false;
};

// The fast reader: walks a text once (simdjson On-Demand) while the record codecs take their
// values straight from it, without a value tree. It checks what the strict reader checks, but any
// failure, or any text it is not sure to read as the strict reader does, only says "not here":
// `from_text` then reads the same text with the strict reader, which gives the result and the
// error text. So it never needs error texts of its own.
//
// The text must be one object or array; scalars, byte-order marks, NUL bytes and raw control
// characters are left to the strict reader. Strings handed out stay valid as long as the reader;
// its copy of the text and of every string is wiped when it ends.
//
// A text that is followed in memory by `kReadPadding` readable bytes (of any contents) can be
// read where it lies, without the copy (`Reader(text, Reader::padded)`); the caller then wipes
// the text. Large texts are indexed by one parser kept for the whole process (its indexes stay
// allocated between reads instead of being faulted in again every time); a read that finds it
// in use gets one of its own.
inline constexpr std::size_t kReadPadding = 64;

class Reader {
 public:
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
  struct Padded {};
  static constexpr Padded padded{};

  // Whether the fast reader takes this text at all.
  [[nodiscard]] static bool takes(std::string_view text);
  // Throws `Reader::Refused` when the text does not even index.
  explicit Reader(std::string_view text);
  // The same for a text with `kReadPadding` readable bytes after it, read in place. A part of a
  // larger text that another reader passed over (`raw_value`) is read with the `depth` of the
  // containers around it there, so that the nesting limit stays that of the whole text. With a
  // `parallel`, the maps of records read their values side by side (see MapOf).
  Reader(std::string_view text, Padded, const Parallel* parallel = nullptr, std::size_t depth = 0);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // What the value at hand is, without reading it.
  Kind kind();
  // Reads the value at hand if it is null.
  bool null();
  bool boolean();
  // The unescaped text.
  std::string_view string();
  // The number's text, without reading it.
  std::string_view number_text();
  std::int64_t int64();
  std::uint64_t uint64();
  double floating();

  // Containers: begin, then ask for each element or key until there is none. A value that a
  // loop leaves unread is passed over unchecked, so every caller reads or `skip`s each value.
  void begin_array();
  bool next_element();
  void begin_object();
  bool next_key(std::string_view& key);
  // The next key compared as written in the text (escapes not undone), its value left unread.
  // After the last key the object stays open: `rewind_object` must follow.
  bool next_key_is(std::string_view plain, bool& equal);
  // Back to the first key of the object being read.
  void rewind_object();
  // Reads and checks the value at hand, whatever it holds.
  void skip();
  // The value at hand as a value tree, its repeated keys noted as `parse_noting_repeats` does.
  Parsed tree();
  // After the root value: nothing but white space may follow.
  void finish();

  // The text of the value at hand, an object or an array, passed over unchecked: a reader of its
  // own must read it (it lies in this reader's text, so it has the padding after it).
  std::string_view raw_value();
  // The containers open around the value at hand, those around this reader's text included.
  [[nodiscard]] std::size_t depth() const;
  [[nodiscard]] const Parallel* parallel() const;

  // Thrown for every failure; `from_text` turns it into a read by the strict reader.
  struct Refused {};

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Thrown inside the reader and turned into an `Error` at the library's entry points
// (from_text, from_value); it never leaves the library.
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The reader's error texts, in the wording of the usual JSON libraries.
namespace errors {
std::string describe(const Value& v);
[[noreturn]] void invalid_type(const Value& got, std::string_view expected);
[[noreturn]] void invalid_value(std::string_view unexpected, std::string_view expected);
[[noreturn]] void invalid_length(std::size_t length, std::string_view expected);
[[noreturn]] void missing_field(std::string_view field);
[[noreturn]] void duplicate_field(std::string_view field);
[[noreturn]] void unknown_variant(std::string_view got, const std::vector<std::string_view>& expected);
[[noreturn]] void custom(std::string_view message);
}  // namespace errors

}  // namespace quorvelle::json
