// A folder with the sticky bit (as /tmp) is shared by users who may each write in it but may
// remove only their own entries. A run of root there does for a module's owner only what the
// kernel would let that owner do: a file of another user under the backup name stays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console/render.h"
#include "console/screen.h"
#include "driver/run/program.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "testing/example_module.h"
#include "testing/hooked_file_system.h"
#include "testing/module_batch.h"
#include "testing/optimise.h"
#include "testing/run_binary.h"
#include "testing/run_event_hooks.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// User B, whose module it is, and user C, who has a file of the same name as its backup.
// Numbers are enough: root may give files to any.
constexpr uid_t kModuleOwner = 65534;  // nobody
constexpr uid_t kOtherUser = 4322;

const Bytes kOthersFile = {'C', '\'', 's', ' ', 'n', 'o', 't', 'e', 's'};
constexpr char kRefusedLine[] = "   ERROR (21) : Can't make backup file";
constexpr char kRefusedLog[] =
    "notes.xm: ERROR (21) : Can't make backup file: the backup name holds a file of another owner than the "
    "module's\n";

// Everything about a file that the run could have changed (nothing when there is none).
struct Stamp {
  Bytes bytes;
  ino_t inode = 0;
  uid_t owner = 0;
  mode_t mode = 0;
  timespec changed{};

  static Stamp Of(const std::string& path) {
    Stamp stamp;
    testing::TryReadFile(path, stamp.bytes);
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
      stamp.inode = info.st_ino;
      stamp.owner = info.st_uid;
      stamp.mode = info.st_mode;
      stamp.changed = info.st_ctim;
    }
    return stamp;
  }
  bool operator==(const Stamp& other) const {
    return bytes == other.bytes && inode == other.inode && owner == other.owner && mode == other.mode &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

// B's module notes.xm in a folder of mode `mode`, with a notes.BAK of `backup_owner` beside it
// (none when `backup_owner` is -1).
struct Scene {
  Scene(mode_t mode, int backup_owner) {
    module = testing::Build(testing::ExampleModule());
    optimised = testing::Optimise(module).output;
    EXPECT_EQ(chmod(dir.path().c_str(), mode), 0);
    testing::WriteFile(dir / "notes.xm", module);
    EXPECT_EQ(chown((dir / "notes.xm").c_str(), kModuleOwner, kModuleOwner), 0);
    if (backup_owner >= 0) {
      testing::WriteFile(dir / "notes.BAK", kOthersFile);
      EXPECT_EQ(chown((dir / "notes.BAK").c_str(), static_cast<uid_t>(backup_owner), 0), 0);
    }
  }

  testing::TempDir dir;
  Bytes module, optimised;
};

class StickyFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "files of two other users need a run as root";
  }
};

TEST_F(StickyFolder, AnotherUsersFileUnderTheBackupNameStopsTheRunAndStays) {
  struct Case {
    const char* name;
    mode_t folder;
    std::vector<std::string> switches;
    int backup_owner;
    bool replaced;  // the module is optimised, its original the backup
  } cases[] = {
      {"sticky, another user's file", 01777, {}, static_cast<int>(kOtherUser), false},
      {"sticky, root's own file", 01777, {}, 0, false},
      {"sticky, the module owner's own file: an earlier backup",
       01777,
       {},
       static_cast<int>(kModuleOwner),
       true},
      {"sticky, no file under the name", 01777, {}, -1, true},
      // Without backups the name is never used.
      {"sticky, another user's file, -NB", 01777, {"-NB"}, static_cast<int>(kOtherUser), true},
      // Anyone who may write the folder may replace any file in it: as before.
      {"not sticky, another user's file", 0777, {}, static_cast<int>(kOtherUser), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene t(c.folder, c.backup_owner);
    const Stamp before = Stamp::Of(t.dir / "notes.BAK");
    std::vector<std::string> arguments = {"notes.xm"};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, arguments, t.dir.path());
    ASSERT_TRUE(run.exited) << run.Describe();
    const bool backups = c.switches.empty();
    if (c.replaced) {
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_TRUE(testing::ReadFile(t.dir / "notes.xm") == t.optimised);
      if (backups) {
        EXPECT_TRUE(testing::ReadFile(t.dir / "notes.BAK") == t.module);
        EXPECT_EQ(Stamp::Of(t.dir / "notes.BAK").owner, kModuleOwner);
      } else {
        EXPECT_TRUE(Stamp::Of(t.dir / "notes.BAK") == before) << "the other user's file was touched";
      }
    } else {
      EXPECT_EQ(run.status, 21) << run.output;
      EXPECT_NE(run.output.find(kRefusedLine), std::string::npos) << run.output;
      EXPECT_NE(run.output.find(kRefusedLog), std::string::npos) << run.output;
      EXPECT_TRUE(Stamp::Of(t.dir / "notes.BAK") == before) << "the other user's file was touched";
      EXPECT_TRUE(testing::ReadFile(t.dir / "notes.xm") == t.module);
    }
    const std::vector<std::string> left = {"notes.BAK", "notes.xm"};
    EXPECT_EQ(t.dir.Names(), left);
  }
}

