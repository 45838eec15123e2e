#include "platform/workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/interrupt.h"
#include "platform/write_all.h"

namespace slimtune::platform {

std::optional<WorkerProcess> WorkerProcess::Start(const std::function<void(int tell, int feed)>& work,
                                                  const std::vector<int>& unused, int& error) {
  int tell[2], feed[2];
  if (::pipe(tell) != 0) {
    error = errno;
    return std::nullopt;
  }
  if (::pipe(feed) != 0) {
    error = errno;
    for (int fd : tell) close(fd);
    return std::nullopt;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    error = errno;
    for (int fd : {tell[0], tell[1], feed[0], feed[1]}) close(fd);
    return std::nullopt;
  }
  if (pid == 0) {
    close(tell[0]);
    close(feed[1]);
    for (int fd : unused) close(fd);
    fcntl(feed[0], F_SETFL, fcntl(feed[0], F_GETFL) | O_NONBLOCK);
    // Nothing of the worker may unwind into the run's own frames.
    try {
      work(tell[1], feed[0]);
    } catch (...) {
    }
    EndWorker();
  }
  // Only the worker writes its pipe and reads its feed: the run's copies of those ends go at
  // once, before the next worker is started with them, so that the worker's end closes the
  // pipe and the run's closes the feed.
  close(tell[1]);
  close(feed[0]);
  fcntl(tell[0], F_SETFL, fcntl(tell[0], F_GETFL) | O_NONBLOCK);
  return WorkerProcess(pid, tell[0], feed[1]);
}

WorkerProcess::WorkerProcess(WorkerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pipe_(std::exchange(other.pipe_, -1)),
      feed_(std::exchange(other.feed_, -1)) {}

WorkerProcess& WorkerProcess::operator=(WorkerProcess&& other) noexcept {
  std::swap(pid_, other.pid_);
  std::swap(pipe_, other.pipe_);
  std::swap(feed_, other.feed_);
  return *this;
}

WorkerProcess::~WorkerProcess() {
  ClosePipe();
  CloseFeed();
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

bool WorkerProcess::Feed(std::string_view bytes) { return feed_ >= 0 && WriteAll(feed_, bytes); }

void WorkerProcess::CloseFeed() {
  if (feed_ >= 0) close(feed_);
  feed_ = -1;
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

// Lock-free atomics are address-free: the run and its workers see one counter through their
// own mappings of the page.
struct WorkerBoard::Shared {
  std::atomic<std::uint64_t> next;
  std::atomic<bool> stop;
  std::atomic<std::uint64_t> taken[kMaxWorkers];  // for each worker: 0 while none, else its folder + 1
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

std::optional<WorkerBoard> WorkerBoard::Make(std::size_t workers, std::size_t folders, int& error) {
  if (workers > kMaxWorkers) {
    error = EINVAL;
    return std::nullopt;
  }
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    error = errno;
    return std::nullopt;
  }
  return WorkerBoard(new (memory) Shared{}, sizeof(Shared), workers, folders);
}

WorkerBoard::WorkerBoard(WorkerBoard&& other) noexcept
    : shared_(std::exchange(other.shared_, nullptr)),
      bytes_(other.bytes_),
      workers_(other.workers_),
      folders_(other.folders_) {}

WorkerBoard& WorkerBoard::operator=(WorkerBoard&& other) noexcept {
  std::swap(shared_, other.shared_);
  std::swap(bytes_, other.bytes_);
  std::swap(workers_, other.workers_);
  std::swap(folders_, other.folders_);
  return *this;
}

WorkerBoard::~WorkerBoard() {
  if (shared_ != nullptr) munmap(shared_, bytes_);
}

std::optional<std::size_t> WorkerBoard::Take(std::size_t worker) {
  if (shared_->stop.load(std::memory_order_acquire)) return std::nullopt;
  const std::uint64_t folder = shared_->next.fetch_add(1, std::memory_order_acq_rel);
  if (folder >= folders_) return std::nullopt;
  if (worker < workers_) shared_->taken[worker].store(folder + 1, std::memory_order_release);
  return static_cast<std::size_t>(folder);
}

void WorkerBoard::Stop() { shared_->stop.store(true, std::memory_order_release); }

std::optional<std::size_t> WorkerBoard::TakenBy(std::size_t worker) const {
  const std::uint64_t taken = worker < workers_ ? shared_->taken[worker].load(std::memory_order_acquire) : 0;
  if (taken == 0) return std::nullopt;
  return static_cast<std::size_t>(taken - 1);
}

void WaitForPipes(const std::vector<int>& pipes, int timeout_ms) {
  // The run's signals are let in only while it waits (ppoll swaps the masks in one step), so
  // one that comes just before the wait ends it at once rather than after the timeout.
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, signal_number);
  sigprocmask(SIG_BLOCK, &stops, &before);
  if (PendingSignal() == 0) {
    std::vector<pollfd> watched;
    watched.reserve(pipes.size());
    for (int fd : pipes) watched.push_back(pollfd{fd, POLLIN, 0});
    const timespec timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    ppoll(watched.data(), watched.size(), &timeout, &before);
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

}  // namespace slimtune::platform
