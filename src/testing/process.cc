/*
 * Starts a program as a child with a chosen directory, output descriptors and default signal
 * state, then signals it, polls for its end and reaps it. The wait status is kept in status_,
 * which governs the child's later handling: while it is empty the pid still belongs to the child,
 * and once it is set no signal is sent and no waitpid made. Handlers are seen through the mask in
 * /proc, so that a test can hold a signal back until the program catches it. A separate inotify
 * watch sleeps until a name has turned up in a directory a given number of times.
 */
#include "testing/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace slimtune::testing {
namespace {

// The mask is hexadecimal, with signal n at bit n - 1: SIGTERM (15) alone reads as 4000. Empty
// when the process is gone or /proc has no such line, which differs from a mask of 0.
std::optional<unsigned long long> CaughtSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 16);
  }
  return std::nullopt;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& cwd, const std::string& output_path) {
  // Close-on-exec keeps this descriptor out of the child, which gets only the copies made by dup2.
  // The parent's own is closed whether or not the start succeeds.
  const int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (output < 0) throw std::runtime_error("can't create " + output_path + ": " + std::strerror(errno));
  try {
    Start(program, arguments, cwd, output, {});
  } catch (...) {
    close(output);
    throw;
  }
  close(output);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& cwd, int output, const ChildStreams& streams) {
  Start(program, arguments, cwd, output, streams);
}

void ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& cwd, int output, const ChildStreams& streams) {
  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of `words`, so `words` must not grow or go away before the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // posix_spawn rather than fork: a test process under a sanitizer maps a lot of memory,
  // and copying its page tables for every child would cost more than the child's run.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child performs these actions in the order added: the copies are made before the closes,
  // and the directory changes before the exec, so a relative program path is resolved from `cwd`.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, streams.output >= 0 ? streams.output : output, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, streams.error >= 0 ? streams.error : output, STDERR_FILENO);
  for (const int fd : streams.closed) posix_spawn_file_actions_addclose(&actions, fd);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The test may have blocked or ignored signals; the program must get them as a shell
  // would give them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, every;
  sigemptyset(&none);
  sigfillset(&every);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &every);
  // Without these flags posix_spawn ignores the mask and the default set given above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself. Throwing here leaves the constructor unfinished,
  // so the destructor never signals a pid that was not set.
  if (spawned != 0) throw std::runtime_error("can't start " + program + ": " + std::strerror(spawned));
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    // The wait can block because SIGKILL can't be caught; it also reaps the child, which would
    // otherwise stay a zombie.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// Once the child is reaped its pid may be given to another process, hence the check before kill.
bool ChildProcess::Signal(int signal_number) { return !status_ && kill(pid_, signal_number) == 0; }

bool ChildProcess::WaitUntilCatching(int signal_number, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const unsigned long long bit = 1ULL << (signal_number - 1);
  for (;;) {
    if (status_) return false;
    const std::optional<unsigned long long> caught = CaughtSignals(pid_);
    if (caught && (*caught & bit) != 0) return true;
    // A child that ended (a zombie shows no handlers) is reaped here.
    if (Wait(std::chrono::milliseconds(0))) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// A timeout of 0 makes one look without sleeping. Empty means the child still runs; a status once
// obtained is returned again on later calls.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = status;
      return status_;
    }
    if (done < 0 && errno != EINTR)
      throw std::runtime_error(std::string("waitpid failed: ") + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

std::optional<int> RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& cwd, const std::string& output_path,
                              std::chrono::milliseconds timeout) {
  // After a timeout, the child's destructor kills and reaps it on return, so nothing outlives the
  // call.
  ChildProcess child(program, arguments, cwd, output_path);
  return child.Wait(timeout);
}

// Takes the raw wait status: 768 (0x300) gives "exit status 3", and 9 gives "killed by signal 9".
std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

std::optional<int> ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

bool IsCatching(pid_t pid, int signal_number) {
  const std::optional<unsigned long long> caught = CaughtSignals(pid);
  return caught && (*caught & (1ULL << (signal_number - 1))) != 0;
}

bool CanWatchSignalHandlers() { return CaughtSignals(getpid()).has_value(); }

// Events queue from here on, so those that come before SleepUntilSeen is called still count.
NameWatch::NameWatch(const std::string& dir, std::string name, std::uint32_t events)
    : watch_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), name_(std::move(name)) {
  if (watch_ >= 0) inotify_add_watch(watch_, dir.c_str(), events);
}

NameWatch::~NameWatch() {
  if (watch_ >= 0) close(watch_);
}

// Each matching event counts, so one file can add several when `events` selects several kinds.
// After 30 seconds it stops waiting and returns as usual, without telling the caller.
void NameWatch::SleepUntilSeen(std::chrono::microseconds after, int times) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int seen = 0;
  alignas(inotify_event) char events[4096];
  while (watch_ >= 0 && seen < times && std::chrono::steady_clock::now() < give_up) {
    const ssize_t got = read(watch_, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && std::string(event->name) == name_) ++seen;
      // Records vary in length: the name after the fixed part is padded, and `len` includes the
      // padding.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    if (got <= 0) std::this_thread::yield();
  }
  std::this_thread::sleep_for(after);
}

}  // namespace slimtune::testing
