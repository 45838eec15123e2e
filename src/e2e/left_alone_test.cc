// A module that the run would give back byte for byte is left alone: nothing in its folder is
// written, with or without backups, so a second run over a finished folder writes nothing and
// the first run's backups stay the originals.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "console/render.h"
#include "console/screen.h"
#include "driver/run/program.h"
#include "platform/heap.h"
#include "testing/example_module.h"
#include "testing/faulty_file_system.h"
#include "testing/optimise.h"
#include "testing/run_binary.h"
#include "testing/run_event_hooks.h"
#include "testing/screen_dump.h"
#include "testing/temp_dir.h"
#include "testing/tmpfs.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Everything a write to a folder would change: its entries with their files' identities,
// sizes and times, and the folder's own times.
struct FolderStamp {
  using Times = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;  // mtime, ctime
  std::map<std::string, std::tuple<ino_t, off_t, Times>> entries;
  Times folder{};

  static Times TimesOf(const struct stat& info) {
    return {info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
  }
  static FolderStamp Of(const std::string& dir) {
    FolderStamp stamp;
    struct stat info;
    if (lstat(dir.c_str(), &info) == 0) stamp.folder = TimesOf(info);
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      if (lstat(entry.path().c_str(), &info) != 0) continue;
      stamp.entries[entry.path().filename().string()] = {info.st_ino, info.st_size, TimesOf(info)};
    }
    return stamp;
  }
  bool operator==(const FolderStamp&) const = default;
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Two runs over a copy of the corpus. The first replaces the modules that change, each with its
// backup, and leaves the others as they are; the second finds nothing to do and touches nothing.
TEST(LeftAlone, ASecondRunOverTheCorpusWritesNothingAndTheBackupsStayTheOriginals) {
  const std::vector<std::string> corpus = testing::CorpusModules();
  if (corpus.empty()) GTEST_SKIP() << "no corpus at ../shared/corpus (set SLIMTUNE_CORPUS)";
  for (const bool backups : {true, false}) {
    SCOPED_TRACE(backups ? "with backups" : "-NB");
    TempDir dir;
    std::map<std::string, Bytes> originals;
    for (const std::string& path : corpus) {
      const std::string name = fs::path(path).filename().string();
      originals[name] = ReadFile(path);
      WriteFile(dir / name, originals[name]);
    }
    std::vector<std::string> arguments = {"*.xm"};
    if (!backups) arguments.push_back("-NB");
    const FolderStamp copied = FolderStamp::Of(dir.path());

    const testing::BinaryRun first =
        testing::RunBinary(SLIMTUNE_BINARY, arguments, dir.path(), std::chrono::minutes(2));
    ASSERT_TRUE(first.exited && first.status == 0) << first.Describe() << "\n" << first.output;
    const FolderStamp done = FolderStamp::Of(dir.path());
    std::size_t unchanged = 0;
    std::map<std::string, bool> changes;
    for (const auto& [name, original] : originals) {
      SCOPED_TRACE(name);
      const testing::Optimised expected = testing::Optimise(original);
      changes[name] = !expected.unchanged;
      const std::string backup = fs::path(name).stem().string() + ".BAK";
      EXPECT_TRUE(ReadFile(dir / name) == expected.output);
      if (expected.unchanged) {
        ++unchanged;
        // The very file that was copied there: never replaced, and no backup.
        EXPECT_TRUE(done.entries.at(name) == copied.entries.at(name));
        EXPECT_FALSE(fs::exists(dir / backup));
      } else {
        EXPECT_EQ(fs::exists(dir / backup), backups);
      }
    }
    ASSERT_GT(unchanged, 0u);
    ASSERT_LT(unchanged, originals.size());
    EXPECT_EQ(Count(first.output, ": unchanged, "), unchanged) << first.output;

    const testing::BinaryRun second =
        testing::RunBinary(SLIMTUNE_BINARY, arguments, dir.path(), std::chrono::minutes(2));
    ASSERT_TRUE(second.exited && second.status == 0) << second.Describe() << "\n" << second.output;
    EXPECT_TRUE(FolderStamp::Of(dir.path()) == done) << "the second run wrote to the folder";
    EXPECT_EQ(Count(second.output, ": unchanged, "), originals.size()) << second.output;
    for (const auto& [name, original] : originals) {
      const std::string backup = dir / (fs::path(name).stem().string() + ".BAK");
      if (backups && changes[name]) {
        EXPECT_TRUE(ReadFile(backup) == original) << name << "'s backup is not the original";
      } else {
        EXPECT_FALSE(fs::exists(backup)) << name;
      }
    }
  }
}

// A module optimised once, which a run leaves as it is.
Bytes Optimised() { return testing::Optimise(testing::Build(testing::ExampleModule())).output; }

struct Outcome {
  int status = -1;
  std::string screen;  // testing::DumpScreen
  std::string text;    // as plain text, for messages
  std::vector<std::string> log;
  int creations = 0;  // files the run tried to make
};

Outcome RunInProcess(platform::FileSystem& files, const std::vector<std::string>& parameters,
                     bool shown_at_end) {
  console::Screen screen;
  platform::Heap heap;
  Program program(files, heap, screen);
  testing::RunEventHooks events;
  program.set_events(&events);
  program.set_screen_shown_at_end(shown_at_end);
  Outcome outcome;
  events.module = [&](const ModuleReport& report) { outcome.log.push_back(ReportLine(report)); };
  outcome.status = program.Run(parameters);
  outcome.screen = testing::DumpScreen(screen);
  outcome.text = console::PlainText(screen);
  return outcome;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Where no new file can be made, a module that changes stops the run with 3 on its panel as it
// stood before the module was read (as when the new file was made first, and as a module that
// can't be opened stops it), while one that doesn't change is done.
TEST(LeftAlone, WhereNoFileCanBeMadeAnUnchangedModuleIsDoneAndAChangedOneStopsAsBefore) {
  const Bytes changing = testing::Build(testing::ExampleModule());
  const Bytes unchanged = Optimised();
  ASSERT_TRUE(testing::Optimise(unchanged).unchanged);
  for (const bool backups : {true, false}) {
    for (const bool shown_at_end : {true, false}) {
      SCOPED_TRACE(std::string(backups ? "" : "-NB ") + (shown_at_end ? "plain output" : "drawn live"));
      TempDir dir;
      // b.xm is done first; a.xm after it.
      WriteFile(dir / "a.xm", changing);
      WriteFile(dir / "b.xm", unchanged);
      // Each run on a file system of its own (it holds the folder's lock).
      auto run = [&](const std::string& name, const std::function<void(testing::Faults&)>& faults) {
        testing::FaultyFileSystem files;
        faults(files.faults);
        std::vector<std::string> parameters = {dir / name};
        if (!backups) parameters.push_back("-NB");
        Outcome outcome = RunInProcess(files, parameters, shown_at_end);
        outcome.creations = files.Count("CreateTemp") + files.Count("CreateUnnamed");
        return outcome;
      };
      auto no_new_files = [](testing::Faults& faults) {
        faults.create_temp.all = true;
        faults.create_unnamed.all = true;
      };

      const Outcome done = run("b.xm", no_new_files);
      EXPECT_EQ(done.status, 0) << done.text;
      EXPECT_EQ(done.log,
                std::vector<std::string>{dir / "b.xm: unchanged, " + std::to_string(unchanged.size()) +
                                         " -> " + std::to_string(unchanged.size()) + " (0 saved)\n"});
      EXPECT_EQ(done.creations, 0);

      const Outcome stopped = run("*.xm", no_new_files);
      EXPECT_EQ(stopped.status, 3) << stopped.text;
      const Outcome reference =
          run("*.xm", [](testing::Faults& faults) { faults.open_read.path_suffix = "a.xm"; });
      ASSERT_EQ(reference.status, 2) << reference.text;
      // The same screen to the cell, but for the message on row 23.
      std::vector<std::string> cells = Lines(stopped.screen), expected = Lines(reference.screen);
      ASSERT_EQ(cells.size(), expected.size());
      cells[22] = expected[22] = "";
      EXPECT_TRUE(cells == expected) << stopped.text << "\nnot as\n" << reference.text;
      EXPECT_EQ(Lines(stopped.text)[22], "   ERROR (3) : Can't create tempfile");
      EXPECT_EQ(stopped.log.size(), 2u);
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.xm", "b.xm"}));
      EXPECT_TRUE(ReadFile(dir / "a.xm") == changing);
      EXPECT_TRUE(ReadFile(dir / "b.xm") == unchanged);
    }
  }
}

// Where the module can't be read again to be compared, it is taken to differ: it is written,
// with its backup, as every module was before.
TEST(LeftAlone, AComparisonThatFailsCountsAsADifference) {
  const Bytes module = Optimised();
  TempDir dir;
  WriteFile(dir / "M.XM", module);
  {
    testing::FaultyFileSystem files;
    files.faults.matches.all = true;
    const Outcome run = RunInProcess(files, {dir / "M.XM"}, true);
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_EQ(files.Count("CreateTemp"), 1);
  }
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"M.BAK", "M.XM"}));
  EXPECT_TRUE(ReadFile(dir / "M.XM") == module);
  EXPECT_TRUE(ReadFile(dir / "M.BAK") == module);
}

