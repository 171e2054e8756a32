#pragma once
// Records as data: a record is a plain struct whose JSON form is declared once, beside it, one
// line per field in wire order:
//
//   struct Folder { Uuid id; std::string name; std::vector<Uuid> conversations; };
//   QV_RECORD(Folder,
//             def("id", &Self::id),
//             def("name", &Self::name),
//             def("conversations", &Self::conversations))
//
// Field kinds: req (absent key: "missing field"), opt (std::optional member: null or absent is
// none), def (absent key takes the default; null refused, except that a def of a std::optional
// member reads null as none and may also be left off the end of the array form). A field can be left out of the
// written form when it is none (`.omit_if_none()`), an empty list (`.omit_if_empty()`) or its
// default, such as a false flag (`.omit_if_default()`), and can
// carry its own codec (`req<json::Base64Std>(...)`). `flat(&Self::base)` embeds another record's
// fields in the same object (such a record has no array form).
//
// Reading follows one set of rules for every record: keys match exactly, unknown keys are
// skipped, the array form lists the fields in declaration order (trailing defaulted fields may be
// left out), and every failure is one error text naming the record ("struct Folder", "struct
// SessionTokens with 5 elements"). Tagged unions are std::variant aliases declared with
// QV_UNION; enumerations of names with QV_ENUM.
#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/json/value.hpp"

namespace quorvelle::json {

template <class T>
struct Tag {
  using type = T;
};

template <class>
inline constexpr bool no_codec = false;

// Specialised below for scalars, containers, records, unions and enumerations.
template <class T>
struct Codec {
  static_assert(no_codec<T>,
                "no JSON codec for this type: declare QV_RECORD, QV_ENUM or QV_UNION for it before use "
                "(a union in the namespace of its alternatives, where lookup finds it)");
};

template <class T>
concept HasRecord = requires { qv_json_record(Tag<T>{}); };
template <class T>
concept HasUnion = requires { qv_json_union(Tag<T>{}); };
template <class T>
concept HasEnum = requires { qv_json_enum(Tag<T>{}); };

template <class T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}
template <class T>
void read(const Value& v, T& out) {
  Codec<T>::read(v, out);
}

// Reads with codec C from the fast reader; a codec that reads value trees only gets the value
// at hand as a tree (with its repeated keys noted, as from_text gives it).
template <class C, class T>
void read_fast(Reader& r, T& out) {
  if constexpr (requires { C::read(r, out); }) {
    C::read(r, out);
  } else {
    auto parsed = r.tree();
    RepeatScope scope(parsed);
    C::read(parsed.value, out);
  }
}

// ---------------------------------------------------------------------------------------------
// Scalars

template <>
struct Codec<bool> {
  static void write(Writer& w, bool v) { w.boolean(v); }
  static void read(const Value& v, bool& out) {
    if (!v.is_boolean()) errors::invalid_type(v, "a boolean");
    out = v.get<bool>();
  }
  static void read(Reader& r, bool& out) { out = r.boolean(); }
};

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1) return "i8";
    else if constexpr (sizeof(I) == 2) return "i16";
    else if constexpr (sizeof(I) == 4) return "i32";
    else return "i64";
  } else {
    if constexpr (sizeof(I) == 1) return "u8";
    else if constexpr (sizeof(I) == 2) return "u16";
    else if constexpr (sizeof(I) == 4) return "u32";
    else return "u64";
  }
}

// Integers take JSON integers within the type's range only: 5.0 and 5e0 are refused.
template <class I>
  requires(std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char>)
struct Codec<I> {
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) w.integer(v);
    else w.unsigned_integer(v);
  }
  static void read(const Value& v, I& out) {
    constexpr auto name = integer_name<I>();
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        errors::invalid_value("integer `" + std::to_string(u) + "`", name);
      out = static_cast<I>(u);
    } else if (v.is_number_integer()) {
      auto s = v.get<std::int64_t>();
      bool fits;
      if constexpr (std::is_signed_v<I>) {
        fits = s >= std::numeric_limits<I>::min() && s <= std::numeric_limits<I>::max();
      } else {
        fits = s >= 0 && static_cast<std::uint64_t>(s) <= std::numeric_limits<I>::max();
      }
      if (!fits) errors::invalid_value("integer `" + std::to_string(s) + "`", name);
      out = static_cast<I>(s);
    } else {
      errors::invalid_type(v, name);
    }
  }
  // The strict reader takes -0 as floating point, which no integer field takes.
  static void read(Reader& r, I& out) {
    std::string_view text = r.number_text();
    if (text == "-0") throw Reader::Refused{};
    if (text.starts_with('-')) {
      if constexpr (std::is_signed_v<I>) {
        std::int64_t s = r.int64();
        if (s < std::numeric_limits<I>::min()) throw Reader::Refused{};
        out = static_cast<I>(s);
      } else {
        throw Reader::Refused{};
      }
    } else {
      std::uint64_t u = r.uint64();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) throw Reader::Refused{};
      out = static_cast<I>(u);
    }
  }
};

template <>
struct Codec<double> {
  static void write(Writer& w, double v) { w.number(v); }
  static void read(const Value& v, double& out) {
    if (!v.is_number()) errors::invalid_type(v, "f64");
    out = v.get<double>();
  }
  static void read(Reader& r, double& out) { out = r.floating(); }
};

template <>
struct Codec<std::string> {
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static void read(const Value& v, std::string& out) {
    if (!v.is_string()) errors::invalid_type(v, "a string");
    out = v.get_ref<const std::string&>();
  }
  static void read(Reader& r, std::string& out) { out = r.string(); }
};

// Tokens, secrets and phrase words: kept in a wiping buffer once read.
template <>
struct Codec<SecretString> {
  static void write(Writer& w, const SecretString& v) { w.string(v.view()); }
  static void read(const Value& v, SecretString& out) {
    if (!v.is_string()) errors::invalid_type(v, "a string");
    out = SecretString(v.get_ref<const std::string&>());
  }
  static void read(Reader& r, SecretString& out) { out = SecretString(r.string()); }
};

