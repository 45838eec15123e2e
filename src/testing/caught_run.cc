/*
 * Starts a program and polls until it is seen writing its new file, then stops it there. The signs
 * of writing are the temporary file's name in the folder, or an unnamed file of that folder among
 * the child's descriptors in /proc. As the child runs on between a look and the signal, both the
 * signs and the module's inode are checked again once it has stopped.
 */
#include "testing/caught_run.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace slimtune::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 0 stands for a file that can't be looked at.
std::uint64_t InodeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

// Whether the child has ended, without reaping it.
bool Ended(pid_t pid) {
  // WNOWAIT leaves the child to be reaped later. With WNOHANG, waitid also returns 0 when nothing
  // has ended; si_pid then stays 0.
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

void WaitUntilStopped(pid_t pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  for (int tries = 0; tries < 10000; ++tries) {
    std::ifstream in(stat);
    std::string line;
    std::getline(in, line);
    // The state follows the program's name, which may itself hold spaces and parentheses, so the
    // last one counts: in "7 (a) b) T 1" the T is two places after it.
    const auto paren = line.rfind(')');
    if (paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] == 'T') return;
    std::this_thread::sleep_for(100us);
  }
}

bool HoldsUnnamedFile(pid_t pid, const std::string& dir) {
  std::error_code error;
  // /proc shows resolved paths, so links in `dir` must be resolved before comparing.
  const std::string prefix = fs::canonical(dir, error).string() + "/#";
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.starts_with(prefix) && target.ends_with(" (deleted)")) return true;
  }
  return false;
}

std::unique_ptr<ChildProcess> StartAndStopWhileWriting(const std::string& program,
                                                       const std::vector<std::string>& arguments,
                                                       const std::string& dir, const std::string& first,
                                                       const std::string& output) {
  const std::string module = dir + "/" + first;
  // For "c/SONG3.XM" this is the folder c below `dir`, not `dir` itself.
  const std::string folder = fs::path(module).parent_path().string();
  const std::uint64_t original = InodeOf(module);
  auto child = std::make_unique<ChildProcess>(program, arguments, dir, output);
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  auto writing = [&] { return fs::exists(folder + "/~temp~.bak") || HoldsUnnamedFile(child->pid(), folder); };
  while (std::chrono::steady_clock::now() < give_up && !Ended(child->pid())) {
    if (writing()) {
      child->Signal(SIGSTOP);
      WaitUntilStopped(child->pid());
      // Another inode means that the module was replaced before the stop took hold.
      if (InodeOf(module) == original && writing()) return child;
      child->Signal(SIGCONT);
      child->Wait(30s);
      return nullptr;
    }
    std::this_thread::yield();
  }
  return nullptr;
}

}  // namespace slimtune::testing
