// Layouts that players read in different ways (codes 28 to 33). The program reads each of them
// one way; a change it makes from that reading can come out otherwise for a player that reads
// the layout another way, and a module is refused only where a change that the switches ask
// for can, and only once its output is known to differ from it. What no change touches, the
// writer writes as it was read.
#pragma once

#include <optional>

#include "platform/fatal_error.h"
#include "xm/format_error.h"
#include "xm/module.h"
#include "xm/progress.h"
#include "xm/switches.h"

namespace slimtune::xm {

// Whether a change that `switches` ask for can sound different to a player that reads `layout`
// otherwise than the program does. False for codes that are not such layouts.
bool ChangeDependsOnLayout(FormatError layout, const Switches& switches);

// Where ChangeDependsOnLayout says so, notes `layout` as the module's doubtful layout (the first
// one found) and tells `progress`; either way the module goes on as the program reads it. The
// output refuses it at the module's first difference (ComparingOutput), so a module that comes
// out as it went in is never refused for its layout.
void NoteLayout(ModuleTables& tables, const Switches& switches, Progress& progress, FormatError layout);

// What a module whose layout is in doubt stops with when `failure` stops its stages (its first
// difference is one such failure): the layout's refusal, as where the loader found it, since what
// failed after it may be no more than the program's reading of that layout. Nothing without a
// doubt, and nothing for a signal or for memory running out, which end any run as they do.
std::optional<FormatError> LayoutRefusal(const ModuleTables& tables, const FatalError& failure);

}  // namespace slimtune::xm