// UUIDs read in the four accepted forms and are written as 36 lower-case characters.
namespace detail {
// The value of each hex digit, 16 for any other byte.
inline constexpr std::array<std::uint8_t, 256> kHexValue = [] {
  std::array<std::uint8_t, 256> t{};
  for (auto& x : t) x = 16;
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::uint8_t>(c);
  for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = static_cast<std::uint8_t>(10 + c);
  return t;
}();
// The hyphenated form, the one every writer uses, by table; the other forms by Uuid::parse.
inline std::optional<Uuid> parse_uuid(std::string_view text) {
  if (text.size() != 36) return Uuid::parse(text);
  std::array<std::uint8_t, 16> bytes{};
  std::size_t i = 0;
  std::uint8_t bad = 0;
  for (std::size_t b = 0; b < 16; ++b) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
    }
    std::uint8_t hi = kHexValue[static_cast<unsigned char>(text[i])];
    std::uint8_t lo = kHexValue[static_cast<unsigned char>(text[i + 1])];
    bad |= static_cast<std::uint8_t>((hi | lo) & 16);
    bytes[b] = static_cast<std::uint8_t>((hi << 4) | (lo & 15));
    i += 2;
  }
  if (bad) return std::nullopt;
  return Uuid(bytes);
}
}  // namespace detail

template <>
struct Codec<Uuid> {
  static void write(Writer& w, const Uuid& v) {
    static constexpr char hex[] = "0123456789abcdef";
    char text[38];
    std::size_t at = 0;
    text[at++] = '"';
    for (std::size_t b = 0; b < 16; ++b) {
      if (b == 4 || b == 6 || b == 8 || b == 10) text[at++] = '-';
      text[at++] = hex[v.bytes()[b] >> 4];
      text[at++] = hex[v.bytes()[b] & 15];
    }
    text[at++] = '"';
    w.raw(std::string_view(text, at));
  }
  static Uuid parse_key(std::string_view text) {
    auto u = detail::parse_uuid(text);
    if (!u) errors::invalid_value("string", "a UUID");
    return *u;
  }
  static void read(const Value& v, Uuid& out) {
    if (!v.is_string()) errors::invalid_type(v, "a UUID");
    out = parse_key(v.get_ref<const std::string&>());
  }
  static void read(Reader& r, Uuid& out) {
    auto u = detail::parse_uuid(r.string());
    if (!u) throw Reader::Refused{};
    out = *u;
  }
};

// Byte fields: unpadded strict base64url, the text at most MaxChars bytes long.
template <std::size_t MaxChars = 65536>
struct Base64Url {
  static void write(Writer& w, const Bytes& v) { w.string(base64url_encode(v)); }
  static void read(const Value& v, Bytes& out) {
    if (!v.is_string()) errors::invalid_type(v, "a base64url string");
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > MaxChars) errors::custom(texts::binary_too_long);
    auto decoded = base64url_decode(s);
    if (!decoded) errors::custom(texts::base64url_invalid);
    out = std::move(*decoded);
  }
  static void read(Reader& r, Bytes& out) {
    std::string_view s = r.string();
    if (s.size() > MaxChars) throw Reader::Refused{};
    auto decoded = base64url_decode(s);
    if (!decoded) throw Reader::Refused{};
    out = std::move(*decoded);
  }
};

// Standard padded base64, used by the views sent to the web interface.
struct Base64Std {
  static void write(Writer& w, const Bytes& v) { w.string(base64_encode(v)); }
  static void read(const Value& v, Bytes& out) {
    if (!v.is_string()) errors::invalid_type(v, "a base64 string");
    auto decoded = base64_decode(v.get_ref<const std::string&>());
    if (!decoded) errors::custom("base64 invalide");
    out = std::move(*decoded);
  }
  static void read(Reader& r, Bytes& out) {
    auto decoded = base64_decode(r.string());
    if (!decoded) throw Reader::Refused{};
    out = std::move(*decoded);
  }
};

// Bytes as a JSON array of integers 0 to 255.
struct ByteArray {
  static void write(Writer& w, const Bytes& v) {
    w.begin_array();
    for (auto b : v) w.unsigned_integer(b);
    w.end_array();
  }
  static void read(const Value& v, Bytes& out) {
    if (!v.is_array()) errors::invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v) {
      std::uint8_t b;
      Codec<std::uint8_t>::read(e, b);
      out.push_back(b);
    }
  }
  static void read(Reader& r, Bytes& out) {
    out.clear();
    r.begin_array();
    while (r.next_element()) {
      std::uint8_t b;
      Codec<std::uint8_t>::read(r, b);
      out.push_back(b);
    }
  }
};

template <>
struct Codec<Bytes> : Base64Url<> {};

// Any JSON value, kept as it is.
template <>
struct Codec<Value> {
  static void write(Writer& w, const Value& v) { w.value(v); }
  static void read(const Value& v, Value& out) { out = v; }
  static void read(Reader& r, Value& out) { out = std::move(r.tree().value); }
};

// An already serialised JSON text, written as it is (replies passed through).
struct RawJson {
  std::string text;
};
template <>
struct Codec<RawJson> {
  static void write(Writer& w, const RawJson& v) { w.raw(v.text.empty() ? std::string_view("null") : v.text); }
  static void read(const Value& v, RawJson& out) { out.text = v.dump(); }
  static void read(Reader& r, RawJson& out) { out.text = r.tree().value.dump(); }
};

template <>
struct Codec<std::nullptr_t> {
  static void write(Writer& w, std::nullptr_t) { w.null(); }
  static void read(const Value& v, std::nullptr_t&) {
    if (!v.is_null()) errors::invalid_type(v, "unit");
  }
  static void read(Reader& r, std::nullptr_t&) {
    if (!r.null()) throw Reader::Refused{};
  }
};

// ---------------------------------------------------------------------------------------------
// Containers, each optionally with the codec of its elements.

