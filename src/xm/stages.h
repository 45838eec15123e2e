// The nine stages of one module, in the order they run: read, analyse, write. The program
// walks this table with a progress mark after each stage; the tests and the fuzzer walk it too.
#pragma once

#include <array>

#include "xm/loader.h"
#include "xm/module.h"
#include "xm/passes.h"
#include "xm/switches.h"
#include "xm/writer.h"

namespace slimtune::xm {

// What the stages of one module share besides its tables.
struct StageContext {
  LoadContext& load;  // holds the figures and the progress the passes report to
  WriteContext& write;
  const Switches& switches;
};

using Stage = void (*)(ModuleTables& tables, StageContext& context);

inline constexpr std::array<Stage, 9> kStages = {
    [](ModuleTables& tables, StageContext& context) { LoadHeader(tables, context.load); },
    [](ModuleTables& tables, StageContext& context) { LoadPatterns(tables, context.load); },
    [](ModuleTables& tables, StageContext& context) { LoadInstruments(tables, context.load); },
    [](ModuleTables& tables, StageContext& context) {
      PrunePatterns(tables, context.switches, context.load.figures, context.load.progress);
    },
    [](ModuleTables& tables, StageContext& context) {
      ScanSampleUsage(tables, context.switches.remove_samples, context.load.figures, context.load.progress);
    },
    [](ModuleTables& tables, StageContext& context) {
      ClipSampleLoops(tables, context.switches.clip_loops, context.load.figures, context.load.progress);
    },
    [](ModuleTables& tables, StageContext& context) { WriteHeader(tables, context.write); },
    [](ModuleTables& tables, StageContext& context) { WritePatterns(tables, context.write); },
    [](ModuleTables& tables, StageContext& context) { WriteInstruments(tables, context.write); },
};

}  // namespace slimtune::xm