// The backup name is only needed by a module that changes: one too long for the folder stops
// the run only there, on the panel as it stood before the module was read.
TEST(LeftAlone, ABackupNameTooLongMattersOnlyToAModuleThatChanges) {
  const std::string longest = std::string(252, 'Z') + ".XM";  // its backup name would be 256 bytes
  struct Case {
    Bytes module;
    int status;
  };
  for (const Case& c : {Case{Optimised(), 0}, Case{testing::Build(testing::ExampleModule()), 27}}) {
    TempDir dir;
    WriteFile(dir / longest, c.module);
    const FolderStamp before = FolderStamp::Of(dir.path());
    platform::RealFileSystem files;
    const Outcome run = RunInProcess(files, {dir / "*.xm"}, true);
    EXPECT_EQ(run.status, c.status) << run.text;
    EXPECT_TRUE(FolderStamp::Of(dir.path()) == before);
    if (c.status != 0) {
      EXPECT_EQ(Lines(run.text)[22], "   ERROR (27) : Backup name too long");
      EXPECT_EQ(run.text.find("\u25A0"), std::string::npos) << "progress marks:\n" << run.text;
    }
  }
}

// A folder the run may not write to: as root, a file system mounted read-only (root may write
// to any folder otherwise); else a folder without write permission.
class ReadOnlyFolder {
 public:
  ReadOnlyFolder() : disk_("size=1m,mode=0755") {}
  ~ReadOnlyFolder() {
    if (!disk_.mounted()) chmod(dir_.path().c_str(), 0755);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  const std::string& path() const { return disk_.mounted() ? disk_.path() : dir_.path(); }
  // Makes it read-only; why not, when it can't be.
  std::string Seal() {
    if (disk_.mounted()) {
      if (mount(nullptr, disk_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        return std::string("can't remount read-only: ") + std::strerror(errno);
      }
      return "";
    }
    if (geteuid() == 0) return "root writes to any folder, and " + disk_.why_not();
    return chmod(dir_.path().c_str(), 0555) == 0 ? "" : "can't take away write permission";
  }

 private:
  TempDir dir_;
  testing::Tmpfs disk_;
};

TEST(LeftAlone, InAReadOnlyFolderAnUnchangedModuleIsDoneAndAChangedOneIsRefusedWith3) {
  for (const char* switches : {"", "-NB"}) {
    SCOPED_TRACE(switches);
    ReadOnlyFolder folder;
    WriteFile(folder.path() + "/OLD.XM", Optimised());
    WriteFile(folder.path() + "/NEW.XM", testing::Build(testing::ExampleModule()));
    const std::string why_not = folder.Seal();
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    const FolderStamp before = FolderStamp::Of(folder.path());
    auto run = [&](const std::string& name) {
      std::vector<std::string> arguments = {name};
      if (*switches != '\0') arguments.push_back(switches);
      return testing::RunBinary(SLIMTUNE_BINARY, arguments, folder.path());
    };
    const testing::BinaryRun old_one = run("OLD.XM");
    EXPECT_TRUE(old_one.exited && old_one.status == 0) << old_one.Describe() << "\n" << old_one.output;
    EXPECT_NE(old_one.output.find("OLD.XM: unchanged, "), std::string::npos) << old_one.output;
    const testing::BinaryRun new_one = run("NEW.XM");
    EXPECT_TRUE(new_one.exited && new_one.status == 3) << new_one.Describe() << "\n" << new_one.output;
    EXPECT_NE(new_one.output.find("   ERROR (3) : Can't create tempfile"), std::string::npos)
        << new_one.output;
    // The log line says why, as the system put it.
    const std::string why = std::strerror(geteuid() == 0 ? EROFS : EACCES);
    EXPECT_NE(new_one.output.find("NEW.XM: ERROR (3) : Can't create tempfile: " + why + "\n"),
              std::string::npos)
        << new_one.output;
    EXPECT_TRUE(FolderStamp::Of(folder.path()) == before);
  }
}

}  // namespace
}  // namespace slimtune::driver
