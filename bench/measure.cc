// Runs a command and appends one line to a result file: wall-clock seconds, the child's
// peak resident memory in KiB, its exit status (128 + n after signal n), and its user and
// system CPU seconds.
//
//   measure <result file> <command> [arguments...]
//
// Standard input, output and error are the command's own, so it can run in a terminal.
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: measure <result file> <command> [arguments...]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("measure: fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror("measure: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  pid_t waited;
  do {
    waited = wait4(child, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (waited < 0) {
    std::perror("measure: wait4");
    return 2;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  std::FILE* out = std::fopen(argv[1], "a");
  if (out == nullptr) {
    std::perror("measure: result file");
    return 2;
  }
  // ru_maxrss is in KiB on Linux.
  auto in_seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  std::fprintf(out, "%.6f %ld %d %.6f %.6f\n", seconds, usage.ru_maxrss, code, in_seconds(usage.ru_utime),
               in_seconds(usage.ru_stime));
  return std::fclose(out) == 0 ? 0 : 2;
}
