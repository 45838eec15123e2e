// What the usage screen does not say: why the command line was refused.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace slimtune::driver {

// A line for standard error when the parameters that follow the program's name were refused
// for text left over after the module name: what was left over (the first few of those
// parameters, escaped) and, when any of them names an existing file or folder (as a pattern
// the shell expanded leaves them), that the pattern is to be quoted. Empty when nothing was
// left over (no parameter at all, or a command line that is accepted).
std::string LeftOverLine(const std::vector<std::string>& parameters, platform::FileSystem& files);

}  // namespace slimtune::driver