// Another user's link under the backup name is that user's entry, whatever it names.
TEST_F(StickyFolder, AnotherUsersLinkUnderTheBackupNameStays) {
  Scene t(01777, -1);
  testing::WriteFile(t.dir / "elsewhere", kOthersFile);
  fs::create_symlink("elsewhere", t.dir / "notes.BAK");
  ASSERT_EQ(lchown((t.dir / "notes.BAK").c_str(), kOtherUser, 0), 0);
  const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, {"notes.xm"}, t.dir.path());
  ASSERT_TRUE(run.exited) << run.Describe();
  EXPECT_EQ(run.status, 21) << run.output;
  EXPECT_TRUE(fs::is_symlink(t.dir / "notes.BAK"));
  EXPECT_EQ(fs::read_symlink(t.dir / "notes.BAK"), "elsewhere");
  EXPECT_TRUE(testing::ReadFile(t.dir / "notes.xm") == t.module);
}

// The name is looked at, and what goes is the very entry that was looked at: another user's
// file put under the name right after the look stays too.
TEST_F(StickyFolder, AFileOfAnotherUserPutUnderTheNameAfterTheLookStays) {
  Scene t(01777, static_cast<int>(kModuleOwner));
  const Bytes others = {'l', 'a', 't', 'e', 'r'};
  bool looked = false, put = false;
  auto put_file = [&] {
    const std::string fresh = t.dir / "fresh";
    testing::WriteFile(fresh, others);
    ASSERT_EQ(chown(fresh.c_str(), kOtherUser, 0), 0);
    ASSERT_EQ(std::rename(fresh.c_str(), (t.dir / "notes.BAK").c_str()), 0);
    put = true;
  };
  platform::RealFileSystem real;
  testing::HookedFileSystem files(real, [&](const std::string& operation, const std::string& path) {
    if (looked && !put) put_file();
    if (operation == "OwnerOf" && path == "notes.BAK") looked = true;
  });
  console::Screen screen;
  platform::Heap heap;
  Program program(files, heap, screen);
  testing::RunEventHooks events;
  program.set_events(&events);
  std::vector<std::string> log;
  events.module = [&](const ModuleReport& report) { log.push_back(ReportLine(report)); };
  const int status = program.Run({t.dir / "notes.xm"});

  ASSERT_TRUE(put) << "the backup name was never looked at";
  EXPECT_EQ(status, 21);
  const std::string text = console::PlainText(screen);
  EXPECT_NE(text.find(kRefusedLine), std::string::npos) << text;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], t.dir.path() + "/" + kRefusedLog);
  EXPECT_TRUE(testing::ReadFile(t.dir / "notes.BAK") == others);
  EXPECT_EQ(Stamp::Of(t.dir / "notes.BAK").owner, kOtherUser);
  EXPECT_TRUE(testing::ReadFile(t.dir / "notes.xm") == t.module);
  EXPECT_EQ(t.dir.Names(), (std::vector<std::string>{"notes.BAK", "notes.xm"}));
}

}  // namespace
}  // namespace slimtune::driver
