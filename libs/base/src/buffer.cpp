/*
 * Maps large zero-filled blocks directly from the kernel and asks for huge pages behind them. A
 * block must be freed with the byte count it was allocated with, as munmap needs the length.
 */
#include "quorvelle/base/buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace quorvelle {

void advise_huge_pages(void* p, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Shrinks the range inward to whole pages, as madvise needs an aligned start: with 4096-byte
  // pages, address 5000 and 10000 bytes give 8192 to 12288.
  const auto from = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
  const auto to = (reinterpret_cast<std::uintptr_t>(p) + bytes) / page * page;
  // Only advice: 4 KiB pages do as well, if slower.
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void* allocate_large_pages(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  advise_huge_pages(p, bytes);
  return p;
}

void free_large_pages(void* p, std::size_t bytes) noexcept { ::munmap(p, bytes); }

}  // namespace quorvelle
