// The numbered failures of the run itself: the command line, the folder, the module's files and
// their replacement. The numbers are exit statuses and the screen shows them, so they never
// change; those of the module's records are the module core's (xm/format_error.h).
#pragma once

#include <cstdint>

#include "platform/fatal_error.h"

namespace slimtune::driver {

enum class RunError : std::uint8_t {
  kNoFiles = 0,
  kUsage = 1,
  kOpenXmFile = 2,
  kCreateTempFile = 3,
  kMakeBackup = 21,
  kRenameOptimized = 22,
  // Never raised: the original is never erased on its own but replaced in one step. The number
  // and its text stay, as the table of exit statuses (SLIMTUNE.TXT) keeps them.
  kEraseOriginal = 23,
  kFolderBusy = 25,
  kReadFolder = 26,
  kBackupNameTooLong = 27,
  kKeepAttributes = 34,
  kOpenOutput = 35,
  kOutputNotFolder = 36,
  kOutputNamesCollide = 37,
  kStartWorker = 38,    // --jobs: no worker process could be started
  kWorkerLost = 39,     // --jobs: a worker ended without telling how its folder went
  kFolderChanged = 40,  // --recursive: a folder listed is no longer that folder at its turn
};

}  // namespace slimtune::driver
