// Another program saves a module in place while the run has it: the same size, in two writes,
// on file systems whose change times are too coarse to show it (ramfs, ext2 with 128-byte
// inodes). The run must find out, stop with 22 and leave the other program's version under the
// module's name; it must never put a module made of half of one version and half of the other
// in its place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/screen.h"
#include "driver/run/program.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "testing/caught_run.h"
#include "testing/coarse_fs.h"
#include "testing/faulty_file_system.h"
#include "testing/hooked_file_system.h"
#include "testing/module_batch.h"
#include "testing/process.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"
#include "testing/xm_layout.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CoarseFs;
using testing::DiskState;
using testing::Held;
using testing::ModuleBatch;
using Bytes = std::vector<std::uint8_t>;

// The other program's version: the same size, every byte of sample data another.
Bytes OtherVersion(const Bytes& module) {
  Bytes other = module;
  for (const testing::XmRecord& record : testing::WalkXm(module).records) {
    if (record.kind != testing::XmRecord::Kind::kSampleData) continue;
    for (std::uint64_t at = record.position; at < record.end(); ++at) other[at] ^= 0x5A;
  }
  return other;
}

Bytes ReadFile(const std::string& path) {
  Bytes bytes;
  testing::TryReadFile(path, bytes);
  return bytes;
}

// A program that saves `version` over the file in place: opens it for writing (without cutting
// it), writes the first half, then the second.
class InPlaceSave {
 public:
  InPlaceSave(std::string path, Bytes version) : path_(std::move(path)), version_(std::move(version)) {}
  ~InPlaceSave() {
    if (fd_ >= 0) close(fd_);
  }
  void Open() { fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC); }
  void WriteFirstHalf() { WriteAt(0, version_.size() / 2); }
  // Then closes the file.
  void WriteSecondHalf() {
    WriteAt(version_.size() / 2, version_.size());
    close(fd_);
    fd_ = -1;
  }
  bool opened() const { return fd_ >= 0; }

 private:
  void WriteAt(std::size_t from, std::size_t to) {
    ASSERT_EQ(pwrite(fd_, version_.data() + from, to - from, static_cast<off_t>(from)),
              static_cast<ssize_t>(to - from));
  }

  std::string path_;
  Bytes version_;
  int fd_ = -1;
};

// Seconds and nanoseconds; none for a file that isn't there.
using ChangeTime = std::pair<std::int64_t, std::int64_t>;

ChangeTime ChangeTimeOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return {};
  return {info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}

// Rewrites the file's first byte as it is: its change time becomes the clock's now.
void Touch(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  unsigned char first = 0;
  ASSERT_EQ(pread(fd, &first, 1, 0), 1);
  ASSERT_EQ(pwrite(fd, &first, 1, 0), 1);
  close(fd);
}

struct Case {
  const char* what;
  // The other program has the module open for writing before the run opens it (the kernel then
  // grants no lease), and writes its first half before, its second half during the run; else
  // it opens the module and writes both halves during the run.
  bool open_before;
  bool backups;
};

const Case kCases[] = {
    {"opened and saved during the run, with backups", false, true},
    {"opened and saved during the run, without backups", false, false},
    {"open before the run, the second half during it, with backups", true, true},
    {"open before the run, the second half during it, without backups", true, false},
};

// The module stopped the run; the one before it is done, the one after it not started.
void ExpectLeftToTheOtherProgram(const ModuleBatch& batch, const std::string& dir, std::size_t module,
                                 bool backups, const Bytes& other) {
  EXPECT_TRUE(ReadFile(dir + "/" + batch.modules()[module].name) == other)
      << "the other program's version is gone";
  const DiskState state = batch.Inspect(dir);
  for (std::size_t i = 0; i < batch.modules().size(); ++i) {
    if (i == module) continue;
    EXPECT_EQ(state.modules[i], i < module ? Held::kOptimised : Held::kOriginal) << batch.modules()[i].name;
    EXPECT_EQ(state.backups[i], i < module && backups ? Held::kOriginal : Held::kNothing)
        << batch.modules()[i].name;
  }
  EXPECT_EQ(state.backups[module], Held::kNothing);
  EXPECT_FALSE(state.temp);
  EXPECT_TRUE(state.copies.empty());
  EXPECT_TRUE(state.strangers.empty()) << testing::Describe(batch, state);
}

bool EndsWith(const std::string& text, const std::string& end) { return text.ends_with(end); }

// ---------------------------------------------------------------------------------------------
// In this process, the writes at exact calls of the run: the first before its first read of the
// module, the second once it writes the new module. The module's change time is set right
// after a tick of the clock, so that both writes fall within the same tick as a rule; a trial
// where they did not is tried again, up to a few times.

