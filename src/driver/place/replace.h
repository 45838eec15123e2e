// Putting the optimised module in the place of the original, which becomes its backup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fatal_error.h"
#include "platform/files.h"

namespace slimtune::driver {

class NewFile;

inline constexpr char kTempName[] = "~temp~.bak";
// Where a backup is copied before it takes its name, on file systems without hard links. There
// the name is the program's own: a file of that name is what a killed run left, and the next
// copy takes its place. Where links work the program never makes it, so it never touches a
// file of that name either.
inline constexpr char kBackupCopyName[] = "~backup~.bak";

// Backup names for the modules of one run, in the same order: the part after the last "."
// becomes "BAK" (SONG.XM gives SONG.BAK; a name without "." gets ".BAK"). Where that name
// is the module itself, one of the program's own files, or shared with another module of the run
// (letter case ignored), the whole name plus ".BAK" is used, and a number after that if
// needed, so no backup ever takes another's place. BackupNumbers says which of these each
// module gets (0: the first kind; n: the whole name, ".BAK" and, from 2 on, n), and BackupName
// makes the name from it. A signal stops it as at any safe point (platform::CheckInterrupt).
std::vector<std::uint32_t> BackupNumbers(const std::vector<std::string_view>& modules);
std::string BackupName(std::string_view module, std::uint32_t number);

// Gives `file` the name `name` in the working folder, in place of whatever held it (a killed
// run's temporary file): that entry is erased, never followed. As File::Link.
platform::LinkResult LinkInPlaceOf(platform::FileSystem& files, platform::File& file,
                                   const std::string& name);

// The one road of an optimised module to its place: puts `file`, written whole, in the place of
// `original`, the module as it was read under the name `module`; `original` becomes the backup
// named `backup` unless that is empty. A file without a name is first given kTempName. The
// module's name always holds a whole module: the original until the optimised one takes its
// place in one step. Only the file that was read is ever replaced: when another program has
// changed or replaced it meanwhile, the road stops and leaves it be. An earlier backup is
// replaced, but in a folder with the sticky bit only one of `owner`, the module's owner:
// another owner's file under the backup name stops the road (kMakeBackup). Returns why it
// stopped, its own file erased; nullopt once `file` holds the module's name (NewFile::Placed).
// A signal waits until it is done.
std::optional<FatalError> PutInPlace(platform::FileSystem& files, NewFile& file, platform::File& original,
                                     const std::string& module, const std::string& backup, unsigned owner);

// PutInPlace for the module under way: its failure stops the run.
void ReplaceModule(platform::FileSystem& files, NewFile& file, platform::File& original,
                   const std::string& module, const std::string& backup, unsigned owner);

}  // namespace slimtune::driver
