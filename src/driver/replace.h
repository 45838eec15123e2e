// Putting the optimised module in the place of the original, which becomes its backup.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace slimtune::driver {

inline constexpr char kTempName[] = "~temp~.bak";

// Backup names for the modules of one run, in the same order: the part after the last "."
// becomes "BAK" (SONG.XM gives SONG.BAK; a name without "." gets ".BAK"). Where that name
// is the module itself, the temporary file, or shared with another module of the run
// (letter case ignored), the whole name plus ".BAK" is used, and a number after that if
// needed, so no backup ever takes another's place.
std::vector<std::string> BackupNames(const std::vector<std::string>& modules);

// `backup` is empty when no backup is to be made. The module's name always holds a whole
// module: the original until the optimised one takes its place in one step.
void ReplaceModule(platform::FileSystem& files, const std::string& module, const std::string& temp,
                   const std::string& backup);

}  // namespace slimtune::driver
