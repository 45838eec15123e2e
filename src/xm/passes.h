// The three analysis passes. Each decides what survives by setting flags and a few fields
// in the tables, and feeds the AFTER figures, reporting every change to `progress`.
#pragma once

#include "xm/figures.h"
#include "xm/module.h"
#include "xm/progress.h"
#include "xm/switches.h"

namespace slimtune::xm {

// Keeps the patterns that a played song position names (all of them when remove_patterns is
// off), numbers the survivors without gaps and renumbers OutHeader's order table.
void PrunePatterns(ModuleTables& tables, const Switches& switches, Figures& figures, Progress& progress);

// Marks the samples that a note of a kept pattern can reach through its instrument's keymap;
// with remove_samples off, every sample.
void ScanSampleUsage(ModuleTables& tables, bool remove_samples, Figures& figures, Progress& progress);

// Cuts the data of every kept looped sample after its loop end.
void ClipSampleLoops(ModuleTables& tables, bool clip_loops, Figures& figures, Progress& progress);

}  // namespace slimtune::xm
