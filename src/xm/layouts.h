// Layouts that players read in different ways (codes 28 to 33). The program reads each of them
// one way; a change it makes from that reading can come out otherwise for a player that reads
// the layout another way, and a module is refused only where a change that the switches ask
// for can. What no change touches, the writer writes as it was read.
#pragma once

#include "xm/format_error.h"
#include "xm/switches.h"

namespace slimtune::xm {

// Whether a change that `switches` ask for can sound different to a player that reads `layout`
// otherwise than the program does. False for codes that are not such layouts.
bool ChangeDependsOnLayout(FormatError layout, const Switches& switches);

// Ends the run with `layout` where ChangeDependsOnLayout says so; otherwise the module goes on
// as the program reads it.
void RefuseLayout(const Switches& switches, FormatError layout);

}  // namespace slimtune::xm
