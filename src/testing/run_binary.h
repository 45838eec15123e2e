// Runs the slimtune binary (or any program) to its end, with a time limit, as a user would
// from a shell: in a given directory, stdout and stderr captured together or apart.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "testing/process.h"

namespace slimtune::testing {

struct BinaryRun {
  bool exited = false;  // ended by exit(); `status` is its exit status
  int status = -1;
  int signal = 0;          // the signal that ended it, when it did not exit
  bool timed_out = false;  // killed with SIGKILL at the time limit
  std::string output;      // stdout and stderr, interleaved

  // "exit 3", "signal 11", "timed out": for test messages.
  std::string Describe() const;
};

// Starts `program` with `arguments` (argv[1] on) in `directory` ("" leaves it as it is) and
// waits for it to end, at most `limit`. `streams` may close standard streams or send standard
// error elsewhere; what is not captured is not in `output`.
BinaryRun RunBinary(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& directory = "",
                    std::chrono::milliseconds limit = std::chrono::seconds(30),
                    const ChildStreams& streams = {});

// A run with its standard output (the screen) and its standard error (the log) each read back
// from a file of its own; `output` holds only what the shell said, if it failed to start it.
struct SeparateRun : BinaryRun {
  std::string screen;
  std::string log;
};

// How RunSeparately runs the program, beyond its parameters.
struct SeparateSetting {
  std::chrono::milliseconds limit = std::chrono::seconds(30);
  // Shell run before the program in the same script: "ulimit -v 2000 && ", say.
  std::string prefix{};
  // The run goes on as the user nobody (by setpriv; the test runs as root), whom a folder that
  // root could read anyway can keep out. The program must be one nobody may start: see
  // ProgramForNobody.
  bool as_nobody = false;
};

// The user a test run as root runs the program as, where root would read everything, and the
// program that makes it so.
inline constexpr unsigned kNobody = 65534;
inline constexpr char kSetpriv[] = "/usr/bin/setpriv";

// setpriv's arguments that start `program` with `arguments` as `user`, in the user's group alone.
std::vector<std::string> AsUser(unsigned user, const std::string& program,
                                const std::vector<std::string>& arguments);

// `program` where nobody can start it. The checkout, and so the build, may lie in a folder only
// its owner can enter (a home folder on Debian, a `mktemp -d`), where nobody can't reach it: the
// program is copied, root's and 0755, to a folder of its own (0755) in the temporary directory,
// once a process, and removed when the process ends. It is static in a release build; the
// sanitizer build's needs only the system's libraries. Empty, with `why_not`, where nobody
// can't start even the copy (no setpriv, a temporary directory others can't enter or mounted
// noexec): a test then skips, saying why.
struct ProgramForOthers {
  std::string path;
  std::string why_not;
};
const ProgramForOthers& ProgramForNobody(const std::string& program);

// Runs `program` on `parameters` in `directory` through /bin/sh, its standard output and error
// sent to two files in a TempDir of its own, and reads both back; standard input is /dev/null.
SeparateRun RunSeparately(const std::string& program, const std::string& directory,
                          const std::vector<std::string>& parameters, const SeparateSetting& setting = {});

}  // namespace slimtune::testing
