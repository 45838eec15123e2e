// --output with --jobs by the real binary: the names the workers write are claimed for the
// whole run, so a module that comes late under a name another worker wrote already stops the
// run as it does without --jobs (37), the first target kept.
//
// The workers are held where the test needs them by fanotify: an open of a marked file or
// folder waits until the test allows it (as root, where the kernel has permission events).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/example_module.h"
#include "testing/optimise.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

std::vector<std::uint8_t> Song(const char* title) {
  testing::Module module = testing::ExampleModule();
  module.name = title;
  return testing::Build(module);
}

// Opens of the marked paths, each held until it is allowed; a hold that is never answered is
// allowed when the watch goes.
class OpenGate {
 public:
  OpenGate() : fd_(fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) why_not_ = std::string("fanotify_init: ") + std::strerror(errno);
  }
  ~OpenGate() {
    if (fd_ >= 0) close(fd_);
  }
  OpenGate(const OpenGate&) = delete;
  OpenGate& operator=(const OpenGate&) = delete;

  // Holds every open of the file `path` from now on.
  bool Mark(const std::string& path) {
    if (fd_ < 0) return false;
    if (fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) == 0) return true;
    why_not_ = "fanotify_mark " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::string& why_not() const { return why_not_; }

  struct Held {
    int fd;  // the event's: its answer goes with it
    pid_t pid;
    std::string path;
  };
  // The next open held, within `timeout`.
  std::optional<Held> Next(std::chrono::milliseconds timeout) {
    pollfd watched{fd_, POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    fanotify_event_metadata event{};
    if (read(fd_, &event, sizeof event) != static_cast<ssize_t>(sizeof event) || event.fd < 0)
      return std::nullopt;
    char path[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(event.fd);
    const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
    return Held{event.fd, event.pid, std::string(path, length > 0 ? static_cast<std::size_t>(length) : 0)};
  }
  void Allow(const Held& held) {
    const fanotify_response response{held.fd, FAN_ALLOW};
    EXPECT_EQ(write(fd_, &response, sizeof response), static_cast<ssize_t>(sizeof response));
    close(held.fd);
  }

 private:
  int fd_;
  std::string why_not_;
};

TEST(JobsOutput, ALateNamesakeInAnotherWorkersFolderStopsTheRunAndTheFirstTargetStays) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hold the workers' opens (fanotify)";
  const struct {
    const char* name;
    const char* late;  // the module that comes into z/, named like a/SONG.XM
  } cases[] = {{"the same name", "SONG.XM"}, {"another letter case", "song.XM"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    for (const char* folder : {"a", "z", "out"}) fs::create_directory(dir / folder);
    // a/SONG.XM is done first (the last name first), then a/A.XM, where its worker is held.
    // z is named twice, so its worker lists it again once z/Z.XM is done: it is held there.
    const std::vector<std::uint8_t> song = Song("first song"), late = Song("late song");
    testing::WriteFile(dir / "a/SONG.XM", song);
    testing::WriteFile(dir / "a/A.XM", Song("a"));
    testing::WriteFile(dir / "z/Z.XM", Song("z"));
    OpenGate gate;
    if (!gate.Mark(dir / "a/A.XM") || !gate.Mark(dir / "z/Z.XM")) GTEST_SKIP() << gate.why_not();

    const TempDir logs;
    testing::ChildProcess run(SLIMTUNE_BINARY, {"a/*.xm", "z/Z.XM", "z/*.xm", "--output=out", "--jobs=2"},
                              dir.path(), logs / "output.txt");
    // The workers wait, one in a with out/SONG.XM written, the other in z before it lists z
    // again. The late module comes, and both go on. (Should the run itself open a module,
    // that goes by.)
    std::optional<OpenGate::Held> in_a, in_z;
    while (!in_a || !in_z) {
      std::optional<OpenGate::Held> held = gate.Next(30s);
      ASSERT_TRUE(held) << "no worker came to a/A.XM and z/Z.XM";
      const bool worker = held->pid != run.pid();
      if (worker && held->path == dir / "a/A.XM" && !in_a) {
        in_a = held;
      } else if (worker && held->path == dir / "z/Z.XM" && !in_z) {
        in_z = held;
      } else {
        gate.Allow(*held);
      }
    }
    EXPECT_NE(in_a->pid, in_z->pid);
    ASSERT_TRUE(testing::ReadFile(dir / "out/SONG.XM") == testing::Optimise(song).output);
    testing::WriteFile(dir / "z/" + std::string(c.late), late);
    gate.Allow(*in_z);
    gate.Allow(*in_a);
    std::optional<int> status;
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         !status && std::chrono::steady_clock::now() < end;) {
      // Later opens of the marked paths (the workers' next looks) go at once.
      if (std::optional<OpenGate::Held> held = gate.Next(10ms)) gate.Allow(*held);
      status = run.Wait(0ms);
    }
    ASSERT_TRUE(status) << "the run did not end";
    const std::string output = testing::ReadText(logs / "output.txt");
    EXPECT_EQ(testing::ExitStatus(*status), 37) << testing::DescribeStatus(*status) << output;
    EXPECT_NE(output.find("a/SONG.XM and z/" + std::string(c.late) + " would take one name"),
              std::string::npos)
        << output;
    // The first target stays, and nothing of the late module was written: out/ holds no other
    // name than those of the modules in a and z before it came.
    EXPECT_TRUE(testing::ReadFile(dir / "out/SONG.XM") == testing::Optimise(song).output)
        << "out/SONG.XM replaced";
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
      const std::string name = entry.path().filename();
      EXPECT_TRUE(name == "SONG.XM" || name == "A.XM" || name == "Z.XM") << name;
    }
  }
}

}  // namespace
}  // namespace slimtune
