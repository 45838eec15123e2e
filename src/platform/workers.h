// Worker processes of one run (--jobs): each is started by fork() with a pipe on which it tells
// the run what it does, and is watched, signalled and waited for by the run alone. The program's
// state is per process (its heap, its signal handlers, its leases), so a worker starts as a
// clean copy of the run and shares nothing with the others.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace slimtune::platform {

class WorkerProcess {
 public:
  // Starts a worker: `work` runs in it with the writing end of its pipe, and must not return
  // (EndWorker ends it). `unused` are descriptors of the run the worker has no use for (the
  // pipes of the workers before it): closed in it. nullopt when no pipe or process could be
  // had; `error` is then the errno.
  static std::optional<WorkerProcess> Start(const std::function<void(int)>& work,
                                            const std::vector<int>& unused, int& error);
  WorkerProcess(WorkerProcess&& other) noexcept;
  WorkerProcess& operator=(WorkerProcess&& other) noexcept;
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;
  // A worker still running is killed and waited for: the run never leaves one behind.
  ~WorkerProcess();

  pid_t pid() const { return pid_; }
  // The reading end of its pipe; -1 once it has ended.
  int pipe() const { return pipe_; }
  // Appends what the pipe holds to `into`; false once the worker has closed it (then the
  // pipe is closed here too).
  bool Read(std::string& into);
  void Signal(int signal_number);
  // Waits for its end, once its pipe is closed; its wait status.
  int Wait();

 private:
  WorkerProcess(pid_t pid, int pipe) : pid_(pid), pipe_(pipe) {}
  void ClosePipe();

  pid_t pid_ = -1;
  int pipe_ = -1;
};

// Waits at most `timeout_ms` for one of `pipes` (each below FD_SETSIZE) to have something to
// read or to be closed; returns at once on a signal that stops the run (interrupt.h), also on
// one that came before the call.
void WaitForPipes(const std::vector<int>& pipes, int timeout_ms);

// Ends a worker at once: nothing of the run's own is cleaned up, written out or flushed.
[[noreturn]] void EndWorker();

// This process, and whether the process `parent` is still the one that started it.
pid_t ThisProcess();
bool ParentIs(pid_t parent);

// "killed by signal 9", "exit status 3": a worker's wait status in words.
std::string DescribeEnd(int wait_status);

// The device and inode of the folder `directory` ("" is the current one) as "dev:inode";
// nullopt when it can't be looked at.
std::optional<std::string> FolderKeyOf(const std::string& directory);

}  // namespace slimtune::platform
