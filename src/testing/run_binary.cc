#include "testing/run_binary.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

#include "testing/process.h"

namespace slimtune::testing {

std::string BinaryRun::Describe() const {
  if (timed_out) return "timed out";
  if (exited) return "exit " + std::to_string(status);
  return "signal " + std::to_string(signal);
}

BinaryRun RunBinary(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& directory, std::chrono::milliseconds limit,
                    const ChildStreams& streams) {
  const int output = memfd_create("slimtune-output", MFD_CLOEXEC);
  if (output < 0) throw std::runtime_error("memfd_create failed");
  BinaryRun run;
  try {
    ChildProcess child(program, arguments, directory, output, streams);
    const std::optional<int> status = child.Wait(limit);
    // A child still running is killed when `child` goes.
    if (!status) {
      run.timed_out = true;
    } else if (WIFEXITED(*status)) {
      run.exited = true;
      run.status = WEXITSTATUS(*status);
    } else if (WIFSIGNALED(*status)) {
      run.signal = WTERMSIG(*status);
    }
  } catch (...) {
    close(output);
    throw;
  }
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(output, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  close(output);
  return run;
}

}  // namespace slimtune::testing