template <class T, class C = Codec<T>>
struct OptionalOf {
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) C::write(w, *v);
    else w.null();
  }
  static void read(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    out.emplace();
    C::read(v, *out);
  }
  static void read(Reader& r, std::optional<T>& out) {
    if (r.null()) {
      out.reset();
      return;
    }
    out.emplace();
    read_fast<C>(r, *out);
  }
};
template <class T>
struct Codec<std::optional<T>> : OptionalOf<T> {};

template <class T, class C = Codec<T>>
struct ListOf {
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) C::write(w, e);
    w.end_array();
  }
  static void read(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) errors::invalid_type(v, "a sequence");
    out.clear();
    out.resize(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) C::read(v[i], out[i]);
  }
  static void read(Reader& r, std::vector<T>& out) {
    out.clear();
    r.begin_array();
    while (r.next_element()) read_fast<C>(r, out.emplace_back());
  }
};
template <class T>
  requires(!std::same_as<T, std::uint8_t>)
struct Codec<std::vector<T>> : ListOf<T> {};

template <class T>
struct Codec<std::set<T>> {
  static void write(Writer& w, const std::set<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
  static void read(const Value& v, std::set<T>& out) {
    if (!v.is_array()) errors::invalid_type(v, "a sequence");
    out.clear();
    for (const auto& e : v) {
      T x{};
      Codec<T>::read(e, x);
      out.insert(std::move(x));
    }
  }
  static void read(Reader& r, std::set<T>& out) {
    out.clear();
    r.begin_array();
    while (r.next_element()) {
      T x{};
      read_fast<Codec<T>>(r, x);
      out.insert(std::move(x));
    }
  }
};

// Map keys: texts, or identifiers in any accepted UUID form.
template <class K>
struct KeyCodec;
template <>
struct KeyCodec<std::string> {
  static std::string text(const std::string& k) { return k; }
  static std::string parse(const std::string& s) { return s; }
  static std::optional<std::string> parse_fast(std::string_view s) { return std::string(s); }
};
template <>
struct KeyCodec<Uuid> {
  static std::string text(const Uuid& k) { return k.to_string(); }
  static Uuid parse(const std::string& s) { return Codec<Uuid>::parse_key(s); }
  static std::optional<Uuid> parse_fast(std::string_view s) { return detail::parse_uuid(s); }
};
// Integer keys as decimal texts; an ordered map of them writes its keys in numeric order.
template <class I>
  requires(std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char>)
struct KeyCodec<I> {
  static std::string text(I k) { return std::to_string(k); }
  static I parse(const std::string& s) {
    I out{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty() || s[0] == '+')
      errors::invalid_value("string", integer_name<I>());
    return out;
  }
  static std::optional<I> parse_fast(std::string_view s) {
    I out{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty() || s[0] == '+') return std::nullopt;
    return out;
  }
};

template <class K, class V, class C = Codec<V>>
struct MapOf {
  static void write(Writer& w, const std::map<K, V>& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(KeyCodec<K>::text(k));
      C::write(w, v);
    }
    w.end_object();
  }
  // A map keeps the entry given later in the text. A text key given twice is one key of the
  // object already (the later value); keys that differ as texts but name one key (two forms of
  // a UUID, "7" and "07") come here sorted as texts, so the text order is asked of the reader.
  static void read(const Value& v, std::map<K, V>& out) {
    if (!v.is_object()) errors::invalid_type(v, "a map");
    out.clear();
    if constexpr (std::same_as<K, std::string>) {
      for (const auto& [k, e] : v.get_ref<const Value::object_t&>()) {
        V x{};
        C::read(e, x);
        out.insert_or_assign(k, std::move(x));
      }
    } else {
      // The text key each entry came from.
      std::map<K, const std::string*> source;
      for (const auto& [k, e] : v.get_ref<const Value::object_t&>()) {
        V x{};
        C::read(e, x);
        K key = KeyCodec<K>::parse(k);
        auto [at, fresh] = source.try_emplace(key, &k);
        if (!fresh) {
          if (!given_later(k, *at->second)) continue;
          at->second = &k;
        }
        out.insert_or_assign(std::move(key), std::move(x));
      }
    }
  }
  // Entries come in text order, so the later of two entries for one key is the one kept.
  static void read(Reader& r, std::map<K, V>& out) {
    out.clear();
    r.begin_object();
    if constexpr (HasRecord<V>) {
      if (r.parallel()) return read_side_by_side(r, out);
    }
    std::string_view text;
    while (r.next_key(text)) {
      auto key = KeyCodec<K>::parse_fast(text);
      if (!key) throw Reader::Refused{};
      V x{};
      read_fast<C>(r, x);
      out.insert_or_assign(std::move(*key), std::move(x));
    }
  }

 private:
  // With a Parallel (the message store's conversations): the keys and the texts of the values are
  // taken in order, then the values are read side by side, each from its own text by a reader of
  // its own (at the depth it has in the whole text, none of them fanning out again), and they are
  // kept in text order as above. Any value the fast reader does not take leaves the whole text to
  // the strict reader, as in order.
  static void read_side_by_side(Reader& r, std::map<K, V>& out) {
    // The values' depth in the whole text: inside the map, which is open now.
    const std::size_t depth = r.depth();
    std::vector<std::pair<K, std::string_view>> entries;
    std::string_view text;
    while (r.next_key(text)) {
      auto key = KeyCodec<K>::parse_fast(text);
      if (!key) throw Reader::Refused{};
      entries.emplace_back(std::move(*key), r.raw_value());
    }
    std::vector<V> values(entries.size());
    run_jobs(r.parallel(), entries.size(), [&](std::size_t i) {
      Reader part(entries[i].second, Reader::padded, nullptr, depth);
      read_fast<C>(part, values[i]);
      part.finish();
    });
    for (std::size_t i = 0; i < entries.size(); ++i)
      out.insert_or_assign(std::move(entries[i].first), std::move(values[i]));
  }
};
template <class K, class V>
struct Codec<std::map<K, V>> : MapOf<K, V> {};

