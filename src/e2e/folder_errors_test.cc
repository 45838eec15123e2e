// Folders and names the run can't work with: a numbered error before anything is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/module_batch.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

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
    const testing::ProgramForOthers& nobody = testing::ProgramForNobody(SLIMTUNE_BINARY);
    if (nobody.path.empty()) GTEST_SKIP() << nobody.why_not;
    program = testing::kSetpriv;
    command = testing::AsUser(testing::kNobody, nobody.path, {locked + "/*.xm"});
  } else {
    command.erase(command.begin());
  }
  const testing::BinaryRun run = testing::RunBinary(program, command, "/");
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
  testing::WriteFile(dir / longest, module);
  testing::WriteFile(dir / "B.XM", module);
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
      EXPECT_TRUE(testing::ReadFile(dir / longest) == module);
      EXPECT_TRUE(testing::ReadFile(dir / "B.XM") == module);  // the run stopped before it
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
    testing::WriteFile(dir / "SONG.XM", testing::LargeModule(0, 0.01));
    testing::WriteFile(dir / "~backup~.bak", Bytes(3000, 1));
    testing::WriteFile(dir / "SONG.BAK~", Bytes(10, 2));
    std::vector<std::string> arguments = {"*.xm"};
    if (*switches != '\0') arguments.push_back(switches);
    const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, arguments, dir.path());
    EXPECT_TRUE(run.exited && run.status == 0) << run.Describe() << "\n" << run.output;
    EXPECT_TRUE(testing::ReadFile(dir / "~backup~.bak") == Bytes(3000, 1));
    EXPECT_TRUE(testing::ReadFile(dir / "SONG.BAK~") == Bytes(10, 2));
  }
}

}  // namespace
}  // namespace slimtune::driver