class InPlaceSaveInProcess : public ::testing::TestWithParam<CoarseFs::Kind> {
 protected:
  static void SetUpTestSuite() { batch_ = new ModuleBatch(ModuleBatch::InProcess(3, 0.02)); }
  static void TearDownTestSuite() {
    delete batch_;
    batch_ = nullptr;
  }
  static ModuleBatch* batch_;
};

ModuleBatch* InPlaceSaveInProcess::batch_ = nullptr;

TEST_P(InPlaceSaveInProcess, IsCaughtWhereTheChangeTimeCantTellAndTheOtherVersionKept) {
  CoarseFs coarse(GetParam(), 16);
  if (!coarse.mounted()) GTEST_SKIP() << coarse.why_not();
  constexpr std::size_t kTarget = 1;  // SONG2.XM, the second module the run works on
  const std::string name = batch_->modules()[kTarget].name;
  const Bytes other = OtherVersion(batch_->modules()[kTarget].original);
  int trial = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(coarse.name()) + ": " + c.what);
    bool within_one_tick = false;
    for (int attempt = 0; attempt < 5 && !within_one_tick; ++attempt) {
      const std::string dir = coarse / ("trial" + std::to_string(trial++));
      ASSERT_TRUE(fs::create_directory(dir));
      batch_->WriteOriginals(dir);
      const std::string module = dir + "/" + name;
      InPlaceSave save(module, other);
      ChangeTime before, after;
      bool opened = false;
      platform::RealFileSystem real;
      testing::HookedFileSystem files(real, [&](const std::string& operation, const std::string& path) {
        if (operation == "OpenRead" && EndsWith(path, name) && !opened) {
          opened = true;
          testing::WaitForClockTick();
          if (c.open_before) {
            save.Open();
            save.WriteFirstHalf();
          } else {
            Touch(module);
          }
          before = ChangeTimeOf(module);
        } else if (operation == "Read" && EndsWith(path, name) && opened && !c.open_before &&
                   !save.opened() && after == ChangeTime{}) {
          save.Open();
          save.WriteFirstHalf();
        } else if (operation == "Write" && opened && save.opened() &&
                   (EndsWith(path, "~temp~.bak") || path == "(unnamed)")) {
          save.WriteSecondHalf();
          after = ChangeTimeOf(module);
        }
      });
      std::vector<std::string> parameters = {dir + "/*.xm"};
      if (!c.backups) parameters.push_back("-NB");
      console::Screen screen;
      platform::Heap heap;
      const int status = Program(files, heap, screen).Run(parameters);
      ASSERT_FALSE(after == ChangeTime{}) << "the second write never came";
      within_one_tick = before == after;
      EXPECT_EQ(status, 22);
      ExpectLeftToTheOtherProgram(*batch_, dir, kTarget, c.backups, other);
      fs::remove_all(dir);
    }
    if (!within_one_tick) std::printf("[ in place ] %s, %s: never within one tick\n", coarse.name(), c.what);
  }
}

INSTANTIATE_TEST_SUITE_P(CoarseTimes, InPlaceSaveInProcess,
                         ::testing::Values(CoarseFs::Kind::kRamfs, CoarseFs::Kind::kExt2),
                         [](const auto& info) {
                           return info.param == CoarseFs::Kind::kRamfs ? "Ramfs" : "Ext2";
                         });

// Without hard links the backup is a copy, read from the module once the run has read it. A save
// that lands meanwhile leaves the older backup as it was, and no copy.
TEST(InPlaceSaveWithoutHardLinks, LeavesTheOlderBackupAsItWas) {
  const ModuleBatch batch = ModuleBatch::InProcess(3, 0.02);
  testing::TempDir dir;
  batch.WriteOriginals(dir.path());
  const std::string module = dir / batch.modules()[1].name;
  const Bytes older(100, 7);
  testing::WriteFile(dir / batch.modules()[1].backup, older);
  const Bytes other = OtherVersion(batch.modules()[1].original);
  testing::FaultyFileSystem faulty;
  faulty.faults.link.all = true;
  faulty.faults.link_result = platform::LinkResult::kUnsupported;
  // The second module's copy is the run's second.
  testing::HookedFileSystem files(faulty, testing::AtCall("CreateTemp", "~backup~.bak", 2, [&] {
                                    InPlaceSave save(module, other);
                                    save.Open();
                                    save.WriteFirstHalf();
                                    save.WriteSecondHalf();
                                  }));
  console::Screen screen;
  platform::Heap heap;
  EXPECT_EQ(Program(files, heap, screen).Run({dir / "*.xm"}), 22);
  EXPECT_TRUE(ReadFile(module) == other);
  EXPECT_TRUE(ReadFile(dir / batch.modules()[1].backup) == older);
  const DiskState state = batch.Inspect(dir.path());
  EXPECT_EQ(state.modules[0], Held::kOptimised);
  EXPECT_EQ(state.backups[0], Held::kOriginal);
  EXPECT_EQ(state.modules[2], Held::kOriginal);
  EXPECT_FALSE(state.temp);
  EXPECT_TRUE(state.copies.empty());
  EXPECT_TRUE(state.strangers.empty()) << testing::Describe(batch, state);
}

