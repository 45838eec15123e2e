// Names the program writes to may already be taken: by a link to someone else's file, by a
// directory, by a leftover from an interrupted run. None of them may cost the user a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console/screen.h"
#include "driver/run/program.h"
#include "platform/heap.h"
#include "testing/example_module.h"
#include "testing/faulty_file_system.h"
#include "testing/optimise.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

const Bytes kVictim = {'n', 'o', 't', ' ', 'y', 'o', 'u', 'r', 's'};

struct FileStamp {
  Bytes bytes;
  ino_t inode = 0;
  timespec modified{};

  static FileStamp Of(const std::string& path) {
    FileStamp stamp;
    stamp.bytes = ReadFile(path);
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
      stamp.inode = info.st_ino;
      stamp.modified = info.st_mtim;
    }
    return stamp;
  }
  bool operator==(const FileStamp& other) const {
    return bytes == other.bytes && inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

unsigned Mode(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode) & 07777u : 0u;
}

bool IsRegular(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A module beside someone else's file, and a folder elsewhere with more of them, that
// planted links may name.
struct Scene {
  Scene() {
    module = testing::Build(testing::ExampleModule());
    optimised = testing::Optimise(module).output;
    WriteFile(dir / "M.XM", module);
    WriteFile(dir / "VICTIM.DAT", kVictim);
    WriteFile(elsewhere / "victim", kVictim);
    fs::create_directory(elsewhere / "folder");
    WriteFile(elsewhere / "folder/inside", kVictim);
  }

  testing::BinaryRun Run(const std::vector<std::string>& switches = {}) const {
    std::vector<std::string> arguments = {"M.XM"};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    return testing::RunBinary(SLIMTUNE_BINARY, arguments, dir.path(), std::chrono::seconds(20));
  }

  // The module was replaced by its optimised form, the original kept as the backup.
  void ExpectOptimised() const {
    EXPECT_TRUE(ReadFile(dir / "M.XM") == optimised);
    EXPECT_TRUE(IsRegular(dir / "M.BAK"));
    EXPECT_TRUE(ReadFile(dir / "M.BAK") == module);
  }

  // Everything that is not the module's own is as it was.
  struct Others {
    FileStamp beside, outside, inside;
    bool operator==(const Others&) const = default;
  };
  Others TakeOthers() const {
    return {FileStamp::Of(dir / "VICTIM.DAT"), FileStamp::Of(elsewhere / "victim"),
            FileStamp::Of(elsewhere / "folder/inside")};
  }
  void ExpectOthers(const Others& before) const {
    EXPECT_TRUE(TakeOthers() == before) << "a file that is not the module's was changed";
    EXPECT_EQ(elsewhere.Names(), (std::vector<std::string>{"folder", "victim"}));
  }

  Bytes module, optimised;
  TempDir dir, elsewhere;
};

// A file planted under a name the run uses, before it starts.
struct Planting {
  const char* name;
  std::function<void(Scene&)> plant;
};

// Every kind of link standing at `name` in the module's folder.
std::vector<Planting> LinksAt(const std::string& name) {
  return {
      {"link to a file beside the module",
       [name](Scene& t) { fs::create_symlink("VICTIM.DAT", t.dir / name); }},
      {"link to a file elsewhere",
       [name](Scene& t) { fs::create_symlink(t.elsewhere / "victim", t.dir / name); }},
      {"link to the module itself", [name](Scene& t) { fs::create_symlink("M.XM", t.dir / name); }},
      {"link to a name that does not exist yet",
       [name](Scene& t) { fs::create_symlink(t.elsewhere / "new", t.dir / name); }},
      {"link to a directory",
       [name](Scene& t) { fs::create_directory_symlink(t.elsewhere / "folder", t.dir / name); }},
      {"second name of a file (hard link)",
       [name](Scene& t) { fs::create_hard_link(t.dir / "VICTIM.DAT", t.dir / name); }},
  };
}

// Whatever stands at "~temp~.bak", the run writes a fresh file of its own there and never
// writes through a link.
TEST(PlantedFiles, WhateverHoldsTheTemporaryNameIsNeverWrittenThrough) {
  std::vector<Planting> cases = LinksAt("~temp~.bak");
  cases.insert(
      cases.end(),
      {
          {"leftover of an interrupted run, writable by all",
           [](Scene& t) {
             WriteFile(t.dir / "~temp~.bak", Bytes(100000, 0x55));
             chmod((t.dir / "~temp~.bak").c_str(), 0666);
           }},
          {"named pipe", [](Scene& t) { ASSERT_EQ(mkfifo((t.dir / "~temp~.bak").c_str(), 0644), 0); }},
      });
  for (const Planting& c : cases) {
    // Without backups the new module is written without a name and takes the temporary one
    // only on its way to the module's.
    for (const bool backups : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (backups ? "" : ", -NB"));
      Scene t;
      chmod((t.dir / "M.XM").c_str(), 0640);
      c.plant(t);
      const Scene::Others others = t.TakeOthers();

      const testing::BinaryRun run =
          t.Run(backups ? std::vector<std::string>{} : std::vector<std::string>{"-NB"});
      ASSERT_TRUE(run.exited) << run.Describe();
      EXPECT_EQ(run.status, 0) << run.output;
      if (backups) {
        t.ExpectOptimised();
        EXPECT_EQ(t.dir.Names(), (std::vector<std::string>{"M.BAK", "M.XM", "VICTIM.DAT"}));
      } else {
        EXPECT_TRUE(ReadFile(t.dir / "M.XM") == t.optimised);
        EXPECT_EQ(t.dir.Names(), (std::vector<std::string>{"M.XM", "VICTIM.DAT"}));
      }
      EXPECT_EQ(Mode(t.dir / "M.XM"), 0640u) << "the bits of a planted file were taken";
      t.ExpectOthers(others);
    }
  }
}

