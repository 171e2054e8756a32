#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>

#include "quorvelle/base/buffer.hpp"
#include "quorvelle/base/bytes.hpp"

namespace quorvelle {
namespace {

// The "VmFlags" line of the mapping that holds `p`, from /proc/self/smaps; empty when not found.
std::string vm_flags_of(const void* p) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = address >= from && address < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return {};
}

// A buffer on both sides of the size where it takes pages of its own: growing,
// shrinking, copying and moving keep every byte, and a buffer handed from one side to the other
// is freed the way it was allocated.
TEST(BufferBytes, BuffersAcrossTheLargeSizeKeepTheirBytes) {
  auto pattern = [](std::size_t i) { return static_cast<std::uint8_t>(i * 131 + 7); };
  auto holds_pattern = [&](const BufferBytes& b, std::size_t n) {
    if (b.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (b[i] != pattern(i)) return false;
    return true;
  };
  for (std::size_t n : {std::size_t{100}, kLargeBufferBytes - 1, kLargeBufferBytes, 3 * kLargeBufferBytes + 5}) {
    SCOPED_TRACE(n);
    BufferBytes grown;
    for (std::size_t i = 0; i < n; ++i) grown.push_back(pattern(i));
    EXPECT_TRUE(holds_pattern(grown, n));
    BufferBytes sized;
    sized.resize(n);
    for (std::size_t i = 0; i < n; ++i) sized[i] = pattern(i);
    sized.resize(n + kLargeBufferBytes);  // across the size, or further past it
    sized.resize(n);
    sized.shrink_to_fit();
    EXPECT_TRUE(holds_pattern(sized, n));
    BufferBytes copy = sized;
    BufferBytes moved = std::move(sized);
    EXPECT_TRUE(holds_pattern(copy, n));
    EXPECT_TRUE(holds_pattern(moved, n));
    copy = BufferBytes(3, 1);  // the large buffer freed, a small one in its place
    EXPECT_EQ(copy, (BufferBytes{1, 1, 1}));
  }
}

// From 1 MiB on, a buffer starts a page of its own (not a heap block) advised as huge pages
// where the kernel knows them.
TEST(BufferBytes, LargeBufferHasPagesOfItsOwnAdvisedAsHuge) {
  BufferBytes large(kLargeBufferBytes);
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.data()) % page, 0u);
  const std::string flags = vm_flags_of(large.data());
  ASSERT_FALSE(flags.empty());
  if (std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
  }

  BufferBytes small(kLargeBufferBytes - 1);
  EXPECT_EQ(vm_flags_of(small.data()).find(" hg"), std::string::npos);
}

// The advice over another allocator's buffer covers its whole pages and nothing around them.
TEST(BufferBytes, AdviceOverAnotherBufferKeepsToItsPages) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no huge pages";
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* mapped = ::mmap(nullptr, 8 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* region = static_cast<std::uint8_t*>(mapped);
  // From within its second page to within its seventh: the third to the sixth are advised.
  advise_huge_pages(region + page + 1, 5 * page);
  struct Case {
    std::size_t page;
    bool advised;
  };
  for (auto c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{5, true}, Case{6, false}, Case{7, false}}) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(vm_flags_of(region + c.page * page).find(" hg") != std::string::npos, c.advised);
  }
  ::munmap(region, 8 * page);
}

// Growing within the capacity leaves the bytes as they are (no zero-filling pass), large or small.
TEST(BufferBytes, GrowingDoesNotZeroFill) {
  for (std::size_t n : {std::size_t{4096}, 2 * kLargeBufferBytes}) {
    SCOPED_TRACE(n);
    BufferBytes buffer(n);
    std::iota(buffer.begin(), buffer.end(), std::uint8_t{1});
    buffer.resize(1);
    buffer.resize(n);
    EXPECT_EQ(buffer[n - 1], static_cast<std::uint8_t>(n));
    EXPECT_EQ(buffer[n / 2], static_cast<std::uint8_t>(n / 2 + 1));
  }
}

// No memory is std::bad_alloc, never a pointer to nothing.
TEST(BufferBytes, NoMemoryThrowsBadAlloc) {
  BufferAllocator<std::uint8_t> allocator;
  EXPECT_THROW((void)allocator.allocate(std::numeric_limits<std::size_t>::max() / 2), std::bad_alloc);
  BufferAllocator<std::uint64_t> wide;
  EXPECT_THROW((void)wide.allocate(std::numeric_limits<std::size_t>::max() / 4), std::bad_array_new_length);
}

}  // namespace
}  // namespace quorvelle
