// Descriptors 0, 1 and 2 as the program finds them. Cron, daemons and `2>&-` may start it with
// one of them closed; the next file it opened would take that number, and what the program
// writes to standard error (the log) would then go into that file.
#pragma once

namespace slimtune::platform {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, standard input for
// reading and the others for writing. Called before anything else is opened. False when one is
// left closed (no /dev/null to open): the file layer keeps its descriptors off them anyway.
bool OpenStandardStreams();

// `fd` itself, or, where it is 0, 1 or 2, a close-on-exec duplicate of it at 3 or above, the
// original closed. -1 stays -1, and errno with it; -1 also when no duplicate could be made.
int AboveStandardStreams(int fd);

// The lowest number a descriptor of the file layer may have.
inline constexpr int kFirstFileDescriptor = 3;

}  // namespace slimtune::platform
