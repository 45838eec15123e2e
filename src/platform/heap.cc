#include "platform/heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define SLIMTUNE_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define SLIMTUNE_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define SLIMTUNE_POISON(address, size) ((void)(address), (void)(size))
#define SLIMTUNE_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace slimtune::platform {
namespace {

constexpr std::size_t kAlignment = 16;
// Released ranges at least this large go back to the operating system.
constexpr std::size_t kReturnToSystem = std::size_t{256} << 10;

std::size_t PageSize() {
  static const std::size_t page = [] {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
  }();
  return page;
}

std::size_t RoundUp(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

Heap::Heap(std::size_t budget) : budget_(budget) {
  // The whole budget is reserved at once; pages cost memory only once they are touched.
  void* region = MAP_FAILED;
  for (std::size_t length = std::max<std::size_t>(budget_, 1);; length /= 2) {
    region =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region != MAP_FAILED) {
      if (length < budget_) {
        // Short of address space: keep half of what could be had, so that the file buffers
        // and the rest of the program find room too.
        const std::size_t kept = RoundUp(length / 2, PageSize());
        if (kept < length) munmap(static_cast<unsigned char*>(region) + kept, length - kept);
        length = kept;
      }
      budget_ = std::min(budget_, length);
      break;
    }
    // Half of the next try is kept: it must still be a heap worth having.
    if (length / 2 < std::min(budget_, 2 * kSmallestBudget)) {
      NoteRefusedAllocation(budget_);
      throw std::bad_alloc();
    }
  }
  base_ = static_cast<unsigned char*>(region);
}

Heap::~Heap() { munmap(base_, std::max<std::size_t>(budget_, 1)); }

void* Heap::Allocate(std::size_t size) {
  // used_ is a multiple of the alignment unless the budget is used up to its last byte.
  const std::size_t start = used_;
  if (size > budget_ - start) Fail(size);
  const std::size_t end = start + size;
  SLIMTUNE_UNPOISON(base_ + start, size);
  // Fresh pages are zero; only bytes that an earlier block used need clearing.
  if (start < high_water_) std::memset(base_ + start, 0, std::min(end, high_water_) - start);
  used_ = std::min(RoundUp(end, kAlignment), budget_);
  // Under AddressSanitizer the padding after a block, and what Release drops, may not be
  // touched: a record read past its end is reported.
  SLIMTUNE_POISON(base_ + end, used_ - end);
  high_water_ = std::max(high_water_, end);
  if (hook_) hook_(0);
  return base_ + start;
}

void Heap::Release(std::size_t mark) {
  if (mark >= used_) return;
  SLIMTUNE_POISON(base_ + mark, used_ - mark);
  used_ = mark;
  // Give whole pages of a large released range back, so a small file after a large one
  // does not keep the large one's memory resident. Those pages read as zero again.
  const std::size_t first_page = RoundUp(mark, PageSize());
  if (high_water_ > first_page && high_water_ - first_page >= kReturnToSystem) {
    const std::size_t length = RoundUp(high_water_, PageSize()) - first_page;
    if (madvise(base_ + first_page, length, MADV_DONTNEED) == 0) high_water_ = first_page;
  }
}

void Heap::Fail(std::size_t size) {
  NoteRefusedAllocation(size);
  if (hook_) hook_(size);
  throw std::bad_alloc();
}

}  // namespace slimtune::platform