// Tuples and pairs as arrays of their elements.
template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  static void write(Writer& w, const std::tuple<Ts...>& t) {
    w.begin_array();
    std::apply([&](const auto&... e) { (Codec<std::decay_t<decltype(e)>>::write(w, e), ...); }, t);
    w.end_array();
  }
  static void read(const Value& v, std::tuple<Ts...>& out) {
    if (!v.is_array()) errors::invalid_type(v, "a tuple of size " + std::to_string(sizeof...(Ts)));
    if (v.size() != sizeof...(Ts)) errors::invalid_length(v.size(), "a tuple of size " + std::to_string(sizeof...(Ts)));
    std::size_t i = 0;
    std::apply([&](auto&... e) { (Codec<std::decay_t<decltype(e)>>::read(v[i++], e), ...); }, out);
  }
  static void read(Reader& r, std::tuple<Ts...>& out) {
    r.begin_array();
    std::apply(
        [&](auto&... e) {
          ((r.next_element() ? read_fast<Codec<std::decay_t<decltype(e)>>>(r, e) : throw Reader::Refused{}), ...);
        },
        out);
    if (r.next_element()) throw Reader::Refused{};
  }
};
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void write(Writer& w, const std::pair<A, B>& p) {
    w.begin_array();
    Codec<A>::write(w, p.first);
    Codec<B>::write(w, p.second);
    w.end_array();
  }
  static void read(const Value& v, std::pair<A, B>& out) {
    if (!v.is_array()) errors::invalid_type(v, "a tuple of size 2");
    if (v.size() != 2) errors::invalid_length(v.size(), "a tuple of size 2");
    Codec<A>::read(v[0], out.first);
    Codec<B>::read(v[1], out.second);
  }
  static void read(Reader& r, std::pair<A, B>& out) {
    r.begin_array();
    if (!r.next_element()) throw Reader::Refused{};
    read_fast<Codec<A>>(r, out.first);
    if (!r.next_element()) throw Reader::Refused{};
    read_fast<Codec<B>>(r, out.second);
    if (r.next_element()) throw Reader::Refused{};
  }
};

// ---------------------------------------------------------------------------------------------
// Records

enum class Presence : std::uint8_t { required, optional, defaulted };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class C, class M, class Cod>
struct Field {
  using Class = C;
  using Member = M;
  static constexpr bool flat = false;

  std::string_view name;
  M C::*member;
  Presence presence;
  M fallback{};
  // Set when the record is declared: a name that needs no escaping is written as it stands.
  bool plain_name = false;
  bool omit_none = false;
  bool omit_empty = false;
  // Set by omit_if_default(), so that only fields that ask for it need a comparable type.
  bool (*is_default)(const M&, const M&) = nullptr;

  // Left out of the written form when none.
  Field omit_if_none() const {
    static_assert(is_optional<M>::value, "omit_if_none needs an optional field");
    Field f = *this;
    f.omit_none = true;
    return f;
  }
  // Left out of the written form when the list (or map, or text) is empty.
  Field omit_if_empty() const {
    Field f = *this;
    f.omit_empty = true;
    return f;
  }

  // Left out of the written form when it holds the field's default (a false flag, a zero).
  Field omit_if_default() const {
    Field f = *this;
    f.is_default = [](const M& v, const M& d) { return v == d; };
    return f;
  }

  bool omitted(const C& obj) const {
    const M& v = obj.*member;
    if constexpr (is_optional<M>::value) {
      if (omit_none && !v.has_value()) return true;
    }
    if constexpr (requires { v.empty(); }) {
      if (omit_empty && v.empty()) return true;
    }
    if (is_default && is_default(v, fallback)) return true;
    return false;
  }
  void write_key(Writer& w) const {
    if (plain_name) w.plain_key(name);
    else w.key(name);
  }
  void write(Writer& w, const C& obj) const { Cod::write(w, obj.*member); }
  // Null reaches the member's codec, which accepts it only for optional members.
  void read(const Value& v, C& obj) const { Cod::read(v, obj.*member); }
  void read(Reader& r, C& obj) const { read_fast<Cod>(r, obj.*member); }
  void absent(C& obj) const {
    switch (presence) {
      case Presence::required: errors::missing_field(name);
      case Presence::optional:
        if constexpr (is_optional<M>::value) (obj.*member).reset();
        break;
      case Presence::defaulted: obj.*member = fallback; break;
    }
  }
};

// Another record's fields embedded in this one's object.
template <class C, class M>
struct FlatField {
  using Class = C;
  using Member = M;
  static constexpr bool flat = true;
  M C::*member;
};

template <class C, class... Fs>
struct RecordDesc {
  std::string name;          // "Folder"
  std::string display;       // "struct Folder"
  std::string with_elements; // "struct Folder with 3 elements"
  std::tuple<Fs...> fields;

  static constexpr std::size_t size = sizeof...(Fs);
  static constexpr bool has_flat = (Fs::flat || ...);
};

namespace decl {

// The field with its name checked once: one that needs no escaping is written as it stands.
template <class F>
F named(F f) {
  f.plain_name = Writer::needs_no_escape(f.name);
  return f;
}

template <class Cod = void, class C, class M>
auto req(std::string_view name, M C::*member) {
  using Use = std::conditional_t<std::is_void_v<Cod>, Codec<M>, Cod>;
  return named(Field<C, M, Use>{name, member, Presence::required});
}

template <class Cod = void, class C, class M>
auto opt(std::string_view name, std::optional<M> C::*member) {
  using Use = std::conditional_t<std::is_void_v<Cod>, Codec<std::optional<M>>, OptionalOf<M, Cod>>;
  return named(Field<C, std::optional<M>, Use>{name, member, Presence::optional});
}

template <class Cod = void, class C, class M>
auto def(std::string_view name, M C::*member) {
  using Use = std::conditional_t<std::is_void_v<Cod>, Codec<M>, Cod>;
  return named(Field<C, M, Use>{name, member, Presence::defaulted});
}

template <class Cod = void, class C, class M, class D>
auto def(std::string_view name, M C::*member, D&& fallback) {
  using Use = std::conditional_t<std::is_void_v<Cod>, Codec<M>, Cod>;
  return named(Field<C, M, Use>{name, member, Presence::defaulted, M(std::forward<D>(fallback))});
}

template <class C, class M>
auto flat(M C::*member) {
  return FlatField<C, M>{member};
}

}  // namespace decl

