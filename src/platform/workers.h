// Worker processes of one run (--jobs): each is started by fork() with two pipes, one on which
// it tells the run what it does and one, its feed, on which the run answers it, and is watched,
// signalled and waited for by the run alone. The program's state is per process (its heap, its
// signal handlers, its leases), so a worker starts as a clean copy of the run and shares
// nothing with the others.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace slimtune::platform {

class WorkerProcess {
 public:
  // Starts a worker: `work` runs in it with the writing end of the pipe it tells the run on
  // and the reading end of its feed (not blocking), and must not return (EndWorker ends it).
  // `unused` are descriptors of the run the worker has no use for (the pipes of the workers
  // before it): closed in it, so that only the run holds each feed and a worker reads the
  // feed's end once the run closes it or is gone. nullopt when no pipe or process could be
  // had; `error` is then the errno.
  static std::optional<WorkerProcess> Start(const std::function<void(int tell, int feed)>& work,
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
  // The writing end of its feed; -1 once closed.
  int feed() const { return feed_; }
  // Writes all of `bytes` to its feed; false when the worker reads it no more (it has ended:
  // its pipe tells how).
  bool Feed(std::string_view bytes);
  // Appends what the pipe holds to `into`; false once the worker has closed it (then the
  // pipe is closed here too).
  bool Read(std::string& into);
  void Signal(int signal_number);
  // Waits for its end, once its pipe is closed; its wait status.
  int Wait();

 private:
  WorkerProcess(pid_t pid, int pipe, int feed) : pid_(pid), pipe_(pipe), feed_(feed) {}
  void ClosePipe();
  void CloseFeed();

  pid_t pid_ = -1;
  int pipe_ = -1;
  int feed_ = -1;
};

// What the run and its workers share in memory, made before the workers are started so that
// every one has it: the next folder to take, whether the run stops, and the folder each worker
// took last. A worker takes its next folder itself, with no word from the run, and never one
// after the run has stopped.
class WorkerBoard {
 public:
  static constexpr std::size_t kMaxWorkers = 256;
  // For `workers` workers (at most kMaxWorkers) and `folders` folders; nullopt when the
  // memory can't be had (`error` is then the errno).
  static std::optional<WorkerBoard> Make(std::size_t workers, std::size_t folders, int& error);
  WorkerBoard(WorkerBoard&& other) noexcept;
  WorkerBoard& operator=(WorkerBoard&& other) noexcept;
  WorkerBoard(const WorkerBoard&) = delete;
  WorkerBoard& operator=(const WorkerBoard&) = delete;
  ~WorkerBoard();

  // In the worker `worker`: the next folder (its number, from 0), each given once; nullopt
  // once every folder is taken or the run stops.
  std::optional<std::size_t> Take(std::size_t worker);
  // No folder is taken any more: the run stops (told by the run, or by the worker that stops it).
  void Stop();
  // The folder the worker `worker` took last; nullopt while it took none.
  std::optional<std::size_t> TakenBy(std::size_t worker) const;

 private:
  struct Shared;
  WorkerBoard(Shared* shared, std::size_t bytes, std::size_t workers, std::size_t folders)
      : shared_(shared), bytes_(bytes), workers_(workers), folders_(folders) {}

  Shared* shared_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t workers_ = 0;
  std::size_t folders_ = 0;
};

// Waits at most `timeout_ms` for one of `pipes` to have something to read or to be closed;
// returns at once on a signal that stops the run (interrupt.h), also on one that came before
// the call.
void WaitForPipes(const std::vector<int>& pipes, int timeout_ms);

// Ends a worker at once: nothing of the run's own is cleaned up, written out or flushed.
[[noreturn]] void EndWorker();

// This process, and whether the process `parent` is still the one that started it.
pid_t ThisProcess();
bool ParentIs(pid_t parent);

// "killed by signal 9", "exit status 3": a worker's wait status in words.
std::string DescribeEnd(int wait_status);

}  // namespace slimtune::platform