// ---------------------------------------------------------------------------------------------
// The real program, caught (SIGSTOP) while it writes the new file of the first module: the
// other program saves it then, and the run goes on.

class InPlaceSaveRealRun : public ::testing::TestWithParam<CoarseFs::Kind> {
 protected:
  static void SetUpTestSuite() { batch_ = new ModuleBatch(SLIMTUNE_BINARY, 3, 2, 1); }
  static void TearDownTestSuite() {
    delete batch_;
    batch_ = nullptr;
  }
  static ModuleBatch* batch_;
};

ModuleBatch* InPlaceSaveRealRun::batch_ = nullptr;

struct RealCase {
  Case save;
  bool as_nobody;  // a user's run over another's module: the kernel grants no lease
};

TEST_P(InPlaceSaveRealRun, IsCaughtAndTheOtherVersionKept) {
  CoarseFs coarse(GetParam(), 48);
  if (!coarse.mounted()) GTEST_SKIP() << coarse.why_not();
  const std::string name = batch_->modules()[0].name;
  const Bytes other = OtherVersion(batch_->modules()[0].original);
  std::vector<RealCase> cases;
  for (const Case& c : kCases) cases.push_back({c, false});
  // Where nobody can start the program (its copy), that is.
  const testing::ProgramForOthers& nobody = testing::ProgramForNobody(SLIMTUNE_BINARY);
  if (!nobody.path.empty()) cases.push_back({kCases[0], true});
  if (!nobody.path.empty()) cases.push_back({kCases[1], true});
  int trial = 0, within_one_tick = 0, caught = 0;
  for (const RealCase& c : cases) {
    SCOPED_TRACE(std::string(coarse.name()) + ": " + c.save.what + (c.as_nobody ? ", run as nobody" : ""));
    std::unique_ptr<testing::ChildProcess> run;
    std::string dir;
    std::unique_ptr<InPlaceSave> save;
    ChangeTime before;
    for (int attempt = 0; attempt < 5 && !run; ++attempt) {
      dir = coarse / ("trial" + std::to_string(trial++));
      ASSERT_TRUE(fs::create_directory(dir));
      ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
      batch_->WriteOriginals(dir);
      for (const auto& module : batch_->modules()) chmod((dir + "/" + module.name).c_str(), 0666);
      const std::string module = dir + "/" + name;
      save = std::make_unique<InPlaceSave>(module, other);
      testing::WaitForClockTick();
      if (c.save.open_before) {
        save->Open();
        save->WriteFirstHalf();
      } else {
        Touch(module);
      }
      before = ChangeTimeOf(module);
      std::vector<std::string> arguments = {"*.xm"};
      if (!c.save.backups) arguments.push_back("-NB");
      std::string program = SLIMTUNE_BINARY;
      if (c.as_nobody) {
        arguments = testing::AsUser(testing::kNobody, nobody.path, arguments);
        program = testing::kSetpriv;
      }
      run = testing::StartAndStopWhileWriting(program, arguments, dir, name, coarse / "run.txt");
      if (!run) fs::remove_all(dir);
    }
    if (!run) {
      ADD_FAILURE() << "the run was never caught before the module was replaced";
      continue;
    }
    ++caught;
    ChangeTime after;
    if (c.save.open_before) {
      save->WriteSecondHalf();
      after = ChangeTimeOf(dir + "/" + name);
    } else {
      // Where the run holds a lease, the other program's open waits until the run, once going
      // again, lets go of it.
      std::atomic<bool> saved{false};
      std::thread other_program([&] {
        save->Open();
        save->WriteFirstHalf();
        save->WriteSecondHalf();
        after = ChangeTimeOf(dir + "/" + name);
        saved = true;
      });
      for (int waited = 0; waited < 100 && !saved; ++waited) std::this_thread::sleep_for(1ms);
      run->Signal(SIGCONT);
      other_program.join();
    }
    run->Signal(SIGCONT);
    const std::optional<int> status = run->Wait(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(testing::ExitStatus(*status), 22) << testing::DescribeStatus(*status);
    within_one_tick += before == after ? 1 : 0;
    ExpectLeftToTheOtherProgram(*batch_, dir, 0, c.save.backups, other);
    fs::remove_all(dir);
  }
  std::printf("[ in place ] %s: %d of %d saves within one tick of the clock\n", coarse.name(),
              within_one_tick, caught);
}

INSTANTIATE_TEST_SUITE_P(CoarseTimes, InPlaceSaveRealRun,
                         ::testing::Values(CoarseFs::Kind::kRamfs, CoarseFs::Kind::kExt2),
                         [](const auto& info) {
                           return info.param == CoarseFs::Kind::kRamfs ? "Ramfs" : "Ext2";
                         });

}  // namespace
}  // namespace slimtune::driver
