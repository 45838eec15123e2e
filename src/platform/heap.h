// The heap of one run: a bump arena with a fixed budget. Blocks are never freed one by
// one; Release() drops everything allocated after a Mark(). Every successful allocation
// is reported to the hook with size 0 (the panel's memory readout follows it); an
// allocation that does not fit is reported with its size, and the hook is expected to
// throw (it ends the run). If it returns, Allocate throws std::bad_alloc.
//
// The budget is address space reserved at construction. Where the process may not have
// that much (a limit such as `ulimit -v`), the heap makes do with less, leaving as much
// again for the rest of the program; only when not even a small heap fits does the
// constructor throw std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "platform/out_of_memory.h"

namespace slimtune::platform {

class Heap {
 public:
  using Hook = std::function<void(std::size_t size)>;

  // Enough for the largest module the format can express (256 patterns of 65,535 bytes) after a
  // list of 100,000 names of the longest length a directory allows.
  static constexpr std::size_t kDefaultBudget = std::size_t{128} << 20;

  // Short of address space, the constructor keeps no heap smaller than this (or than the
  // budget asked for): it fails instead.
  static constexpr std::size_t kSmallestBudget = std::size_t{64} << 10;

  explicit Heap(std::size_t budget = kDefaultBudget);
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // Zero-filled, 16-byte aligned. Never returns null.
  void* Allocate(std::size_t size);
  template <class T>
  T* AllocateArray(std::size_t count) {
    // Zero bytes are a valid value of T: a trivially copyable type whose members are all
    // numbers, flags and pointers.
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (count > Budget() / sizeof(T)) Fail(count * sizeof(T) > count ? count * sizeof(T) : SIZE_MAX);
    return static_cast<T*>(Allocate(count * sizeof(T)));
  }

  std::size_t Mark() const { return used_; }
  void Release(std::size_t mark);

  // Bytes still available, as the memory readout shows them.
  std::int64_t FreeBytes() const { return static_cast<std::int64_t>(budget_ - used_); }
  std::size_t Budget() const { return budget_; }

  void set_hook(Hook hook) { hook_ = std::move(hook); }

 private:
  [[noreturn]] void Fail(std::size_t size);

  unsigned char* base_ = nullptr;
  std::size_t budget_ = 0;
  std::size_t used_ = 0;
  std::size_t high_water_ = 0;
  Hook hook_;
};

}  // namespace slimtune::platform
