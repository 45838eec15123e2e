// Other programs at work in the folder a run works in: a second run, a tracker or a sync tool
// saving a module anew, somebody renaming the folder. A run replaces only what it read, takes
// no folder another run holds, and never reports success for work it did not do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/heap.h"
#include "testing/caught_run.h"
#include "testing/hooked_file_system.h"
#include "testing/in_process.h"
#include "testing/module_batch.h"
#include "testing/process.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DiskState;
using testing::Held;
using testing::ModuleBatch;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

constexpr char kBusyLine[] = "   ERROR (25) : Another run is working in this folder";

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
  Bytes bytes;
  testing::TryReadFile(path, bytes);
  return bytes;
}

// Every module optimised with its original as backup, and nothing else in the folder.
void ExpectDone(const ModuleBatch& batch, const DiskState& state) {
  for (std::size_t i = 0; i < batch.modules().size(); ++i) {
    SCOPED_TRACE(batch.modules()[i].name);
    EXPECT_EQ(state.modules[i], Held::kOptimised);
    EXPECT_EQ(state.backups[i], Held::kOriginal);
  }
  EXPECT_FALSE(state.temp);
  EXPECT_TRUE(state.copies.empty());
  EXPECT_TRUE(state.strangers.empty());
}

// ---------------------------------------------------------------------------------------------
// In this process, at one exact call of the run.

class MeddledWith : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { batch_ = new ModuleBatch(ModuleBatch::InProcess(3, 0.02)); }
  static void TearDownTestSuite() {
    delete batch_;
    batch_ = nullptr;
  }

  // Runs over the batch in `dir` with `meddle` done right before the first call of `operation`
  // on a name ending in `suffix`.
  static testing::InProcessRun RunWith(const TempDir& dir, const std::string& operation, const std::string& suffix,
                              std::function<void()> meddle, bool backups = true) {
    platform::RealFileSystem real;
    testing::HookedFileSystem files(real, testing::AtCall(operation, suffix, 1, std::move(meddle)));
    std::vector<std::string> parameters = {dir / "*.xm"};
    if (!backups) parameters.push_back("-NB");
    return testing::RunInProcess(files, parameters);
  }

  static ModuleBatch* batch_;
};

ModuleBatch* MeddledWith::batch_ = nullptr;

