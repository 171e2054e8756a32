// Any input either reads or fails with an error: no crash, no leak, no undefined behaviour.
// Whatever reads is written back, and the written text reads again to the same text.
// What reads is one JSON text and nothing more: an input holding a NUL byte, or anything but
// white space after its first complete value, must be refused. `from_text` reads with the fast
// reader first; whatever the fast reader takes, the strict reader alone must read to the same
// record. Read in place (`from_padded_text`, with misleading bytes in the room after the text),
// the text gives the same record or the same error, also with its maps of records read side by
// side.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "quorvelle/json/json.hpp"

namespace fuzz {
using quorvelle::Uuid;
struct Inner {
  Uuid id;
  std::optional<std::int64_t> at;
  quorvelle::Bytes data;
};
QV_RECORD(Inner, req("id", &Self::id), opt("at", &Self::at), def("data", &Self::data))
struct A { std::uint32_t n = 0; };
QV_RECORD(A, req("n", &Self::n))
struct B { std::vector<Inner> items; std::map<std::string, bool> flags; };
QV_RECORD(B, def("items", &Self::items), def("flags", &Self::flags))
using U = std::variant<A, B>;
QV_UNION(U, "t", alt<A>("a", "A"), alt<B>("b", "B"))
struct Outer { std::vector<U> list; std::map<Uuid, Inner> by_id; quorvelle::json::Value rest; };
QV_RECORD(Outer, def("list", &Self::list), def("by_id", &Self::by_id), def("rest", &Self::rest))

class ReversedRunner final : public quorvelle::Parallel {
 public:
  void run(std::size_t count, const std::function<void(std::size_t)>& job) const override {
    for (std::size_t i = count; i-- > 0;) job(i);
  }
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the first value of the text ends, found without the reader: brackets are counted outside
// strings, a string ends at its first unescaped quote, a number or literal at the first byte that
// no number or literal holds. On a JSON text this is the exact end of its value; on anything else
// it is some place in the text, which is enough, since only texts the reader took are asked about.
std::size_t end_of_first_value(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && is_space(t[i])) ++i;
  if (i == t.size()) return i;
  auto skip_string = [&] {  // t[i] is the opening quote
    for (++i; i < t.size(); ++i) {
      if (t[i] == '\\') ++i;
      else if (t[i] == '"') return ++i;
    }
    return i = t.size();
  };
  if (t[i] == '"') return skip_string();
  if (t[i] == '{' || t[i] == '[') {
    std::size_t depth = 0;
    while (i < t.size()) {
      char c = t[i];
      if (c == '"') {
        skip_string();
        continue;
      }
      ++i;
      if (c == '{' || c == '[') ++depth;
      else if ((c == '}' || c == ']') && --depth == 0) return i;
    }
    return i;
  }
  while (i < t.size() && std::strchr("0123456789+-.eEtruefalsn", t[i]) && t[i] != '\0') ++i;
  return i;
}

// Whether the reader must have refused the text.
bool must_refuse(std::string_view t) {
  if (t.find('\0') != std::string_view::npos) return true;
  for (std::size_t i = end_of_first_value(t); i < t.size(); ++i)
    if (!is_space(t[i])) return true;
  return false;
}
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = quorvelle::json::parse(text);
  if (value) {
    if (fuzz::must_refuse(text)) __builtin_trap();
    quorvelle::json::Writer w;
    w.value(*value);
    if (!quorvelle::json::parse(w.str())) std::abort();
  }
  auto fast = quorvelle::json::from_text_fast<fuzz::Outer>(text);
  if (fast) {
    if (fuzz::must_refuse(text)) __builtin_trap();
    auto strict = quorvelle::json::from_text_strict<fuzz::Outer>(text);
    if (!strict || quorvelle::json::to_text(*strict) != quorvelle::json::to_text(*fast)) __builtin_trap();
  }
  auto outer = quorvelle::json::from_text<fuzz::Outer>(text);
  {
    std::string room(text);
    room.append(quorvelle::json::kReadPadding, '"');
    auto padded = quorvelle::json::from_padded_text<fuzz::Outer>(std::string_view(room).substr(0, size));
    if (padded.has_value() != outer.has_value()) __builtin_trap();
    if (padded && quorvelle::json::to_text(*padded) != quorvelle::json::to_text(*outer)) __builtin_trap();
    if (!padded && padded.error().message != outer.error().message) __builtin_trap();
    // The maps of records read side by side (the runner takes the values last to first) give
    // the same record or the same error, and are taken exactly when the in-order reading is.
    const fuzz::ReversedRunner runner;
    const std::string_view in_room = std::string_view(room).substr(0, size);
    auto side = quorvelle::json::from_padded_text<fuzz::Outer>(in_room, &runner);
    if (side.has_value() != outer.has_value()) __builtin_trap();
    if (side && quorvelle::json::to_text(*side) != quorvelle::json::to_text(*outer)) __builtin_trap();
    if (!side && side.error().message != outer.error().message) __builtin_trap();
    const bool fast_in_order =
        quorvelle::json::detail::read_fast_whole<fuzz::Outer>(in_room, quorvelle::json::Reader::padded).has_value();
    const bool fast_side =
        quorvelle::json::detail::read_fast_whole<fuzz::Outer>(in_room, quorvelle::json::Reader::padded, &runner).has_value();
    if (fast_in_order != fast_side) __builtin_trap();
  }
  if (outer) {
    if (fuzz::must_refuse(text)) __builtin_trap();
    auto again = quorvelle::json::to_text(*outer);
    auto back = quorvelle::json::from_text<fuzz::Outer>(again);
    if (!back || quorvelle::json::to_text(*back) != again) std::abort();
  }
  return 0;
}