template <class C, class... Fs>
RecordDesc<C, Fs...> record(std::string_view name, Fs... fields) {
  RecordDesc<C, Fs...> d{std::string(name), "struct " + std::string(name), {}, std::tuple<Fs...>(fields...)};
  d.with_elements = d.display + " with " + std::to_string(sizeof...(Fs)) + (sizeof...(Fs) == 1 ? " element" : " elements");
  return d;
}

namespace detail {

template <class Desc, class C>
void write_fields(const Desc& desc, Writer& w, const C& obj) {
  // Embedded records first, then the record's own fields, each in declaration order.
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] auto flat_one = [&](const auto& fld) {
          if constexpr (std::decay_t<decltype(fld)>::flat) {
            using M = typename std::decay_t<decltype(fld)>::Member;
            write_fields(qv_json_record(Tag<M>{}), w, obj.*(fld.member));
          }
        };
        (flat_one(f), ...);
        [[maybe_unused]] auto own = [&](const auto& fld) {
          if constexpr (!std::decay_t<decltype(fld)>::flat) {
            if (!fld.omitted(obj)) {
              fld.write_key(w);
              fld.write(w, obj);
            }
          }
        };
        (own(f), ...);
      },
      desc.fields);
}

// The record's own fields are taken first; embedded records read what is left afterwards, so
// a missing own field is reported before anything missing from an embedded record.
template <class Desc, class C>
void read_object(const Desc& desc, const Value& v, C& obj) {
  // A field given twice in the text is refused; other keys given twice are skipped like any
  // unknown key.
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] auto once = [&](const auto& fld) {
          if constexpr (!std::decay_t<decltype(fld)>::flat) {
            if (repeated_key(v, fld.name)) errors::duplicate_field(fld.name);
          }
        };
        (once(f), ...);
      },
      desc.fields);
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] auto own = [&](const auto& fld) {
          if constexpr (!std::decay_t<decltype(fld)>::flat) {
            auto it = v.find(fld.name);
            if (it == v.end()) fld.absent(obj);
            else fld.read(*it, obj);
          }
        };
        (own(f), ...);
        [[maybe_unused]] auto embedded = [&](const auto& fld) {
          if constexpr (std::decay_t<decltype(fld)>::flat) {
            using M = typename std::decay_t<decltype(fld)>::Member;
            read_object(qv_json_record(Tag<M>{}), v, obj.*(fld.member));
          }
        };
        (embedded(f), ...);
      },
      desc.fields);
}

// The array form: values in declaration order from `offset` on.
template <class Desc, class C>
void read_array(const Desc& desc, const Value& v, std::size_t offset, C& obj, const std::string& with_elements) {
  std::size_t count = v.size() - offset;
  [[maybe_unused]] std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] auto one = [&](const auto& fld) {
          if constexpr (!std::decay_t<decltype(fld)>::flat) {
            if (i < count) {
              fld.read(v[offset + i], obj);
            } else if (fld.presence == Presence::defaulted) {
              fld.absent(obj);
            } else {
              errors::invalid_length(count, with_elements);
            }
            ++i;
          }
        };
        (one(f), ...);
      },
      desc.fields);
  if (count > Desc::size) errors::invalid_length(count, "fewer elements in array");
}

// Reads a record from an object or array. `display` names it in errors ("struct Folder" or
// "struct variant Change::Pin"); `offset` skips the tag of a union member in array form.
template <class Desc, class C>
void read_record(const Desc& desc, const Value& v, C& obj, const std::string& display,
                 const std::string& with_elements, std::size_t offset = 0) {
  if (v.is_object()) {
    read_object(desc, v, obj);
  } else if (v.is_array() && !Desc::has_flat) {
    read_array(desc, v, offset, obj, with_elements);
  } else {
    errors::invalid_type(v, display);
  }
}

// ---- the same rules on the fast reader ----

// One slot of field bits per record, its embedded records' slots after it.
template <class Desc>
constexpr std::size_t slot_count();

template <class F>
constexpr std::size_t slots_of_field() {
  if constexpr (F::flat) return slot_count<std::decay_t<decltype(qv_json_record(Tag<typename F::Member>{}))>>();
  else return 0;
}

template <class Desc>
constexpr std::size_t slot_count() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return (std::size_t{1} + ... + slots_of_field<std::tuple_element_t<I, decltype(Desc::fields)>>());
  }(std::make_index_sequence<Desc::size>{});
}

// A record's own fields as a table: names and readers by place, so that a key is found by a
// comparison with the field that usually comes next, then by a scan.
template <class Desc, class C>
struct FieldTable {
  static_assert(Desc::size <= 64, "a record of more than 64 fields");
  std::array<std::string_view, Desc::size> names{};
  std::array<void (*)(const Desc&, Reader&, C&), Desc::size> readers{};
  std::array<void (*)(const Desc&, C&), Desc::size> absents{};

  explicit FieldTable(const Desc& desc) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            using F = std::tuple_element_t<I, decltype(Desc::fields)>;
            if constexpr (!F::flat) {
              names[I] = std::get<I>(desc.fields).name;
              readers[I] = [](const Desc& d, Reader& r, C& obj) { std::get<I>(d.fields).read(r, obj); };
              absents[I] = [](const Desc& d, C& obj) { std::get<I>(d.fields).absent(obj); };
            }
          }(),
          ...);
    }(std::make_index_sequence<Desc::size>{});
  }

  // The place of the own field named `key`, from `hint` on first, or Desc::size.
  std::size_t find(std::string_view key, std::size_t hint) const {
    for (std::size_t n = 0; n < Desc::size; ++n) {
      std::size_t i = hint + n < Desc::size ? hint + n : hint + n - Desc::size;
      if (readers[i] && names[i] == key) return i;
    }
    return Desc::size;
  }
};

template <class Desc, class C>
const FieldTable<Desc, C>& field_table(const Desc& desc) {
  static const FieldTable<Desc, C> table(desc);
  return table;
}

