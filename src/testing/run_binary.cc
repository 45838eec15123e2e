#include "testing/run_binary.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/tmux.h"
#include "testing/xm_builder.h"

namespace slimtune::testing {

std::string BinaryRun::Describe() const {
  if (timed_out) return "timed out";
  if (exited) return "exit " + std::to_string(status);
  return "signal " + std::to_string(signal);
}

BinaryRun RunBinary(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& directory, std::chrono::milliseconds limit,
                    const ChildStreams& streams) {
  // A file in memory, unlike a pipe, does not fill up and block the child while nobody reads
  // during Wait().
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
    // Starting or waiting may throw, and the descriptor has no owner that would close it.
    close(output);
    throw;
  }
  char buffer[4096];
  for (off_t at = 0;;) {
    // pread() reads from its own offset, so it starts at 0 wherever writing left the file
    // position.
    const ssize_t n = pread(output, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  close(output);
  return run;
}

std::vector<std::string> AsUser(unsigned user, const std::string& program,
                                const std::vector<std::string>& arguments) {
  const std::string id = std::to_string(user);
  std::vector<std::string> words = {"--reuid=" + id, "--regid=" + id, "--clear-groups", program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

namespace {

// The copy and its folder, removed with the process that made them, never by a child forked
// from it that ends without exec.
struct ReachableCopy {
  ReachableCopy() = default;
  ReachableCopy(const ReachableCopy&) = delete;
  ReachableCopy& operator=(const ReachableCopy&) = delete;
  ~ReachableCopy() {
    if (getpid() != maker) (void)folder.release();
  }
  std::unique_ptr<TempDir> folder = std::make_unique<TempDir>();
  pid_t maker = getpid();
  ProgramForOthers program;
};

ProgramForOthers CopyForNobody(const std::string& program, const TempDir& folder) {
  if (access(kSetpriv, X_OK) != 0)
    return {"", std::string("running the program as nobody needs ") + kSetpriv};
  const std::string copy = folder / std::filesystem::path(program).filename().string();
  std::error_code error;
  if (chmod(folder.path().c_str(), 0755) != 0 || !std::filesystem::copy_file(program, copy, error) ||
      chmod(copy.c_str(), 0755) != 0) {
    return {"", "can't copy " + program + " to " + copy + " for nobody: " + error.message()};
  }
  // Through a shell, as RunSeparately starts it: setpriv itself execs with root's powers still
  // held, so only a process that is nobody already shows whether nobody can reach the copy.
  const BinaryRun probe =
      RunBinary(kSetpriv, AsUser(kNobody, "/bin/sh", {"-c", "exec \"$0\" --version", copy}), "/");
  if (!probe.exited || probe.status != 0) {
    return {"",
            "nobody can't start the program's copy " + copy + " (" + probe.Describe() + "): " + probe.output};
  }
  return {copy, ""};
}

}  // namespace

const ProgramForOthers& ProgramForNobody(const std::string& program) {
  static std::map<std::string, ReachableCopy> copies;
  const auto [it, made] = copies.try_emplace(program);
  if (made) it->second.program = CopyForNobody(program, *it->second.folder);
  return it->second.program;
}

SeparateRun RunSeparately(const std::string& program, const std::string& directory,
                          const std::vector<std::string>& parameters, const SeparateSetting& setting) {
  const TempDir logs;
  const std::string script =
      setting.prefix + "exec \"$0\" \"$@\" >" + ShellQuote(logs / "out") + " 2>" + ShellQuote(logs / "err");
  std::vector<std::string> arguments = {"-c", script, program};
  arguments.insert(arguments.end(), parameters.begin(), parameters.end());
  std::string shell = "/bin/sh";
  if (setting.as_nobody) {
    // nobody writes the two files, and root removes them with the TempDir.
    if (chmod(logs.path().c_str(), 0777) != 0) throw std::runtime_error("chmod failed on " + logs.path());
    arguments = AsUser(kNobody, shell, arguments);
    shell = kSetpriv;
  }
  // The elements of a braced list are evaluated in order: the files are read after the run.
  return {RunBinary(shell, arguments, directory, setting.limit), ReadText(logs / "out"),
          ReadText(logs / "err")};
}

}  // namespace slimtune::testing
