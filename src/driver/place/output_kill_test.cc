// --output when the run is killed (SIGKILL, before each of its file calls in turn) and when the
// output folder is full: each target holds what it held or the whole new module, the folder
// read is untouched, and only where the file system makes no unnamed files (or in the one step
// between an unnamed file's own name and the target's) is a file of the run's left there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "testing/faulty_file_system.h"
#include "testing/forwarding_file_system.h"
#include "testing/hooked_file_system.h"
#include "testing/in_process.h"
#include "testing/module_batch.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/tmpfs.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;
using testing::ModuleBatch;
using testing::TempDir;

const std::vector<std::uint8_t> kOld = {'o', 'l', 'd'};

// The real file system; the output folder's makes no unnamed files unless `unnamed`.
class OutputFiles final : public testing::ForwardingFileSystem {
 public:
  explicit OutputFiles(bool unnamed) : unnamed_(unnamed) {}
  std::unique_ptr<platform::FileSystem> Another() override {
    auto files = std::make_unique<testing::FaultyFileSystem>();
    files->faults.unnamed_files = unnamed_;
    return files;
  }

 private:
  bool unnamed_;
};

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::uint8_t> Bytes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  return testing::TryReadFile(path, bytes) ? bytes : std::vector<std::uint8_t>{};
}

bool IsTempName(const std::string& name) { return name.starts_with("~temp~") && name.ends_with(".bak"); }

// Three small modules in src/; in out/ the first and the last have a target of old bytes, the
// second none.
class OutputKill : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { batch_ = new ModuleBatch(ModuleBatch::InProcess(3, 0.03)); }
  static void TearDownTestSuite() {
    delete batch_;
    batch_ = nullptr;
  }

  void Prepare(const TempDir& dir) const {
    fs::create_directory(dir / "src");
    fs::create_directory(dir / "out");
    batch_->WriteOriginals(dir / "src");
    for (std::size_t i = 0; i < batch_->modules().size(); ++i) {
      if (i != 1) testing::WriteFile(dir / ("out/" + batch_->modules()[i].name), kOld);
    }
  }
  static std::vector<std::string> Arguments(const TempDir& dir) {
    return {dir / "src/*.xm", "--output=" + (dir / "out")};
  }

  // What the folders may hold after a kill before `call`: every problem found.
  std::vector<std::string> Problems(const TempDir& dir, const std::string& call, bool unnamed) const {
    std::vector<std::string> problems;
    std::vector<std::string> modules;
    for (std::size_t i = 0; i < batch_->modules().size(); ++i) {
      const testing::BatchModule& module = batch_->modules()[i];
      modules.push_back(module.name);
      if (Bytes(dir / ("src/" + module.name)) != module.original)
        problems.push_back("src/" + module.name + " changed");
      const std::string target = dir / ("out/" + module.name);
      const bool was = i != 1;
      const bool is = fs::exists(target);
      const std::vector<std::uint8_t> bytes = Bytes(target);
      if (!is && was) problems.push_back(module.name + " is gone");
      if (is && bytes != module.optimised && !(was && bytes == kOld))
        problems.push_back(module.name + " holds other bytes");
    }
    std::sort(modules.begin(), modules.end());
    if (Names(dir / "src") != modules) problems.push_back("src/ holds other names");
    for (const std::string& name : Names(dir / "out")) {
      if (std::find(modules.begin(), modules.end(), name) != modules.end()) continue;
      // An unnamed file is given a name of its own only right before it takes the target's.
      const bool allowed = IsTempName(name) && (!unnamed || call.starts_with("RenameOver"));
      if (!allowed) problems.push_back("out/" + name + " was left");
    }
    return problems;
  }

  static ModuleBatch* batch_;
};

ModuleBatch* OutputKill::batch_ = nullptr;