// Whether `key` names a field of this record or of a record embedded in it.
template <class Desc, class C>
bool names_field(const Desc& desc, std::string_view key) {
  if (field_table<Desc, C>(desc).find(key, 0) < Desc::size) return true;
  bool named = false;
  if constexpr (Desc::has_flat) {
    std::apply(
        [&](const auto&... f) {
          [[maybe_unused]] auto embedded = [&](const auto& fld) {
            using F = std::decay_t<decltype(fld)>;
            if constexpr (F::flat) {
              using M = typename F::Member;
              named = named || names_field<std::decay_t<decltype(qv_json_record(Tag<M>{}))>, M>(qv_json_record(Tag<M>{}), key);
            }
          };
          (embedded(f), ...);
        },
        desc.fields);
  }
  return named;
}

// Reads the value of `key` into the field it names, of this record or of an embedded one;
// false when no field has that name. A field given twice, or a key that two fields share (the
// strict reader gives both the one value), is left to the strict reader.
template <class Desc, class C>
bool read_key_fast(const Desc& desc, Reader& r, std::string_view key, C& obj, std::uint64_t* seen, std::size_t& hint) {
  const auto& table = field_table<Desc, C>(desc);
  std::size_t i = table.find(key, hint);
  if (i < Desc::size) {
    if (seen[0] & (std::uint64_t{1} << i)) throw Reader::Refused{};
    seen[0] |= std::uint64_t{1} << i;
    hint = i + 1 < Desc::size ? i + 1 : 0;
  }
  if constexpr (Desc::has_flat) {
    // Which embedded record (by place among the fields) has the key, with its slot.
    std::size_t matches = i < Desc::size ? 1 : 0;
    std::uint64_t* slot = seen + 1;
    bool taken = false;
    std::apply(
        [&](const auto&... f) {
          [[maybe_unused]] auto embedded = [&](const auto& fld) {
            using F = std::decay_t<decltype(fld)>;
            if constexpr (F::flat) {
              using M = typename F::Member;
              const auto& sub = qv_json_record(Tag<M>{});
              using SubDesc = std::decay_t<decltype(sub)>;
              if (names_field<SubDesc, M>(sub, key)) {
                if (++matches > 1) throw Reader::Refused{};
                if (i == Desc::size) {
                  std::size_t sub_hint = 0;
                  taken = read_key_fast(sub, r, key, obj.*(fld.member), slot, sub_hint);
                }
              }
              slot += slot_count<SubDesc>();
            }
          };
          (embedded(f), ...);
        },
        desc.fields);
    if (i == Desc::size) return taken;
  } else {
    if (i == Desc::size) return false;
  }
  table.readers[i](desc, r, obj);
  return true;
}

// The fields that no key named take their absent rule (a required one fails).
template <class Desc, class C>
void absent_fast(const Desc& desc, C& obj, const std::uint64_t* seen) {
  const auto& table = field_table<Desc, C>(desc);
  for (std::size_t i = 0; i < Desc::size; ++i)
    if (table.absents[i] && !(seen[0] & (std::uint64_t{1} << i))) table.absents[i](desc, obj);
  if constexpr (Desc::has_flat) {
    const std::uint64_t* slot = seen + 1;
    std::apply(
        [&](const auto&... f) {
          [[maybe_unused]] auto embedded = [&](const auto& fld) {
            using F = std::decay_t<decltype(fld)>;
            if constexpr (F::flat) {
              using M = typename F::Member;
              const auto& sub = qv_json_record(Tag<M>{});
              absent_fast(sub, obj.*(fld.member), slot);
              slot += slot_count<std::decay_t<decltype(sub)>>();
            }
          };
          (embedded(f), ...);
        },
        desc.fields);
  }
}

// The members of an object (already begun). `tag`, when given, is a union's tag key: its one
// occurrence was read already and is passed over here.
template <class Desc, class C>
void read_object_fast(const Desc& desc, Reader& r, C& obj, std::string_view tag = {}) {
  std::array<std::uint64_t, slot_count<Desc>()> seen{};
  std::size_t hint = 0;
  std::size_t tags = 0;
  std::string_view key;
  while (r.next_key(key)) {
    if (!tag.empty() && key == tag) {
      // Checked as a string when the tag was looked for; another one is a tag given twice.
      if (++tags > 1) throw Reader::Refused{};
      continue;
    }
    if (!read_key_fast(desc, r, key, obj, seen.data(), hint)) r.skip();
  }
  if (!tag.empty() && tags != 1) throw Reader::Refused{};
  absent_fast(desc, obj, seen.data());
}

// The array form (already begun), values in declaration order.
template <class Desc, class C>
void read_array_fast(const Desc& desc, Reader& r, C& obj) {
  bool more = true;
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] auto one = [&](const auto& fld) {
          more = more && r.next_element();
          if (more) fld.read(r, obj);
          else if (fld.presence == Presence::defaulted) fld.absent(obj);
          else throw Reader::Refused{};
        };
        (one(f), ...);
      },
      desc.fields);
  if (more && r.next_element()) throw Reader::Refused{};
}

template <class Desc, class C>
void read_record_fast(const Desc& desc, Reader& r, C& obj) {
  switch (r.kind()) {
    case Reader::Kind::object:
      r.begin_object();
      read_object_fast(desc, r, obj);
      return;
    case Reader::Kind::array:
      if constexpr (!Desc::has_flat) {
        r.begin_array();
        read_array_fast(desc, r, obj);
        return;
      }
      [[fallthrough]];
    default: throw Reader::Refused{};
  }
}

}  // namespace detail

template <class T>
  requires HasRecord<T>
struct Codec<T> {
  static void write(Writer& w, const T& v) {
    w.begin_object();
    detail::write_fields(qv_json_record(Tag<T>{}), w, v);
    w.end_object();
  }
  static void read(const Value& v, T& out) {
    const auto& desc = qv_json_record(Tag<T>{});
    detail::read_record(desc, v, out, desc.display, desc.with_elements);
  }
  static void read(Reader& r, T& out) { detail::read_record_fast(qv_json_record(Tag<T>{}), r, out); }
};

