// What a run that found nothing for an input says about it, on standard error below the screen:
// the way out, as a line for each such input.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace slimtune::driver {

// A line for each of `inputs` that matched no module: a folder named alone ("music is a
// folder: slimtune 'music/*.xm', or slimtune music --recursive"; with `recursive` a folder
// stands for its tree and gets none), a name of no file ("nosuch.xm: no such file"), a pattern
// that matches nothing ("x/*.xm: matches nothing"). `none_matched`: the run found no module at
// all, so every input matched nothing. Otherwise each input is looked up again: a name by
// itself, a pattern by listing its folder (with `recursive` a pattern is told of only when
// nothing matched, as its tree is not walked again). Names are escaped as the log escapes
// them. `files` is looked in from the current directory.
std::string InputHints(platform::FileSystem& files, const std::vector<std::string>& inputs, bool recursive,
                       bool none_matched);

}  // namespace slimtune::driver