// The run processes SONG3, SONG2, SONG1; SONG2 is changed while the run reads it.
TEST_F(MeddledWith, AModuleChangedWhileItIsReadIsLeftAsTheOtherProgramMadeIt) {
  const Bytes saved_anew(5000, 0x42);
  struct Case {
    const char* what;
    bool backups;
    std::function<void(const std::string& module)> meddle;
    Bytes expected;  // SONG2.XM afterwards
  };
  Bytes appended = batch_->modules()[1].original;
  appended.insert(appended.end(), {1, 2, 3});
  const std::vector<Case> cases = {
      {"saved anew under a temporary name and renamed over it", true,
       [&](const std::string& module) {
         WriteFile(module + ".tmp", saved_anew);
         ASSERT_EQ(std::rename((module + ".tmp").c_str(), module.c_str()), 0);
       },
       saved_anew},
      {"the same without backups", false,
       [&](const std::string& module) {
         WriteFile(module + ".tmp", saved_anew);
         ASSERT_EQ(std::rename((module + ".tmp").c_str(), module.c_str()), 0);
       },
       saved_anew},
      {"bytes appended in place", true,
       [](const std::string& module) { std::ofstream(module, std::ios::app | std::ios::binary) << '\x01' << '\x02' << '\x03'; },
       appended},
      {"bytes appended in place, without backups", false,
       [](const std::string& module) { std::ofstream(module, std::ios::app | std::ios::binary) << '\x01' << '\x02' << '\x03'; },
       appended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    batch_->WriteOriginals(dir.path());
    const std::string module = dir / "SONG2.XM";
    const testing::InProcessRun run = RunWith(dir, "Read", "SONG2.XM", [&] { c.meddle(module); }, c.backups);

    EXPECT_EQ(run.status, 22) << run.Ascii();
    EXPECT_TRUE(ReadFile(module) == c.expected);
    const DiskState state = batch_->Inspect(dir.path());
    EXPECT_EQ(state.modules[0], Held::kOptimised);  // done before
    EXPECT_EQ(state.backups[0], c.backups ? Held::kOriginal : Held::kNothing);
    EXPECT_EQ(state.backups[1], Held::kNothing);  // no backup of a module that is not replaced
    EXPECT_EQ(state.modules[2], Held::kOriginal);  // not started
    EXPECT_FALSE(state.temp);
    EXPECT_TRUE(state.strangers.empty()) << testing::Describe(*batch_, state);
  }
}

// The second run meets the first one at its most delicate moments and stops at once.
TEST_F(MeddledWith, ASecondRunInTheFolderStopsAtOnceAndTouchesNothing) {
  for (const char* operation : {"Write", "Link", "Replace"}) {
    SCOPED_TRACE(operation);
    TempDir dir;
    batch_->WriteOriginals(dir.path());
    testing::InProcessRun second;
    std::vector<std::string> names_during;
    const std::string suffix = std::string(operation) == "Link" ? "SONG2.XM" : "~temp~.bak";
    const testing::InProcessRun first = RunWith(dir, operation, suffix, [&] {
      names_during = dir.Names();
      platform::RealFileSystem files;
      // Through another path to the same folder.
      second = testing::RunInProcess(files, {dir.path() + "/./*.XM"});
      EXPECT_EQ(dir.Names(), names_during);
    });
    EXPECT_EQ(second.status, 25) << second.Ascii();
    EXPECT_NE(second.Ascii().find(kBusyLine), std::string::npos) << second.Ascii();
    EXPECT_EQ(first.status, 0) << first.Ascii();
    ExpectDone(*batch_, batch_->Inspect(dir.path()));
  }
}

// Another program may put its own file under the temporary file's name: the run then does not
// put it in a module's place, and does not erase it.
TEST_F(MeddledWith, ATemporaryFileThatIsNotTheRunsOwnIsNeitherUsedNorErased) {
  TempDir dir;
  batch_->WriteOriginals(dir.path());
  const Bytes theirs(777, 0x17);
  const std::string temp = dir / "~temp~.bak";
  const testing::InProcessRun run = RunWith(dir, "Replace", "~temp~.bak", [&] {
    std::remove(temp.c_str());
    WriteFile(temp, theirs);
  });
  EXPECT_EQ(run.status, 22) << run.Ascii();
  EXPECT_TRUE(ReadFile(temp) == theirs);
  const DiskState state = batch_->Inspect(dir.path());
  EXPECT_EQ(state.modules[0], Held::kOriginal);
  EXPECT_EQ(state.backups[0], Held::kOriginal);  // made before the look that stopped the run
  EXPECT_EQ(state.modules[1], Held::kOriginal);
}

TEST_F(MeddledWith, AFolderRenamedWhileTheRunWritesTakesTheRunAlong) {
  TempDir dir;
  const std::string music = dir / "music";
  ASSERT_TRUE(fs::create_directory(music));
  batch_->WriteOriginals(music);
  platform::RealFileSystem real;
  testing::HookedFileSystem files(real, testing::AtCall("Write", "~temp~.bak", 1, [&] {
    fs::rename(music, dir / "music.old");
    fs::create_directory(music);
  }));
  const testing::InProcessRun run = testing::RunInProcess(files, {music + "/*.xm"});
  EXPECT_EQ(run.status, 0) << run.Ascii();
  ExpectDone(*batch_, batch_->Inspect(dir / "music.old"));
  EXPECT_TRUE(fs::is_empty(music));
}

// ---------------------------------------------------------------------------------------------
// The real program.

class SharedFolder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { batch_ = new ModuleBatch(SLIMTUNE_BINARY, 4, 12, 2); }
  static void TearDownTestSuite() {
    delete batch_;
    batch_ = nullptr;
  }

  // Starts a run in `dir` and stops it (SIGSTOP) while it writes the temporary file of the first
  // module, before that module is replaced. nullptr when the run got past that point first.
  std::unique_ptr<testing::ChildProcess> StartAndStopWhileWriting(const std::string& dir,
                                                                  const std::vector<std::string>& arguments,
                                                                  const std::string& output) {
    return testing::StartAndStopWhileWriting(SLIMTUNE_BINARY, arguments, dir, batch_->modules()[0].name, output);
  }

  static ModuleBatch* batch_;
};

ModuleBatch* SharedFolder::batch_ = nullptr;