// ---------------------------------------------------------------------------------------------
// Internally tagged unions

template <class A>
struct Alt {
  using Type = A;
  std::string_view tag_value;  // "group_info"
  std::string_view name;       // "GroupInfo"
};

template <class A>
Alt<A> alt(std::string_view tag_value, std::string_view name) {
  return {tag_value, name};
}

template <class V, class... As>
struct UnionDesc {
  std::string name;     // "Content"
  std::string tag;      // "t"
  std::string display;  // "internally tagged enum Content"
  std::tuple<As...> alts;
  std::vector<std::string_view> tag_values;
  std::array<std::string, sizeof...(As)> alt_display;        // "struct variant Content::Text"
  std::array<std::string, sizeof...(As)> alt_with_elements;  // "... with 5 elements"
};

template <class V, class... As>
UnionDesc<V, As...> union_of(std::string_view name, std::string_view tag, As... alts) {
  static_assert(std::is_same_v<V, std::variant<typename As::Type...>>,
                "the alternatives must list the variant's types in order");
  UnionDesc<V, As...> d{std::string(name), std::string(tag), "internally tagged enum " + std::string(name),
                        std::tuple<As...>(alts...), {}, {}, {}};
  std::size_t i = 0;
  (
      [&](const auto& a) {
        using A = typename std::decay_t<decltype(a)>::Type;
        d.tag_values.push_back(a.tag_value);
        d.alt_display[i] = "struct variant " + std::string(name) + "::" + std::string(a.name);
        constexpr std::size_t n = std::decay_t<decltype(qv_json_record(Tag<A>{}))>::size;
        d.alt_with_elements[i] = d.alt_display[i] + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
        ++i;
      }(alts),
      ...);
  return d;
}

template <class T>
  requires HasUnion<T>
struct Codec<T> {
  static void write(Writer& w, const T& v) {
    const auto& desc = qv_json_union(Tag<T>{});
    std::visit(
        [&](const auto& member) {
          using A = std::decay_t<decltype(member)>;
          constexpr std::size_t index = variant_index<A>();
          w.begin_object();
          w.key(desc.tag);
          w.string(std::get<index>(desc.alts).tag_value);
          detail::write_fields(qv_json_record(Tag<A>{}), w, member);
          w.end_object();
        },
        v);
  }

  static void read(const Value& v, T& out) {
    const auto& desc = qv_json_union(Tag<T>{});
    const Value* tag = nullptr;
    std::size_t offset = 0;
    if (v.is_object()) {
      if (repeated_key(v, desc.tag)) errors::duplicate_field(desc.tag);
      auto it = v.find(desc.tag);
      if (it == v.end()) errors::missing_field(desc.tag);
      tag = &*it;
    } else if (v.is_array()) {
      if (v.empty()) errors::missing_field(desc.tag);
      tag = &v[0];
      offset = 1;
    } else {
      errors::invalid_type(v, desc.display);
    }
    if (!tag->is_string()) errors::invalid_type(*tag, "variant identifier");
    const auto& name = tag->get_ref<const std::string&>();
    bool found = false;
    read_alternative(desc, name, v, offset, out, found, std::make_index_sequence<std::variant_size_v<T>>{});
    if (!found) errors::unknown_variant(name, desc.tag_values);
  }

  // The tag may come anywhere in the object: it is looked for first (the keys compared as
  // written, the values passed over), then the object is read again for the member's fields.
  static void read(Reader& r, T& out) {
    const auto& desc = qv_json_union(Tag<T>{});
    std::string_view name;
    bool object = false;
    switch (r.kind()) {
      case Reader::Kind::object: {
        object = true;
        r.begin_object();
        bool found = false;
        bool equal = false;
        while (r.next_key_is(desc.tag, equal)) {
          if (!equal) continue;
          if (found) throw Reader::Refused{};
          found = true;
          name = r.string();
        }
        if (!found) throw Reader::Refused{};
        r.rewind_object();
        break;
      }
      case Reader::Kind::array:
        r.begin_array();
        if (!r.next_element()) throw Reader::Refused{};
        name = r.string();
        break;
      default: throw Reader::Refused{};
    }
    bool found = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if (found || std::get<I>(desc.alts).tag_value != name) return;
            found = true;
            using A = std::variant_alternative_t<I, T>;
            const auto& member_desc = qv_json_record(Tag<A>{});
            using MemberDesc = std::decay_t<decltype(member_desc)>;
            A member{};
            if (object) {
              // A member field named like the tag would take the tag's value too.
              if (detail::field_table<MemberDesc, A>(member_desc).find(desc.tag, 0) < MemberDesc::size)
                throw Reader::Refused{};
              detail::read_object_fast(member_desc, r, member, desc.tag);
            } else if constexpr (!MemberDesc::has_flat) {
              detail::read_array_fast(member_desc, r, member);
            } else {
              throw Reader::Refused{};
            }
            out = std::move(member);
          }(),
          ...);
    }(std::make_index_sequence<std::variant_size_v<T>>{});
    if (!found) throw Reader::Refused{};
  }

 private:
  template <class A, std::size_t I = 0>
  static constexpr std::size_t variant_index() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, T>, A>) return I;
    else return variant_index<A, I + 1>();
  }

  template <class Desc, std::size_t... I>
  static void read_alternative(const Desc& desc, const std::string& name, const Value& v, std::size_t offset, T& out,
                               bool& found, std::index_sequence<I...>) {
    (
        [&] {
          if (found || std::get<I>(desc.alts).tag_value != name) return;
          found = true;
          using A = std::variant_alternative_t<I, T>;
          A member{};
          detail::read_record(qv_json_record(Tag<A>{}), v, member, desc.alt_display[I], desc.alt_with_elements[I],
                              offset);
          out = std::move(member);
        }(),
        ...);
  }
};

// ---------------------------------------------------------------------------------------------
// Enumerations of names: written as the member's name; read from that text or from an object
// holding the name as its only key with null as its value.

