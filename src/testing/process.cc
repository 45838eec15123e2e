#include "testing/process.h"

#include <fcntl.h>
#include <signal.h>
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

// The signals whose handlers the child must not inherit as ignored.
constexpr int kLastSignal = 64;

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
  // Everything the child needs is prepared here: after fork it may only make system calls.
  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (output < 0) throw std::runtime_error("can't create " + output_path + ": " + std::strerror(errno));
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0) {
    close(output);
    throw std::runtime_error(std::string("can't open /dev/null: ") + std::strerror(errno));
  }

  const pid_t pid = fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int signal_number = 1; signal_number <= kLastSignal; ++signal_number) {
      if (signal_number != SIGKILL && signal_number != SIGSTOP) sigaction(signal_number, &fallback, nullptr);
    }
    if (chdir(cwd.c_str()) != 0 || dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
        dup2(output, STDERR_FILENO) < 0) {
      _exit(126);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  const int fork_error = errno;
  close(output);
  close(input);
  if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(fork_error));
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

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
  ChildProcess child(program, arguments, cwd, output_path);
  return child.Wait(timeout);
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

std::optional<int> ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

bool CanWatchSignalHandlers() { return CaughtSignals(getpid()).has_value(); }

}  // namespace slimtune::testing
