// A folder that anyone may write to can hold thousands of names that differ only in letter
// case, each of which needs a backup name of its own. The real program, signalled once it has
// listed such a folder, stops while it makes the names and touches nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/module_batch.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kVariants = 16000;
constexpr char kStem[] = "abcdefghijklmn";

// What the process holds open in `dir`: the folder itself (how many times), and whether any
// file in it.
struct OpenInFolder {
  int folder = 0;
  bool file = false;
};

OpenInFolder LookAtDescriptors(pid_t pid, const std::string& dir) {
  OpenInFolder open;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target == dir) ++open.folder;
    if (target.starts_with(dir + "/")) open.file = true;
  }
  return open;
}

// Waits until the run has listed the folder: it reads the listing through a second descriptor
// of the folder, which it closes when the listing is complete. Returns early once the run has
// a file of the folder open (it is past the listing then).
void WaitUntilListed(pid_t pid, const std::string& dir) {
  bool listing = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    const OpenInFolder open = LookAtDescriptors(pid, dir);
    if (open.file || (listing && open.folder == 1)) return;
    listing = listing || open.folder >= 2;
    std::this_thread::sleep_for(20us);
  }
}

TEST(CaseVariants, ASignalAfterTheListingOfSixteenThousandStopsTheRunBeforeAnythingIsTouched) {
  if (!testing::CanWatchSignalHandlers()) GTEST_SKIP() << "needs /proc/<pid>/status to see the handlers";
  testing::TempDir dir;
  testing::TempDir logs;
  // One module under every name: the first the run takes is big enough to be at work on when
  // the signal comes, should the names be made before it.
  const std::vector<std::uint8_t> module = testing::LargeModule(0, 12);
  const std::string first = dir / (std::string(kStem) + ".xm");
  testing::WriteFile(first, module);
  std::vector<std::string> names;
  for (std::uint32_t bits = 0; names.size() < kVariants; ++bits) {
    std::string name = std::string(kStem) + ".xm";
    for (std::size_t i = 0; i < sizeof kStem - 1; ++i) {
      if ((bits >> i) & 1) name[i] = static_cast<char>(name[i] - 'a' + 'A');
    }
    if (bits != 0) fs::create_hard_link(first, dir / name);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  const std::string folder = fs::canonical(dir.path()).string();

  testing::ChildProcess child(SLIMTUNE_BINARY, {"*.xm"}, dir.path(), logs / "out.txt");
  ASSERT_TRUE(child.WaitUntilCatching(SIGINT, 10s));
  WaitUntilListed(child.pid(), folder);
  // The names of the listing are looked at one by one, and the signal is taken at each; it
  // comes once they are, while the backup names are made.
  std::this_thread::sleep_for(5ms);
  child.Signal(SIGINT);
  // Only a limit against a hung run: the run ends a few milliseconds after the signal.
  const std::optional<int> status = child.Wait(15s);
  ASSERT_TRUE(status) << "the run went on after the signal";
  EXPECT_EQ(testing::ExitStatus(*status), 128 + SIGINT) << testing::DescribeStatus(*status);
  const std::vector<std::uint8_t> out = testing::ReadFile(logs / "out.txt");
  EXPECT_NE(std::string(out.begin(), out.end()).find("   ERROR : Interrupted by SIGINT. Halting program."),
            std::string::npos);

  // Every name holds the module as it was, and there is no other name.
  EXPECT_EQ(dir.Names(), names);
  struct stat info;
  ASSERT_EQ(stat(first.c_str(), &info), 0);
  EXPECT_EQ(info.st_nlink, kVariants);
  EXPECT_TRUE(testing::ReadFile(first) == module);
}

}  // namespace
}  // namespace slimtune