template <class E>
struct EnumDesc {
  std::string name;
  std::vector<std::pair<E, std::string_view>> members;
  std::vector<std::string_view> names() const {
    std::vector<std::string_view> out;
    for (const auto& m : members) out.push_back(m.second);
    return out;
  }
};

template <class T>
  requires HasEnum<T>
struct Codec<T> {
  static void write(Writer& w, T v) {
    for (const auto& [e, n] : qv_json_enum(Tag<T>{}).members) {
      if (e == v) {
        w.string(n);
        return;
      }
    }
    w.null();
  }
  static void read(const Value& v, T& out) {
    const auto& desc = qv_json_enum(Tag<T>{});
    const std::string* name = nullptr;
    if (v.is_string()) {
      name = &v.get_ref<const std::string&>();
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
      name = &v.begin().key();
    } else {
      errors::invalid_type(v, "enum " + desc.name);
    }
    for (const auto& [e, n] : desc.members) {
      if (n == *name) {
        out = e;
        return;
      }
    }
    errors::unknown_variant(*name, desc.names());
  }
  static void read(Reader& r, T& out) {
    const auto& desc = qv_json_enum(Tag<T>{});
    std::string_view name;
    if (r.kind() == Reader::Kind::string) {
      name = r.string();
    } else if (r.kind() == Reader::Kind::object) {
      r.begin_object();
      if (!r.next_key(name) || !r.null()) throw Reader::Refused{};
      std::string_view more;
      if (r.next_key(more)) throw Reader::Refused{};
    } else {
      throw Reader::Refused{};
    }
    for (const auto& [e, n] : desc.members) {
      if (n == name) {
        out = e;
        return;
      }
    }
    throw Reader::Refused{};
  }
};

// Name of an enumeration member, for callers that put it in a path or a text.
template <class T>
  requires HasEnum<T>
std::string_view name_of(T v) {
  for (const auto& [e, n] : qv_json_enum(Tag<T>{}).members)
    if (e == v) return n;
  return {};
}

// ---------------------------------------------------------------------------------------------
// Entry points

template <class T>
[[nodiscard]] std::expected<T, Error> from_value(const Value& v) {
  try {
    T out{};
    Codec<T>::read(v, out);
    return out;
  } catch (const ReadError& e) {
    return std::unexpected(Error{e.what()});
  }
}

// From a whole text by the strict reader alone: a value tree first, then the record.
template <class T>
[[nodiscard]] std::expected<T, Error> from_text_strict(std::string_view text) {
  auto parsed = parse_noting_repeats(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  RepeatScope scope(*parsed);
  return from_value<T>(parsed->value);
}

namespace detail {
template <class T, class... How>
[[nodiscard]] std::optional<T> read_fast_whole(std::string_view text, How... how) {
  if (!Reader::takes(text)) return std::nullopt;
  try {
    Reader r(text, how...);
    T out{};
    read_fast<Codec<T>>(r, out);
    r.finish();
    return out;
  } catch (const Reader::Refused&) {
  } catch (const ReadError&) {
  }
  return std::nullopt;
}
}  // namespace detail

// From a whole text by the fast reader alone; none when it does not take the text (the strict
// reader then has the answer, an error or not).
template <class T>
[[nodiscard]] std::optional<T> from_text_fast(std::string_view text) {
  return detail::read_fast_whole<T>(text);
}

// From a whole text. A key given twice keeps its later value in a map; as a record's field or a
// union's tag it is refused ("duplicate field"). The fast reader reads it when it can; any
// other text, and every error with its exact text, is the strict reader's.
template <class T>
[[nodiscard]] std::expected<T, Error> from_text(std::string_view text) {
  if (auto fast = from_text_fast<T>(text)) return std::move(*fast);
  return from_text_strict<T>(text);
}

// The same for a text followed in memory by `kReadPadding` readable bytes: the fast reader reads
// it where it lies, without copying it (large texts such as the message store).
// With a `parallel`, its maps of records read their values side by side; the result is the same.
template <class T>
[[nodiscard]] std::expected<T, Error> from_padded_text(std::string_view text, const Parallel* parallel = nullptr) {
  if (auto fast = detail::read_fast_whole<T>(text, Reader::padded, parallel)) return std::move(*fast);
  return from_text_strict<T>(text);
}

template <class T>
std::string to_text(const T& v) {
  Writer w;
  Codec<T>::write(w, v);
  return w.take();
}

template <class T>
Value to_value(const T& v) {
  auto parsed = parse(to_text(v));
  return parsed ? std::move(*parsed) : Value();
}

}  // namespace quorvelle::json

// Declares the JSON form of a record. Use inside the record's namespace, after the struct.
// In the field list, `Self` is the record type and req/opt/def/flat are in scope.
#define QV_RECORD(Type, ...)                                                                      \
  [[maybe_unused]] inline const auto& qv_json_record(::quorvelle::json::Tag<Type>) {              \
    using Self = Type;                                                                            \
    using namespace ::quorvelle::json::decl;                                                      \
    static const auto desc = ::quorvelle::json::record<Self>(#Type __VA_OPT__(, ) __VA_ARGS__);  \
    return desc;                                                                                  \
  }

// Declares an internally tagged union over a std::variant alias: its name, its tag key, and one
// alt<Member>("tag_value", "MemberName") per alternative in the variant's order. Use it in the
// namespace of the alternatives (argument-dependent lookup finds it there).
#define QV_UNION(Type, TagKey, ...)                                                       \
  [[maybe_unused]] inline const auto& qv_json_union(::quorvelle::json::Tag<Type>) {       \
    using ::quorvelle::json::alt;                                                         \
    static const auto desc = ::quorvelle::json::union_of<Type>(#Type, TagKey, __VA_ARGS__); \
    return desc;                                                                          \
  }

// Declares an enumeration of names: {Enum::member, "name"}, ...
#define QV_ENUM(Type, ...)                                                               \
  [[maybe_unused]] inline const auto& qv_json_enum(::quorvelle::json::Tag<Type>) {       \
    static const ::quorvelle::json::EnumDesc<Type> desc{#Type, {__VA_ARGS__}};           \
    return desc;                                                                         \
  }
