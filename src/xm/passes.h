// The three analysis passes. Each decides what survives by setting flags and a few fields
// in the tables, and feeds the AFTER figures of the statistics grid.
#pragma once

#include "console/statistics.h"
#include "xm/module.h"

namespace slimtune::xm {

// Keeps the patterns that a played song position names (all of them when remove_patterns is
// off), numbers the survivors without gaps and renumbers OutHeader's order table.
void PrunePatterns(ModuleTables& tables, bool remove_patterns, console::Statistics& statistics);

// Marks the samples that a note of a kept pattern can reach through its instrument's keymap.
void ScanSampleUsage(ModuleTables& tables, bool remove_samples, console::Statistics& statistics);

// Cuts the data of every kept looped sample after its loop end.
void ClipSampleLoops(ModuleTables& tables, bool clip_loops, console::Statistics& statistics);

}  // namespace slimtune::xm
