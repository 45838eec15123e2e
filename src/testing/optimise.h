// The nine stages of one module, run on bytes in memory: what the per-file job does, without
// files, for tests and the fuzzer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/heap.h"
#include "xm/figures.h"
#include "xm/module.h"
#include "xm/progress.h"
#include "xm/switches.h"

namespace slimtune::testing {

using Switches = xm::Switches;

struct Optimised {
  int status = 0;  // 0, or the code of the failure that stopped it
  std::vector<std::uint8_t> output;
  xm::Figures figures;
  std::unique_ptr<platform::Heap> heap;
  xm::ModuleTables tables;  // lives in *heap
  std::int64_t at(xm::Row row, xm::Column column) const { return figures.at(row, column); }
};

// Without `progress`, nothing is reported.
Optimised Optimise(const std::vector<std::uint8_t>& module, const Switches& switches = {},
                   std::size_t heap_budget = platform::Heap::kDefaultBudget,
                   xm::Progress* progress = nullptr);

// The switches -NP -NSL: nothing is dropped or clipped.
inline constexpr Switches kNothing = {.remove_patterns = false, .remove_samples = false, .clip_loops = false};

}  // namespace slimtune::testing
