// Runs a program as a child process for tests that signal or kill it: standard output and
// error go to a file, the child can be signalled at any moment, and waiting has a timeout.
#pragma once

#include <sys/inotify.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace slimtune::testing {

// The child's standard streams where a test starts it as cron, a daemon or a pipeline would.
struct ChildStreams {
  std::vector<int> closed{};  // of descriptors 0, 1 and 2: those the child starts without
  // Where standard output and error go instead of the output, when set.
  int output = -1;
  int error = -1;
};

class ChildProcess {
 public:
  // Starts `program` with `arguments` in the directory `cwd`, with standard output and error
  // written to `output_path` (created or emptied) and standard input from /dev/null. The child
  // starts with no signal blocked and the default action for every signal. Throws
  // std::runtime_error when it cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments, const std::string& cwd,
               const std::string& output_path);
  // The same with standard output and error going to the open file `output` ("" as `cwd`
  // leaves the directory as it is), or as `streams` says.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments, const std::string& cwd,
               int output, const ChildStreams& streams = {});
  // A child still running is killed (SIGKILL) and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Sends the signal; false when the child has already been reaped.
  bool Signal(int signal_number);

  // Waits until the child has a handler installed for `signal_number` (as /proc/<pid>/status
  // tells). False when that did not happen within `timeout` or the child has ended.
  bool WaitUntilCatching(int signal_number, std::chrono::milliseconds timeout);

  // Waits for the child to end and returns its wait status (see DescribeStatus), or nullopt when
  // it is still running after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

 private:
  void Start(const std::string& program, const std::vector<std::string>& arguments, const std::string& cwd,
             int output, const ChildStreams& streams);

  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Starts the program and waits for its end; nullopt when it ran longer than `timeout` (it is
// then killed).
std::optional<int> RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& cwd, const std::string& output_path,
                              std::chrono::milliseconds timeout);

// A wait status in words: "exit status 130", "killed by signal 9".
std::string DescribeStatus(int status);

// The exit status when the child exited, else nullopt.
std::optional<int> ExitStatus(int status);

// True when the process has a handler installed for the signal (as /proc/<pid>/status tells).
bool IsCatching(pid_t pid, int signal_number);

// True when /proc/<pid>/status is there to read (Linux).
bool CanWatchSignalHandlers();

// Watches a folder, from its making on, for a name to appear in it (or for another inotify
// event on it, such as IN_OPEN): to aim at a moment of a run that comes a few milliseconds after
// it first makes, or opens, that name there.
class NameWatch {
 public:
  NameWatch(const std::string& dir, std::string name, std::uint32_t events = IN_CREATE);
  ~NameWatch();
  NameWatch(const NameWatch&) = delete;
  NameWatch& operator=(const NameWatch&) = delete;

  // Returns `after` the event has come `times` times, or after 30 s.
  void SleepUntilSeen(std::chrono::microseconds after, int times = 1);

 private:
  int watch_;
  std::string name_;
};

}  // namespace slimtune::testing
