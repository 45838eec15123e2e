// A run of the real program caught at one moment, for tests that let another program meddle
// with its folder just then: stopped (SIGSTOP) while it writes the new file of the first module
// it works on, before that module is replaced.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/process.h"

namespace slimtune::testing {

// Starts `program` with `arguments` in `dir`, standard output and error to `output`, and stops
// it once it writes the new file of the module `first` (a name in `dir`, or a path below it
// such as "c/SONG3.XM"): the temporary file is there, in the module's folder, or, without
// backups, a file of that folder without a name that it holds open, and `first` still holds
// the file it held. nullptr when the run got past that point first; it has then been let go on
// and has ended.
std::unique_ptr<ChildProcess> StartAndStopWhileWriting(const std::string& program,
                                                       const std::vector<std::string>& arguments,
                                                       const std::string& dir, const std::string& first,
                                                       const std::string& output);

// Waits until the process has really stopped after a SIGSTOP (a write under way completes first).
void WaitUntilStopped(pid_t pid);

// Whether the process holds a file of `dir` open that has no name (Linux shows it in /proc as
// the folder, "/#" and its inode number, then " (deleted)").
bool HoldsUnnamedFile(pid_t pid, const std::string& dir);

}  // namespace slimtune::testing