TEST(PlantedFiles, ADirectoryNamedLikeTheTemporaryFileStopsTheRunWithCode3) {
  for (const bool backups : {true, false}) {
    SCOPED_TRACE(backups ? "with backup" : "-NB");
    Scene t;
    fs::create_directory(t.dir / "~temp~.bak");
    WriteFile(t.dir / "~temp~.bak/keep", kVictim);
    const testing::BinaryRun run =
        t.Run(backups ? std::vector<std::string>{} : std::vector<std::string>{"-NB"});
    ASSERT_TRUE(run.exited) << run.Describe();
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_NE(run.output.find("ERROR (3) : Can't create tempfile"), std::string::npos) << run.output;
    EXPECT_EQ(t.dir.Names(), (std::vector<std::string>{"M.XM", "VICTIM.DAT", "~temp~.bak"}));
    EXPECT_TRUE(ReadFile(t.dir / "M.XM") == t.module);
    EXPECT_TRUE(fs::is_directory(t.dir / "~temp~.bak"));
    EXPECT_TRUE(ReadFile(t.dir / "~temp~.bak/keep") == kVictim);
  }
}

TEST(PlantedFiles, ADirectoryNamedLikeTheBackupStopsTheRunWithCode21) {
  for (const char* inside : {"keep", ""}) {
    SCOPED_TRACE(*inside != '\0' ? "directory with a file" : "empty directory");
    Scene t;
    fs::create_directory(t.dir / "M.BAK");
    if (*inside != '\0') WriteFile(t.dir / "M.BAK/" + inside, kVictim);
    const testing::BinaryRun run = t.Run();
    ASSERT_TRUE(run.exited) << run.Describe();
    EXPECT_EQ(run.status, 21) << run.output;
    EXPECT_NE(run.output.find("ERROR (21) : Can't make backup file"), std::string::npos) << run.output;
    // Module untouched, the directory and what it holds in place, no temporary file.
    EXPECT_EQ(t.dir.Names(), (std::vector<std::string>{"M.BAK", "M.XM", "VICTIM.DAT"}));
    EXPECT_TRUE(ReadFile(t.dir / "M.XM") == t.module);
    EXPECT_TRUE(fs::is_directory(t.dir / "M.BAK"));
    if (*inside != '\0') {
      EXPECT_TRUE(ReadFile(t.dir / "M.BAK/" + inside) == kVictim);
    }
  }
}

// An earlier backup is replaced; when that name is a link, the link goes, not what it names.
TEST(PlantedFiles, WhateverHoldsTheBackupNameOnlyThatNameIsReplaced) {
  std::vector<Planting> cases = LinksAt("M.BAK");
  cases.insert(cases.end(), {
                                {"read-only backup of an earlier run",
                                 [](Scene& t) {
                                   WriteFile(t.dir / "M.BAK", Bytes(5000, 0x11));
                                   chmod((t.dir / "M.BAK").c_str(), 0444);
                                 }},
                            });
  for (const Planting& c : cases) {
    SCOPED_TRACE(c.name);
    Scene t;
    c.plant(t);
    const Scene::Others others = t.TakeOthers();

    const testing::BinaryRun run = t.Run();
    ASSERT_TRUE(run.exited) << run.Describe();
    EXPECT_EQ(run.status, 0) << run.output;
    t.ExpectOptimised();
    EXPECT_EQ(t.dir.Names(), (std::vector<std::string>{"M.BAK", "M.XM", "VICTIM.DAT"}));
    t.ExpectOthers(others);
  }
}

