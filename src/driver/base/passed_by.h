// With --keep-going, the failures that are the module's own: what it holds can't be optimised
// (it is cut short, not an XM, of a refused layout, or can't be opened at all). The run leaves
// such a module as it was and goes on; a failure of the world (a write, the disk, a folder
// another run holds, memory, a signal) still stops it.
#pragma once

#include "platform/fatal_error.h"

namespace slimtune::driver {

// Exit status of a run that went past modules (or folders), leaving them as they were, and
// otherwise finished.
inline constexpr int kSomeLeftStatus = 50;

// True for the failures raised while the module is opened, read or checked.
bool FailureOfTheModule(const FatalError& failure);
// True for a folder that can't be read, or that is no longer the folder the walk listed: with
// --recursive, a folder of the tree passed by.
bool FailureOfTheFolder(const FatalError& failure);
// True for a module's temporary file that the folder does not let the run make (no permission,
// a read-only file system): with --recursive, the folder is passed by as one that can't be read.
// A full disk or a lack of descriptors is the world's failure and still stops the run.
bool FolderCantBeWritten(const FatalError& failure);

}  // namespace slimtune::driver
