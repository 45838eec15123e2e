// Reads a module's header, patterns and instruments into ModuleTables, reports the module
// and fills the BEFORE figures as it goes. Sample data is not read: only where it
// lies is recorded. Every failure ends the run with its code; a layout that players read
// otherwise, where the switches ask for a change that depends on it, is noted in the tables
// and refused only should the module change (xm/layouts.h).
#pragma once

#include "platform/files.h"
#include "platform/heap.h"
#include "xm/figures.h"
#include "xm/module.h"
#include "xm/progress.h"
#include "xm/switches.h"

namespace slimtune::xm {

struct LoadContext {
  platform::File& file;  // the module, positioned at 0 before LoadHeader
  platform::Heap& heap;
  Figures& figures;
  Progress& progress;
  const Switches& switches;  // which layouts are in doubt (NoteLayout)
};

void LoadHeader(ModuleTables& tables, LoadContext& context);
void LoadPatterns(ModuleTables& tables, LoadContext& context);
void LoadInstruments(ModuleTables& tables, LoadContext& context);

}  // namespace slimtune::xm