TEST_P(OutputKill, BeforeEveryCallEachTargetIsOldOrNewAndTheSourceUntouched) {
  const bool unnamed = GetParam();
  ASSERT_NE(batch_, nullptr);
  std::vector<std::string> calls;
  {
    TempDir dir;
    Prepare(dir);
    OutputFiles real(unnamed);
    testing::HookedFileSystem files(real, [&](const std::string& operation, const std::string& path) {
      calls.push_back(operation + " " + path);
    });
    ASSERT_EQ(testing::RunInProcess(files, Arguments(dir)).status, 0);
    for (const testing::BatchModule& module : batch_->modules()) {
      ASSERT_EQ(Bytes(dir / ("out/" + module.name)), module.optimised);
    }
    ASSERT_EQ(Names(dir / "out").size(), batch_->modules().size());
  }
  ASSERT_GT(calls.size(), 30u);

  int with_temp = 0;
  for (std::size_t kill_at = 0; kill_at <= calls.size(); ++kill_at) {
    const std::string call = kill_at < calls.size() ? calls[kill_at] : "the end";
    SCOPED_TRACE("killed before call " + std::to_string(kill_at + 1) + ", " + call);
    TempDir dir;
    Prepare(dir);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      OutputFiles real(unnamed);
      std::size_t n = 0;
      testing::HookedFileSystem files(real, [&](const std::string&, const std::string&) {
        if (n++ == kill_at) raise(SIGKILL);
      });
      testing::RunInProcess(files, Arguments(dir));
      raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << testing::DescribeStatus(status);
    EXPECT_EQ(Problems(dir, call, unnamed), std::vector<std::string>{});
    const std::vector<std::string> left = Names(dir / "out");
    with_temp += std::count_if(left.begin(), left.end(), IsTempName) > 0;

    // A run again finishes the job.
    OutputFiles again(unnamed);
    EXPECT_EQ(testing::RunInProcess(again, Arguments(dir)).status, 0);
    for (const testing::BatchModule& module : batch_->modules()) {
      EXPECT_EQ(Bytes(dir / ("out/" + module.name)), module.optimised) << module.name;
    }
    if (HasFailure()) break;
  }
  // Where unnamed files are made, only a kill right before the rename over an existing target
  // leaves one: two targets existed.
  if (unnamed) {
    EXPECT_EQ(with_temp, 2);
  } else {
    EXPECT_GT(with_temp, 0);
  }
  std::cout << calls.size() << " calls; a file of the run's own was left by " << with_temp << " kills\n";
}

INSTANTIATE_TEST_SUITE_P(Files, OutputKill, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Unnamed" : "WithoutUnnamedFiles";
                         });

// A full output folder: the run stops with the code of the write that failed and its reason,
// the target keeps its old bytes, nothing else is left there, and the source is untouched; as
// much for a module that gains nothing (copied) as for one that does.
TEST(OutputFullDisk, TheRunStopsAndTheTargetKeepsItsOldBytes) {
  testing::Tmpfs out("size=256k,mode=0755");
  if (!out.mounted()) GTEST_SKIP() << out.why_not();
  const ModuleBatch batch = ModuleBatch::InProcess(1, 1.0);
  const testing::BatchModule& module = batch.modules()[0];
  struct Case {
    const char* name;
    std::vector<std::uint8_t> source;
  };
  const Case cases[] = {{"changed", module.original}, {"unchanged, copied", module.optimised}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir src;
    testing::WriteFile(src / module.name, c.source);
    testing::WriteFile(out.path() + "/" + module.name, kOld);
    platform::RealFileSystem files;
    const testing::InProcessRun run =
        testing::RunInProcess(files, {src / module.name, "--output=" + out.path()});
    // The write codes: header, patterns, instruments, samples.
    EXPECT_TRUE(run.status >= 10 && run.status <= 18 && run.status != 13 && run.status != 17) << run.Ascii();
    EXPECT_EQ(Bytes(out.path() + "/" + module.name), kOld);
    EXPECT_EQ(out.Names(), std::vector<std::string>{module.name});
    EXPECT_EQ(Bytes(src / module.name), c.source);
    EXPECT_EQ(src.Names(), std::vector<std::string>{module.name});
  }
}

}  // namespace
}  // namespace slimtune::driver