TEST_F(SharedFolder, TwoRunsStartedTogetherNeverMixModulesUp) {
  std::mt19937 random(20261223);
  int refused = 0;
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TempDir dir;
    batch_->WriteOriginals(dir.path());
    testing::ChildProcess first(SLIMTUNE_BINARY, {"*.xm"}, dir.path(), dir / "first.txt");
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    // The same folder by another path.
    testing::ChildProcess second(SLIMTUNE_BINARY, {dir.path() + "/../" + fs::path(dir.path()).filename().string() + "/*.XM"},
                                 "", dir / "second.txt");
    const std::optional<int> a = first.Wait(60s);
    const std::optional<int> b = second.Wait(60s);
    ASSERT_TRUE(a && b);
    const std::optional<int> status_a = testing::ExitStatus(*a);
    const std::optional<int> status_b = testing::ExitStatus(*b);
    ASSERT_TRUE(status_a && status_b) << testing::DescribeStatus(*a) << ", " << testing::DescribeStatus(*b);
    fs::remove(dir / "first.txt");
    fs::remove(dir / "second.txt");
    const DiskState state = batch_->Inspect(dir.path());
    if (*status_a == 25 || *status_b == 25) {
      // One run did the work, the other touched nothing.
      EXPECT_EQ(*status_a + *status_b, 25);
      ++refused;
      ExpectDone(*batch_, state);
    } else {
      // One after the other: the second made the once-optimised modules their own backups.
      EXPECT_EQ(*status_a, 0);
      EXPECT_EQ(*status_b, 0);
      for (std::size_t i = 0; i < batch_->modules().size(); ++i) EXPECT_EQ(state.modules[i], Held::kOptimised);
      EXPECT_FALSE(state.temp);
    }
  }
  std::printf("[ shared   ] %d of 8 second runs refused\n", refused);
}

