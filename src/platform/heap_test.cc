#include "platform/heap.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "gtest/gtest.h"

namespace slimtune::platform {
namespace {

bool AllZero(const void* block, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// How many pages of [block, block + size) are resident.
std::size_t ResidentPages(const void* block, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(block) / page * page;
  const std::size_t pages = (reinterpret_cast<std::uintptr_t>(block) + size - start + page - 1) / page;
  std::vector<unsigned char> vec(pages);
  if (mincore(reinterpret_cast<void*>(start), pages * page, vec.data()) != 0) return SIZE_MAX;
  std::size_t resident = 0;
  for (unsigned char v : vec) resident += v & 1;
  return resident;
}

TEST(HeapTest, ReleaseDropsEverythingAfterTheMark) {
  Heap heap(1 << 20);
  void* kept = heap.Allocate(100);
  const std::size_t mark = heap.Mark();
  const std::int64_t free_at_mark = heap.FreeBytes();
  void* first = heap.Allocate(1000);
  heap.Allocate(5000);
  EXPECT_LT(heap.FreeBytes(), free_at_mark - 6000);

  heap.Release(mark);
  EXPECT_EQ(heap.FreeBytes(), free_at_mark);
  EXPECT_EQ(heap.Mark(), mark);
  // The next block takes the place of the first one released; the kept one is untouched.
  EXPECT_EQ(heap.Allocate(10), first);
  EXPECT_LT(static_cast<char*>(kept), static_cast<char*>(first));

  // A mark above the current position changes nothing.
  const std::int64_t free_now = heap.FreeBytes();
  heap.Release(heap.Mark() + 4096);
  EXPECT_EQ(heap.FreeBytes(), free_now);
}

TEST(HeapTest, FreeBytesCountsTheWholeBudget) {
  Heap heap(1000);
  EXPECT_EQ(heap.Budget(), 1000u);
  EXPECT_EQ(heap.FreeBytes(), 1000);
  heap.Allocate(1);
  EXPECT_EQ(heap.FreeBytes(), 1000 - 16);  // the block is rounded up to the alignment
}

TEST(HeapTest, BlocksAreAlignedAndNeverNull) {
  Heap heap(1 << 16);
  for (std::size_t size : {1u, 3u, 0u, 17u, 16u, 0u, 255u, 1u}) {
    void* block = heap.Allocate(size);
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << size;
  }
}

TEST(HeapTest, TheLastByteOfTheBudgetCanBeAllocated) {
  Heap heap(100);  // not a multiple of the alignment
  heap.Allocate(96);
  EXPECT_NE(heap.Allocate(4), nullptr);
  EXPECT_EQ(heap.FreeBytes(), 0);
  EXPECT_NE(heap.Allocate(0), nullptr);  // nothing asked, nothing needed
  EXPECT_THROW(heap.Allocate(1), std::bad_alloc);
}

TEST(HeapTest, ReusedMemoryIsZeroFilled) {
  // Small releases keep their pages; large ones return them to the system. Both must read
  // as zero afterwards, also in the part of a page in front of the mark.
  for (std::size_t size : {std::size_t{3000}, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    Heap heap(8 << 20);
    heap.Allocate(40);  // the mark is not on a page boundary
    const std::size_t mark = heap.Mark();
    std::memset(heap.Allocate(size), 0xA5, size);
    std::memset(heap.Allocate(100), 0x5A, 100);
    heap.Release(mark);

    // Odd sizes, so blocks fall across the old ones' edges.
    void* a = heap.Allocate(7);
    void* b = heap.Allocate(size + 50);
    EXPECT_TRUE(AllZero(a, 7));
    EXPECT_TRUE(AllZero(b, size + 50));
  }
}

TEST(HeapTest, LargeReleasesGiveThePagesBack) {
  Heap heap(16 << 20);
  const std::size_t mark = heap.Mark();
  constexpr std::size_t kSize = 4 << 20;
  void* block = heap.Allocate(kSize);
  std::memset(block, 1, kSize);
  ASSERT_GT(ResidentPages(block, kSize), 0u);
  heap.Release(mark);
  EXPECT_EQ(ResidentPages(block, kSize), 0u);
}

TEST(HeapTest, TheHookHearsEveryAllocation) {
  Heap heap(1000);
  std::vector<std::size_t> calls;
  heap.set_hook([&](std::size_t size) {
    // The readout refreshed by the hook must already see the new block.
    if (size == 0) {
      EXPECT_LT(heap.FreeBytes(), 1000);
    }
    calls.push_back(size);
  });
  heap.Allocate(10);
  heap.Allocate(0);
  heap.AllocateArray<std::uint32_t>(20);
  EXPECT_EQ(calls, (std::vector<std::size_t>{0, 0, 0}));

  // When the hook returns from a failed allocation, Allocate still does not.
  calls.clear();
  const std::int64_t free_before = heap.FreeBytes();
  EXPECT_THROW(heap.Allocate(2000), std::bad_alloc);
  EXPECT_EQ(calls, (std::vector<std::size_t>{2000}));
  EXPECT_EQ(heap.FreeBytes(), free_before);
  // The size is noted for whoever catches the std::bad_alloc.
  EXPECT_EQ(LastRefusedAllocation(), 2000u);
}

TEST(HeapTest, AThrowingHookEndsTheAllocation) {
  struct OutOfMemory {
    std::size_t size;
  };
  Heap heap(256);
  heap.set_hook([](std::size_t size) {
    if (size != 0) throw OutOfMemory{size};
  });
  heap.Allocate(200);
  try {
    heap.Allocate(100);
    FAIL() << "no exception";
  } catch (const OutOfMemory& error) {
    EXPECT_EQ(error.size, 100u);
  }
  // The heap is as it was: what is left can still be had.
  EXPECT_NE(heap.Allocate(48), nullptr);
  EXPECT_EQ(heap.FreeBytes(), 0);
}

TEST(HeapTest, HugeArrayCountsFailWithoutWrapping) {
  Heap heap(1 << 20);
  std::vector<std::size_t> calls;
  heap.set_hook([&](std::size_t size) { calls.push_back(size); });
  // count * 8 wraps around to a small number; the request must fail, not succeed small.
  EXPECT_THROW(heap.AllocateArray<std::uint64_t>((SIZE_MAX / 8) + 2), std::bad_alloc);
  EXPECT_THROW(heap.AllocateArray<std::uint64_t>(SIZE_MAX), std::bad_alloc);
  EXPECT_THROW(heap.AllocateArray<std::uint32_t>((1 << 20) / 4 + 1), std::bad_alloc);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_GT(calls[0], heap.Budget());
  EXPECT_GT(calls[1], heap.Budget());
  EXPECT_EQ(calls[2], std::size_t{(1 << 20) + 4});
  EXPECT_EQ(heap.FreeBytes(), 1 << 20);

  auto* exact = heap.AllocateArray<std::uint32_t>((1 << 20) / 4);
  EXPECT_TRUE(AllZero(exact, 1 << 20));
}

#if !defined(__SANITIZE_ADDRESS__)
// The address space the process holds now, in bytes.
std::size_t AddressSpaceInUse() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
  if (statm != nullptr) std::fclose(statm);
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// In a child process: the address space limited to what is in use plus `headroom`, then a
// default heap made. Exits with 0 when `check` holds for it, or, when no heap could be made,
// with 2 if the failure was noted with the size asked for, else 1.
[[noreturn]] void WithLimitedAddressSpace(std::size_t headroom, bool (*check)(Heap& heap)) {
  const rlimit limit{AddressSpaceInUse() + headroom, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
  try {
    Heap heap;
    _exit(check(heap) ? 0 : 1);
  } catch (const std::bad_alloc&) {
    _exit(LastRefusedAllocation() == Heap::kDefaultBudget ? 2 : 1);
  }
}

// Between 8 and 32 MB of heap where 48 MB were to spare, all of it usable, and room left over.
bool HalfOfWhatFits(Heap& heap) {
  const std::size_t budget = heap.Budget();
  if (budget < (std::size_t{8} << 20) || budget > (std::size_t{32} << 20)) return false;
  auto* all = static_cast<unsigned char*>(heap.Allocate(budget));
  std::memset(all, 1, budget);
  void* more = std::malloc(std::size_t{8} << 20);
  const bool ok = more != nullptr && heap.FreeBytes() == 0;
  std::free(more);
  return ok;
}

TEST(HeapDeathTest, UnderAnAddressSpaceLimitTheHeapMakesDoWithHalfOfWhatItCanHave) {
  EXPECT_EXIT(WithLimitedAddressSpace(std::size_t{48} << 20, HalfOfWhatFits), ::testing::ExitedWithCode(0),
              "");
  // With less than a smallest heap to spare: no heap, and the failure noted.
  EXPECT_EXIT(WithLimitedAddressSpace(Heap::kSmallestBudget / 2, [](Heap&) { return false; }),
              ::testing::ExitedWithCode(2), "");
}
#endif

}  // namespace
}  // namespace slimtune::platform

#if defined(__SANITIZE_ADDRESS__)
namespace slimtune::platform {
namespace {

// Under AddressSanitizer a read past a block, or into what Release dropped, is reported.
TEST(HeapDeathTest, ReadsOutsideBlocksAreReportedUnderAddressSanitizer) {
  Heap heap(1 << 20);
  auto* block = static_cast<volatile unsigned char*>(heap.Allocate(9));
  EXPECT_EQ(block[8], 0);
  EXPECT_DEATH((void)block[9], "AddressSanitizer");
  const std::size_t mark = heap.Mark();
  auto* dropped = static_cast<volatile unsigned char*>(heap.Allocate(32));
  heap.Release(mark);
  EXPECT_DEATH((void)dropped[0], "AddressSanitizer");
  // Given out again, the memory may be used.
  auto* again = static_cast<volatile unsigned char*>(heap.Allocate(32));
  EXPECT_EQ(again[31], 0);
}

}  // namespace
}  // namespace slimtune::platform
#endif
