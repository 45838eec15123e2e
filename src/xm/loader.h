// Reads a module's header, patterns and instruments into ModuleTables, shows the module on
// the panel and fills the BEFORE figures as it goes. Sample data is not read: only where it
// lies is recorded. Every failure ends the run with its code.
#pragma once

#include "console/screen.h"
#include "console/statistics.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "xm/module.h"

namespace slimtune::xm {

struct LoadContext {
  platform::File& file;  // the module, positioned at 0 before LoadHeader
  platform::Heap& heap;
  console::Screen& screen;  // the panel's interior is the current window
  console::Statistics& statistics;
  bool remove_samples;
};

void LoadHeader(ModuleTables& tables, LoadContext& context);
void LoadPatterns(ModuleTables& tables, LoadContext& context);
void LoadInstruments(ModuleTables& tables, LoadContext& context);

}  // namespace slimtune::xm
