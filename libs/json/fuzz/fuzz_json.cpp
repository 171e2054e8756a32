// Any input either reads or fails with an error: no crash, no leak, no undefined behaviour.
// Whatever reads is written back, and the written text reads again to the same text.
#include <cstdint>
#include <cstdlib>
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
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = quorvelle::json::parse(text);
  if (value) {
    quorvelle::json::Writer w;
    w.value(*value);
    if (!quorvelle::json::parse(w.str())) std::abort();
  }
  auto outer = quorvelle::json::from_text<fuzz::Outer>(text);
  if (outer) {
    auto again = quorvelle::json::to_text(*outer);
    auto back = quorvelle::json::from_text<fuzz::Outer>(again);
    if (!back || quorvelle::json::to_text(*back) != again) std::abort();
  }
  return 0;
}
