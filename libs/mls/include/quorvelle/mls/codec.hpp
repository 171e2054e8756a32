#pragma once
// The TLS presentation language as RFC 9420 uses it (section 2.1): fixed-width big-endian
// integers, vectors with a variable-length size header (1, 2 or 4 bytes, minimal form only),
// optional<T> as a presence byte. A struct takes part by naming its fields once, in wire order:
//
//   struct Lifetime {
//     std::uint64_t not_before = 0;
//     std::uint64_t not_after = 0;
//     QV_TLS_FIELDS(not_before, not_after)
//   };
//
// Types whose shape depends on a tag (select) write their own tls_write / tls_read overloads,
// found by argument-dependent lookup.
//
// Decoding never trusts a length before it has checked that the bytes are there, so no
// allocation is driven by an unchecked length. Errors inside the codec are thrown as
// DecodeError; the library catches them at its public boundary and returns them as values.
#include <concepts>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/secret.hpp"

namespace quorvelle::mls::tls {

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The largest vector a varint header can announce (2^30 - 1).
inline constexpr std::size_t max_vector_size = (std::size_t{1} << 30) - 1;

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { be(v, 2); }
  void u32(std::uint32_t v) { be(v, 4); }
  void u64(std::uint64_t v) { be(v, 8); }
  void varint(std::size_t v);
  void raw(ByteView bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void opaque(ByteView bytes) {
    varint(bytes.size());
    raw(bytes);
  }
  // Starts a vector whose size is known only after its elements are written.
  std::size_t begin_vector() {
    mark_.push_back(out_.size());
    return out_.size();
  }
  void end_vector();

  ByteView bytes() const& { return {out_.data(), out_.size()}; }
  Bytes bytes() && { return Bytes(out_.begin(), out_.end()); }
  // The encoding as a secret, for records that carry keys or secrets.
  SecretBytes secret_bytes() && { return SecretBytes(bytes()); }

 private:
  void be(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // What is written may hold secrets (group states, group secrets, private keys): every buffer
  // the encoding grows through is wiped when it is released.
  std::vector<std::uint8_t, WipingAllocator<std::uint8_t>> out_;
  std::vector<std::size_t> mark_;
};

class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}

  std::uint8_t u8() { return static_cast<std::uint8_t>(be(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(be(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(be(4)); }
  std::uint64_t u64() { return be(8); }
  std::size_t varint();
  ByteView raw(std::size_t n) {
    need(n);
    ByteView v = data_.subspan(pos_, n);
    pos_ += n;
    return v;
  }
  Bytes opaque() {
    ByteView v = raw(varint());
    return Bytes(v.begin(), v.end());
  }
  // A reader over the next vector's bytes (its size header already checked against the input).
  Reader sub() { return Reader(raw(varint())); }

  bool empty() const { return pos_ == data_.size(); }
  std::size_t remaining() const { return data_.size() - pos_; }
  std::size_t position() const { return pos_; }
  ByteView consumed_since(std::size_t start) const { return data_.subspan(start, pos_ - start); }
  void expect_end() const {
    if (!empty()) throw DecodeError("trailing bytes");
  }

 private:
  void need(std::size_t n) const {
    if (n > remaining()) throw DecodeError("truncated input");
  }
  std::uint64_t be(int n) {
    need(static_cast<std::size_t>(n));
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | data_[pos_ + static_cast<std::size_t>(i)];
    pos_ += static_cast<std::size_t>(n);
    return v;
  }
  ByteView data_;
  std::size_t pos_ = 0;
};

// ---- generic encoding ------------------------------------------------------------------------

template <class T>
concept HasFields = requires(T& t) { t.tls_fields([](auto&...) {}); };

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
void write(Writer& w, const T& v);
template <class T>
void read(Reader& r, T& v);

inline void tls_write(Writer& w, const SecretBytes& v) { w.opaque(v.view()); }
inline void tls_read(Reader& r, SecretBytes& v) { v = SecretBytes(r.raw(r.varint())); }

template <class T>
void write(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    w.u8(v);
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    w.u16(v);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    w.u32(v);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    w.u64(v);
  } else if constexpr (std::is_enum_v<T>) {
    write(w, static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_same_v<T, Bytes>) {
    w.opaque(v);
  } else if constexpr (is_vector<T>::value) {
    w.begin_vector();
    for (const auto& e : v) write(w, e);
    w.end_vector();
  } else if constexpr (is_optional<T>::value) {
    w.u8(v ? 1 : 0);
    if (v) write(w, *v);
  } else if constexpr (HasFields<T>) {
    v.tls_fields([&w](const auto&... f) { (write(w, f), ...); });
  } else {
    tls_write(w, v);
  }
}

template <class T>
void read(Reader& r, T& v) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    v = r.u8();
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    v = r.u16();
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    v = r.u32();
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    v = r.u64();
  } else if constexpr (std::is_enum_v<T>) {
    std::underlying_type_t<T> u{};
    read(r, u);
    v = static_cast<T>(u);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    v = r.opaque();
  } else if constexpr (is_vector<T>::value) {
    Reader sub = r.sub();
    v.clear();
    while (!sub.empty()) {
      std::size_t before = sub.remaining();
      read(sub, v.emplace_back());
      if (sub.remaining() == before) throw DecodeError("empty vector element");
    }
  } else if constexpr (is_optional<T>::value) {
    std::uint8_t present = r.u8();
    if (present == 0) {
      v.reset();
    } else if (present == 1) {
      read(r, v.emplace());
    } else {
      throw DecodeError("bad optional flag");
    }
  } else if constexpr (HasFields<T>) {
    v.tls_fields([&r](auto&... f) { (read(r, f), ...); });
  } else {
    tls_read(r, v);
  }
}

template <class T>
Bytes encode(const T& v) {
  Writer w;
  write(w, v);
  return std::move(w).bytes();
}

// Encodes a record that carries secrets into a wiping buffer.
template <class T>
SecretBytes encode_secret(const T& v) {
  Writer w;
  write(w, v);
  return std::move(w).secret_bytes();
}

// Decodes exactly the given bytes: trailing bytes are an error.
template <class T>
T decode(ByteView bytes) {
  Reader r(bytes);
  T v{};
  read(r, v);
  r.expect_end();
  return v;
}

}  // namespace quorvelle::mls::tls

// Names the fields of a struct in wire order (see the top of this file).
#define QV_TLS_FIELDS(...)                    \
  template <class F>                          \
  void tls_fields(F&& f) {                    \
    f(__VA_ARGS__);                           \
  }                                           \
  template <class F>                          \
  void tls_fields(F&& f) const {              \
    f(__VA_ARGS__);                           \
  }
