// Runs the slimtune binary (or any program) to its end, with a time limit, as a user would
// from a shell: in a given directory, stdout and stderr captured.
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

}  // namespace slimtune::testing
