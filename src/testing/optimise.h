// The nine stages of one module, run on bytes in memory: what the per-file job does, without
// files, for tests and the fuzzer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "console/screen.h"
#include "console/statistics.h"
#include "platform/heap.h"
#include "xm/module.h"

namespace slimtune::testing {

struct Switches {
  bool remove_patterns = true;
  bool remove_samples = true;
  bool clip_loops = true;
};

struct Optimised {
  int status = 0;  // 0, or the code of the failure that stopped it
  std::vector<std::uint8_t> output;
  std::unique_ptr<console::Screen> screen;
  std::unique_ptr<console::Statistics> statistics;  // draws on *screen
  std::unique_ptr<platform::Heap> heap;
  xm::ModuleTables tables;  // lives in *heap
  std::int64_t at(console::Row row, console::Column column) const { return statistics->at(row, column); }
};

Optimised Optimise(const std::vector<std::uint8_t>& module, const Switches& switches = {},
                   std::size_t heap_budget = platform::Heap::kDefaultBudget);

// The switches -NP -NSL: nothing is dropped or clipped.
inline constexpr Switches kNothing = {false, false, false};

}  // namespace slimtune::testing
