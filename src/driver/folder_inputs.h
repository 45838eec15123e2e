// The inputs of a run as the folders' shares it is done in, in order.
#pragma once

#include <string>
#include <vector>

#include "driver/options.h"
#include "platform/files.h"

namespace slimtune::driver {

// Each share is one input as the run reads one: a folder part as typed, up to and with its last
// "/", and the pattern for the names in it ("music/*.xm"). Without "--recursive" these are the
// inputs as given. With it, an input that names a folder gives "*.xm" in that folder and in each
// folder below it, and a pattern its name part so; depth first in name order, links to folders
// and hidden folders left out. A folder that can't be listed keeps its share, which fails at its
// turn, and nothing below it is found. Names without wildcards stay as they are.
std::vector<std::string> FolderInputs(platform::FileSystem& files, const std::vector<std::string>& inputs,
                                      const RunOptions& run);

}  // namespace slimtune::driver
