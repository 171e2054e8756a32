/*
 * Keeps secrets in ordinary containers whose allocator overwrites each heap block before freeing
 * it. SecretBytes relies on that for growth and release, while SecretString also clears its own
 * storage by hand, because short text sits inside the string object where the allocator never sees
 * it. Both empty the source of a move and compare through equal_constant_time. Views and pointers
 * they hand out are borrowed, and end with the next growth, wipe or destruction.
 */
#pragma once
// Buffers for key material, passwords, phrases and plaintext copies: their memory is wiped
// before it is released, and they never print themselves.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle {

// Overwrites memory in a way the optimiser may not drop.
void secure_wipe(void* data, std::size_t size) noexcept;

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  // Containers rebind their allocator to other element types, which needs this conversion; there
  // is no state to carry over.
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    // Must come before the release, after which the memory is no longer ours. Containers pass the
    // full allocated count as n, so spare capacity is overwritten as well.
    secure_wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  // With no state, any instance may free what another allocated, so move assignment can take over
  // the block instead of copying its elements.
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) noexcept { return true; }
};

// A byte buffer whose every allocation is wiped on release (growth included).
class SecretBytes {
 public:
  SecretBytes() = default;
  // Gives `size` zero bytes. Parentheses matter: SecretBytes(32) holds 32 zeros, whereas
  // SecretBytes{32} picks the initializer list and holds the single byte 32.
  explicit SecretBytes(std::size_t size) : data_(size) {}
  explicit SecretBytes(ByteView bytes) : data_(bytes.begin(), bytes.end()) {}
  SecretBytes(std::initializer_list<std::uint8_t> init) : data_(init) {}
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes&) = default;
  SecretBytes(SecretBytes&& other) noexcept : data_(std::move(other.data_)) { other.data_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    data_ = std::move(other.data_);
    other.data_.clear();
    return *this;
  }
  ~SecretBytes() { wipe(); }

  std::uint8_t* data() noexcept { return data_.data(); }
  const std::uint8_t* data() const noexcept { return data_.data(); }
  std::size_t size() const noexcept { return data_.size(); }
  bool empty() const noexcept { return data_.empty(); }
  void resize(std::size_t n) { data_.resize(n); }
  // `bytes` must not view this same buffer, since vector insertion does not allow a source range
  // inside itself.
  void append(ByteView bytes) { data_.insert(data_.end(), bytes.begin(), bytes.end()); }
  std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }
  auto begin() noexcept { return data_.begin(); }
  auto end() noexcept { return data_.end(); }
  auto begin() const noexcept { return data_.begin(); }
  auto end() const noexcept { return data_.end(); }

  ByteView view() const noexcept { return {data_.data(), data_.size()}; }
  std::span<std::uint8_t> span() noexcept { return {data_.data(), data_.size()}; }
  operator ByteView() const noexcept { return view(); }

  // Zeroes the contents in place and empties the buffer.
  void wipe() noexcept {
    secure_wipe(data_.data(), data_.size());
    data_.clear();
  }

  // Constant-time comparison.
  friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept {
    return equal_constant_time(a.view(), b.view());
  }

 private:
  std::vector<std::uint8_t, WipingAllocator<std::uint8_t>> data_;
};

// A text secret (password, lock code, phrase, token). The inline small-string buffer is wiped
// too, on destruction and after a move.
class SecretString {
 public:
  using Storage = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
  SecretString() = default;
  explicit SecretString(std::string_view text) : s_(text.begin(), text.end()) {}
  SecretString(const SecretString&) = default;
  SecretString& operator=(const SecretString&) = default;
  // Moving a short string copies its characters out of the inline buffer, so the source still
  // holds them until it is wiped.
  SecretString(SecretString&& other) noexcept : s_(std::move(other.s_)) { other.wipe(); }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      // Wiped first because a shorter incoming text would overwrite only part of the old one; the
      // self-check above keeps this from destroying the value being assigned.
      wipe();
      s_ = std::move(other.s_);
      other.wipe();
    }
    return *this;
  }
  ~SecretString() { wipe(); }

  std::string_view view() const noexcept { return {s_.data(), s_.size()}; }
  ByteView bytes() const noexcept { return as_bytes(view()); }
  const char* data() const noexcept { return s_.data(); }
  std::size_t size() const noexcept { return s_.size(); }
  bool empty() const noexcept { return s_.empty(); }
  void append(std::string_view t) { s_.append(t.data(), t.size()); }
  void push_back(char c) { s_.push_back(c); }
  void wipe() noexcept {
    // Runs over the capacity, not the size, to reach characters left behind by an earlier, longer
    // text.
    secure_wipe(s_.data(), s_.capacity());
    s_.clear();
  }
  friend bool operator==(const SecretString& a, const SecretString& b) noexcept {
    return equal_constant_time(a.bytes(), b.bytes());
  }

 private:
  Storage s_;
};

}  // namespace quorvelle
