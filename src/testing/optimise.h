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
  // What the module's name holds afterwards: the module itself when it is left unchanged; on
  // a failure, what was written (or would have been) before it.
  std::vector<std::uint8_t> output;
  bool unchanged = false;  // as the program decides it; never with Rewrite::kForced
  xm::Figures figures;
  std::unique_ptr<platform::Heap> heap;
  xm::ModuleTables tables;  // lives in *heap
  std::int64_t at(xm::Row row, xm::Column column) const { return figures.at(row, column); }
};

// How the written module is kept.
enum class Rewrite {
  kAsTheProgram,  // compared with the module as it is written; kept only where it differs
  kForced,        // written whole, whatever it holds (a doubtful layout still gives the
                  // program's status)
};

// Without `progress`, nothing is reported.
Optimised Optimise(const std::vector<std::uint8_t>& module, const Switches& switches = {},
                   std::size_t heap_budget = platform::Heap::kDefaultBudget, xm::Progress* progress = nullptr,
                   Rewrite rewrite = Rewrite::kAsTheProgram);

// The bytes a rewrite of the module makes, whatever they are.
inline Optimised ForcedRewrite(const std::vector<std::uint8_t>& module, const Switches& switches = {}) {
  return Optimise(module, switches, platform::Heap::kDefaultBudget, nullptr, Rewrite::kForced);
}

// The switches -NP -NSL: nothing is dropped or clipped.
inline constexpr Switches kNothing = {.remove_patterns = false, .remove_samples = false, .clip_loops = false};

}  // namespace slimtune::testing
