#include "platform/workers.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <utility>

#include "platform/interrupt.h"

namespace slimtune::platform {

std::optional<WorkerProcess> WorkerProcess::Start(const std::function<void(int)>& work,
                                                  const std::vector<int>& unused, int& error) {
  int ends[2];
  if (::pipe(ends) != 0) {
    error = errno;
    return std::nullopt;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    error = errno;
    close(ends[0]);
    close(ends[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    close(ends[0]);
    for (int fd : unused) close(fd);
    // Nothing of the worker may unwind into the run's own frames.
    try {
      work(ends[1]);
    } catch (...) {
    }
    EndWorker();
  }
  // Only the worker writes its pipe: the run's copy of the writing end goes at once, before
  // the next worker is started with it, so that the worker's end closes the pipe.
  close(ends[1]);
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  return WorkerProcess(pid, ends[0]);
}

WorkerProcess::WorkerProcess(WorkerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pipe_(std::exchange(other.pipe_, -1)) {}

WorkerProcess& WorkerProcess::operator=(WorkerProcess&& other) noexcept {
  std::swap(pid_, other.pid_);
  std::swap(pipe_, other.pipe_);
  return *this;
}

WorkerProcess::~WorkerProcess() {
  ClosePipe();
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
}

bool WorkerProcess::Read(std::string& into) {
  char piece[16384];
  while (pipe_ >= 0) {
    const ssize_t n = read(pipe_, piece, sizeof piece);
    if (n > 0) {
      into.append(piece, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    ClosePipe();  // its end, or a pipe that can't be read: the worker has nothing more to say
  }
  return false;
}

void WorkerProcess::Signal(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

int WorkerProcess::Wait() {
  int status = 0;
  while (pid_ > 0 && waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

void WorkerProcess::ClosePipe() {
  if (pipe_ >= 0) close(pipe_);
  pipe_ = -1;
}

void WaitForPipes(const std::vector<int>& pipes, int timeout_ms) {
  // The run's signals are let in only while it waits (pselect swaps the masks in one step), so
  // one that comes just before the wait ends it at once rather than after the timeout.
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, signal_number);
  sigprocmask(SIG_BLOCK, &stops, &before);
  if (PendingSignal() == 0) {
    fd_set readable;
    FD_ZERO(&readable);
    int highest = -1;
    for (int fd : pipes) {
      FD_SET(fd, &readable);
      highest = std::max(highest, fd);
    }
    const timespec timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    pselect(highest + 1, &readable, nullptr, nullptr, &timeout, &before);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void EndWorker() { _exit(0); }

pid_t ThisProcess() { return getpid(); }

bool ParentIs(pid_t parent) { return getppid() == parent; }

std::string DescribeEnd(int wait_status) {
  if (WIFSIGNALED(wait_status)) return "killed by signal " + std::to_string(WTERMSIG(wait_status));
  if (WIFEXITED(wait_status)) return "exit status " + std::to_string(WEXITSTATUS(wait_status));
  return "wait status " + std::to_string(wait_status);
}

std::optional<std::string> FolderKeyOf(const std::string& directory) {
  struct stat folder = {};
  if (stat(directory.empty() ? "." : directory.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    return std::nullopt;
  }
  return std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino);
}

}  // namespace slimtune::platform
