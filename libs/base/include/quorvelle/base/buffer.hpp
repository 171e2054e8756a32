#pragma once
// Byte buffers for large transfers (a download, an opened attachment): a buffer of 1 MiB or more
// gets pages of its own, asked for as huge pages where the system gives them, so that the first
// write over many megabytes takes a few page faults rather than one per 4 KiB; a smaller one
// comes from the ordinary heap. Growing a buffer leaves the new bytes uninitialised rather than
// zeroed: these buffers are written over in full at once (an opening straight into them, bytes
// appended as they arrive), so a zero-filling pass over a large file would only be wasted.
// Plain bytes: a buffer that held a secret is wiped by its owner, as any other.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvelle {

inline constexpr std::size_t kLargeBufferBytes = 1024 * 1024;

// Pages of their own for `bytes` bytes (a multiple of the page size or not), advised as huge
// pages; std::bad_alloc when there is no memory. Released with free_large_pages and the same size.
void* allocate_large_pages(std::size_t bytes);
void free_large_pages(void* p, std::size_t bytes) noexcept;
// Asks for huge pages over the whole pages inside [p, p + bytes) of a buffer that another
// allocator gave (a string, say), before its first write. Only advice: nothing changes when the
// system does not take it.
void advise_huge_pages(void* p, std::size_t bytes) noexcept;

template <class T>
struct BufferAllocator {
  using value_type = T;
  BufferAllocator() = default;
  template <class U>
  BufferAllocator(const BufferAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    if (n * sizeof(T) >= kLargeBufferBytes) return static_cast<T*>(allocate_large_pages(n * sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) >= kLargeBufferBytes) free_large_pages(p, n * sizeof(T));
    else std::allocator<T>().deallocate(p, n);
  }
  // Value-initialisation (resize, a vector of n elements) leaves the memory as it is.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  friend bool operator==(const BufferAllocator&, const BufferAllocator&) noexcept { return true; }
};

using BufferBytes = std::vector<std::uint8_t, BufferAllocator<std::uint8_t>>;

}  // namespace quorvelle