// The program never writes into a module: another name of the same file keeps the original.
TEST(PlantedFiles, AnotherNameOfTheModuleKeepsTheOriginal) {
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{}, std::vector<std::string>{"-NB"}}) {
    SCOPED_TRACE(switches.empty() ? "with backup" : "-NB");
    Scene t;
    fs::create_hard_link(t.dir / "M.XM", t.elsewhere / "same");
    const testing::BinaryRun run = t.Run(switches);
    ASSERT_TRUE(run.exited) << run.Describe();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(ReadFile(t.dir / "M.XM") == t.optimised);
    EXPECT_TRUE(ReadFile(t.elsewhere / "same") == t.module);
  }
}

// "~backup~.bak" is the program's own name only where it must copy backups (no hard links).
// Anywhere else a file of that name is the user's: no run touches it, whatever it does.
TEST(PlantedFiles, AFileNamedLikeTheBackupCopyIsLeftAloneWhereLinksWork) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {"with backups", {"M.XM"}, 0},
      {"without backups", {"M.XM", "-NB"}, 0},
      {"every module", {"*.xm"}, 0},
      {"nothing matches", {"*.s3m"}, 0},
      {"a module that stops the run", {"VICTIM.DAT"}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene t;
    WriteFile(t.dir / "~backup~.bak", kVictim);
    const FileStamp planted = FileStamp::Of(t.dir / "~backup~.bak");
    const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, c.arguments, t.dir.path());
    ASSERT_TRUE(run.exited) << run.Describe();
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_TRUE(FileStamp::Of(t.dir / "~backup~.bak") == planted);
  }
}

// Without hard links the backup is copied under "~backup~.bak" first, so a file of that name is
// what a killed run left: the next copy takes its place, and the name is free again afterwards.
TEST(PlantedFiles, WithoutHardLinksTheNextBackupCopyReplacesALeftOver) {
  for (const bool backups : {true, false}) {
    SCOPED_TRACE(backups ? "with backups" : "-NB");
    Scene t;
    const Bytes leftover(3000, 0x77);
    WriteFile(t.dir / "~backup~.bak", leftover);
    // As on FAT: no second names, and no files without a name that would need one.
    testing::FaultyFileSystem files;
    files.faults.link.all = true;
    files.faults.link_result = platform::LinkResult::kUnsupported;
    files.faults.unnamed_files = false;
    platform::Heap heap;
    console::Screen screen;
    driver::Program program(files, heap, screen);
    std::vector<std::string> parameters = {t.dir / "M.XM"};
    if (!backups) parameters.push_back("-NB");
    EXPECT_EQ(program.Run(parameters), 0);
    EXPECT_TRUE(ReadFile(t.dir / "M.XM") == t.optimised);
    if (backups) {
      EXPECT_TRUE(ReadFile(t.dir / "M.BAK") == t.module);
      EXPECT_EQ(t.dir.Names(), (std::vector<std::string>{"M.BAK", "M.XM", "VICTIM.DAT"}));
    } else {
      // No copy was made, so the name was not touched.
      EXPECT_TRUE(ReadFile(t.dir / "~backup~.bak") == leftover);
      EXPECT_EQ(t.dir.Names(), (std::vector<std::string>{"M.XM", "VICTIM.DAT", "~backup~.bak"}));
    }
  }
}

// The optimised module is a new file; it takes the permission bits of the one it replaces,
// whatever the umask, and the backup keeps them too.
TEST(PlantedFiles, TheOptimisedModuleKeepsThePermissionBits) {
  const mode_t old_umask = umask(077);
  for (unsigned mode : {0600u, 0444u, 0640u, 0644u, 0664u, 0755u, 0400u}) {
    for (bool backups : {true, false}) {
      SCOPED_TRACE(std::to_string(mode) + (backups ? "" : " -NB"));
      Scene t;
      ASSERT_EQ(chmod((t.dir / "M.XM").c_str(), mode), 0);
      const testing::BinaryRun run =
          t.Run(backups ? std::vector<std::string>{} : std::vector<std::string>{"-NB"});
      ASSERT_TRUE(run.exited) << run.Describe();
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_TRUE(ReadFile(t.dir / "M.XM") == t.optimised);
      EXPECT_EQ(Mode(t.dir / "M.XM"), mode);
      if (backups) {
        EXPECT_EQ(Mode(t.dir / "M.BAK"), mode);
      } else {
        EXPECT_FALSE(fs::exists(t.dir / "M.BAK"));
      }
    }
  }
  umask(old_umask);
}

}  // namespace
}  // namespace slimtune