TEST_F(SharedFolder, ASecondRunWhileTheFirstWritesIsRefused) {
  TempDir dir;
  TempDir logs;
  batch_->WriteOriginals(dir.path());
  std::unique_ptr<testing::ChildProcess> first = StartAndStopWhileWriting(dir.path(), {"*.xm"}, logs / "first.txt");
  if (!first) GTEST_SKIP() << "the run finished its first module before it could be stopped";
  const std::vector<std::string> names = dir.Names();
  const std::uintmax_t temp_size = fs::file_size(dir / "~temp~.bak");

  const testing::BinaryRun second = testing::RunBinary(SLIMTUNE_BINARY, {"*.xm"}, dir.path());
  EXPECT_TRUE(second.exited && second.status == 25) << second.Describe() << "\n" << second.output;
  EXPECT_NE(second.output.find(kBusyLine), std::string::npos) << second.output;
  EXPECT_EQ(dir.Names(), names);
  EXPECT_EQ(fs::file_size(dir / "~temp~.bak"), temp_size);  // the first run's file, as it was

  first->Signal(SIGCONT);
  const std::optional<int> status = first->Wait(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(testing::ExitStatus(*status), 0) << testing::DescribeStatus(*status);
  ExpectDone(*batch_, batch_->Inspect(dir.path()));
}

TEST_F(SharedFolder, AModuleSavedAnewWhileTheRunReadsItSurvives) {
  for (const bool backups : {true, false}) {
    SCOPED_TRACE(backups ? "backups" : "no backups");
    TempDir dir;
    TempDir logs;
    batch_->WriteOriginals(dir.path());
    std::vector<std::string> arguments = {"*.xm"};
    if (!backups) arguments.push_back("-NB");
    std::unique_ptr<testing::ChildProcess> run = StartAndStopWhileWriting(dir.path(), arguments, logs / "run.txt");
    if (!run) GTEST_SKIP() << "the run finished its first module before it could be stopped";
    const std::string module = dir / batch_->modules()[0].name;
    const Bytes saved_anew(12345, 0x5A);
    WriteFile(module + ".new", saved_anew);
    ASSERT_EQ(std::rename((module + ".new").c_str(), module.c_str()), 0);
    run->Signal(SIGCONT);
    const std::optional<int> status = run->Wait(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(testing::ExitStatus(*status), 22) << testing::DescribeStatus(*status);
    EXPECT_TRUE(ReadFile(module) == saved_anew);
    const DiskState state = batch_->Inspect(dir.path());
    EXPECT_EQ(state.backups[0], Held::kNothing);
    EXPECT_FALSE(state.temp);
    for (std::size_t i = 1; i < batch_->modules().size(); ++i) EXPECT_EQ(state.modules[i], Held::kOriginal);
  }
}

TEST_F(SharedFolder, AFolderRenamedWhileTheRunWritesLeavesNoTemporaryFileAnywhere) {
  TempDir top;
  TempDir logs;
  const std::string music = top / "music";
  fs::create_directory(music);
  batch_->WriteOriginals(music);
  std::unique_ptr<testing::ChildProcess> run = StartAndStopWhileWriting(music, {"*.xm"}, logs / "run.txt");
  if (!run) GTEST_SKIP() << "the run finished its first module before it could be stopped";
  fs::rename(music, top / "music.old");
  fs::create_directory(music);
  run->Signal(SIGCONT);
  const std::optional<int> status = run->Wait(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(testing::ExitStatus(*status), 0) << testing::DescribeStatus(*status);
  ExpectDone(*batch_, batch_->Inspect(top / "music.old"));
  EXPECT_TRUE(fs::is_empty(music));
}

// ---------------------------------------------------------------------------------------------
// Folders and names the run can't work with: a numbered error before anything is written.

TEST(FolderErrors, AFolderThatCantBeListedIsAnError) {
  TempDir top;
  const std::string locked = top / "locked";
  fs::create_directory(locked);
  std::ofstream(locked + "/SONG.XM") << "x";
  ASSERT_EQ(chmod(locked.c_str(), 0333), 0);
  std::vector<std::string> command = {SLIMTUNE_BINARY, locked + "/*.xm"};
  std::string program = SLIMTUNE_BINARY;
  if (geteuid() == 0) {
    // Root reads every folder: the run goes on as nobody.
    ASSERT_EQ(chmod(top.path().c_str(), 0711), 0);
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to run as another user";
    program = "/usr/bin/setpriv";
    command = {"--reuid=65534", "--regid=65534", "--clear-groups", SLIMTUNE_BINARY, locked + "/*.xm"};
  } else {
    command.erase(command.begin());
  }
  const testing::BinaryRun run = testing::RunBinary(program, command, "/");
  if (run.exited && run.status == 127) GTEST_SKIP() << "the binary can't be run as nobody: " << run.output;
  EXPECT_TRUE(run.exited && run.status == 26) << run.Describe() << "\n" << run.output;
  EXPECT_NE(run.output.find("   ERROR (26) : Can't read directory"), std::string::npos) << run.output;
  chmod(locked.c_str(), 0755);
  EXPECT_EQ(fs::file_size(locked + "/SONG.XM"), 1u);
}

TEST(FolderErrors, AnEmptyMatchInAReadableFolderIsStillNoFiles) {
  TempDir dir;
  const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, {"*.xm"}, dir.path());
  EXPECT_TRUE(run.exited && run.status == 0) << run.Describe();
  EXPECT_NE(run.output.find("No XM files found !"), std::string::npos) << run.output;
}

TEST(FolderErrors, ABackupNameTooLongForTheFolderStopsTheRunBeforeAnythingIsWritten) {
  TempDir dir;
  const Bytes module = testing::LargeModule(0, 0.01);
  // B.XM is processed after the long one (names are processed in reverse order).
  const std::string longest = std::string(252, 'Z') + ".XM";  // 255 bytes: the most a name can be
  WriteFile(dir / longest, module);
  WriteFile(dir / "B.XM", module);
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  for (const Case& c : {Case{{"*.xm"}, 27}, Case{{"*.xm", "-NB"}, 0}}) {
    const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, c.arguments, dir.path());
    EXPECT_TRUE(run.exited && run.status == c.status) << run.Describe() << "\n" << run.output;
    if (c.status == 27) {
      EXPECT_NE(run.output.find("   ERROR (27) : Backup name too long"), std::string::npos) << run.output;
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"B.XM", longest}));
      EXPECT_TRUE(ReadFile(dir / longest) == module);
      EXPECT_TRUE(ReadFile(dir / "B.XM") == module);  // the run stopped before it
    }
  }
}

// Where hard links work the program makes no backup copies, so a "~backup~.bak" there is no
// leftover of its own: it stays, with or without backups, and so does a user's file named like
// a backup with "~".
TEST(FolderErrors, NamesLikeTheProgramsOwnAreLeftAloneWhereLinksWork) {
  for (const char* switches : {"", "-NB"}) {
    SCOPED_TRACE(switches);
    TempDir dir;
    WriteFile(dir / "SONG.XM", testing::LargeModule(0, 0.01));
    WriteFile(dir / "~backup~.bak", Bytes(3000, 1));
    WriteFile(dir / "SONG.BAK~", Bytes(10, 2));
    std::vector<std::string> arguments = {"*.xm"};
    if (*switches != '\0') arguments.push_back(switches);
    const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, arguments, dir.path());
    EXPECT_TRUE(run.exited && run.status == 0) << run.Describe() << "\n" << run.output;
    EXPECT_TRUE(ReadFile(dir / "~backup~.bak") == Bytes(3000, 1));
    EXPECT_TRUE(ReadFile(dir / "SONG.BAK~") == Bytes(10, 2));
  }
}

}  // namespace
}  // namespace slimtune::driver
