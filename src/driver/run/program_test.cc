#include "driver/run/program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "console/render.h"
#include "testing/example_module.h"
#include "testing/in_process.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::InProcessRun;

InProcessRun RunProgram(const std::vector<std::string>& parameters,
                        std::size_t budget = platform::Heap::kDefaultBudget) {
  platform::RealFileSystem files;
  return testing::RunInProcess(files, parameters, budget);
}

std::uint8_t Attr(const InProcessRun& r, int column, int row) { return r.screen->At(column, row).attribute; }

const char kBanner[] = "  ─┼── SLIMTUNE 1.0 2026 by the SLIMTUNE developers ─┼──";

TEST(Program, UsageScreen) {
  // Refused command lines end with status 1 (the help that is asked for is main's: plain text).
  const struct {
    std::vector<std::string> parameters;
    int status;
  } cases[] = {
      {{}, 1},
      {{"*.xm", "-NQ"}, 1},
  };
  for (const auto& [parameters, status] : cases) {
    SCOPED_TRACE(parameters.empty() ? "(none)" : parameters.front());
    InProcessRun r = RunProgram(parameters);
    EXPECT_EQ(r.status, status);
    const std::vector<std::string> expected = {
        kBanner,
        "",
        "",
        "USAGE : SLIMTUNE.EXE xmfilename [-NP] [-NS] [-NSL] [-NB]",
        "",
        "-NP  Do NOT remove unused patterns",
        "-NS  Do NOT remove unused samples",
        "-NSL Do NOT clip at end of sampleloops",
        "-NB  Do NOT make any backup files",
        "",
        "Wildcards are allowed in the xmfilename.",
        "Like : SLIMTUNE.EXE jz-*.xm",
        "",
        "",
        "",
        "",
        "",
        "",
        "                 See the file SLIMTUNE.TXT for more detailes.",
        "",
        "",
        "",
        "",
        "",
        "",
    };
    EXPECT_EQ(r.rows, expected);
    // Banner colours: ornaments white on red, title light blue, credit yellow.
    EXPECT_EQ(Attr(r, 1, 1), 0x07);
    EXPECT_EQ(Attr(r, 3, 1), 0x4F);
    EXPECT_EQ(Attr(r, 8, 1), 0x09);
    EXPECT_EQ(Attr(r, 29, 1), 0x0E);
    EXPECT_EQ(Attr(r, 53, 1), 0x4F);
    for (int row : {4, 6, 7, 8, 9, 11, 12}) EXPECT_EQ(Attr(r, 1, row), 0x0F) << row;
    EXPECT_EQ(Attr(r, 18, 19), 0x0C);
    EXPECT_EQ(Attr(r, 31, 19), 0x09);
    EXPECT_EQ(Attr(r, 44, 19), 0x0C);
    EXPECT_EQ(r.screen->CursorColumn(), 1);
    EXPECT_EQ(r.screen->CursorRow(), 21);
    EXPECT_TRUE(r.screen->cursor_visible());
  }
}

TEST(Program, NoFilesIsReportedInsideTheReadingDirectoryPanel) {
  TempDir dir;
  testing::WriteFile(dir / "SONG.BAK", {1, 2, 3});
  for (const std::string& pattern : {dir / "*.xm", dir / "*", dir.path() + "/missing/*.xm"}) {
    InProcessRun r = RunProgram({pattern});
    EXPECT_EQ(r.status, 0) << pattern;
    EXPECT_NE(r.row(3).find(" Reading Directory "), std::string::npos) << pattern;
    // Below the option marks, in white on the panel's blue.
    EXPECT_EQ(r.row(20), "   │   ERROR (0) : No XM files found !                                     │")
        << pattern;
    EXPECT_EQ(Attr(r, 8, 20), 0x1F);
    EXPECT_EQ(r.row(23), "");
  }
}

class ProgramOnFiles : public ::testing::Test {
 protected:
  void SetUp() override { module_ = testing::Build(testing::ExampleModule()); }
  std::vector<std::uint8_t> module_;
  TempDir dir_;
};

TEST_F(ProgramOnFiles, OptimisesEveryModuleAndKeepsBackups) {
  testing::WriteFile(dir_ / "one.xm", module_);
  testing::WriteFile(dir_ / "TWO.XM", module_);
  InProcessRun r = RunProgram({dir_ / "*.xm"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"TWO.BAK", "TWO.XM", "one.BAK", "one.xm"}));
  EXPECT_EQ(testing::ReadFile(dir_ / "one.BAK"), module_);
  EXPECT_EQ(testing::ReadFile(dir_ / "TWO.BAK"), module_);
  const auto optimised = testing::ReadFile(dir_ / "one.xm");
  EXPECT_LT(optimised.size(), module_.size());
  EXPECT_EQ(testing::ReadFile(dir_ / "TWO.XM"), optimised);
  EXPECT_EQ(r.row(23), "   All files done !");
  // Listed by name, TWO.XM before one.xm ("T" < "o"), and processed in reverse: TWO.XM last.
  EXPECT_NE(r.row(3).find(" Optimizing XM file : TWO.XM "), std::string::npos);
  // Ten progress marks ending in screen column 74.
  EXPECT_EQ(r.row(21).substr(r.row(21).find("PROCESSED")), "PROCESSED ■■■■■■■■■■ │");
  const std::int64_t saved = static_cast<std::int64_t>(module_.size() - optimised.size());
  EXPECT_NE(r.row(15).find(std::to_string(saved)), std::string::npos);
  EXPECT_NE(r.row(17).find(std::to_string(2 * saved)), std::string::npos);
}

TEST_F(ProgramOnFiles, WithoutBackups) {
  testing::WriteFile(dir_ / "song.xm", module_);
  chmod((dir_ / "song.xm").c_str(), 0640);
  InProcessRun r = RunProgram({dir_ / "song.xm", "-nb"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"song.xm"}));
  struct stat st;
  ASSERT_EQ(stat((dir_ / "song.xm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_LT(fs::file_size(dir_ / "song.xm"), module_.size());
}

TEST_F(ProgramOnFiles, ListingRules) {
  for (const char* name : {"a.xm", "b.XM", ".hidden.xm", "c.xm.bak", "d.Bak.xm", "readonly.xm"}) {
    testing::WriteFile(dir_ / name, module_);
  }
  chmod((dir_ / "readonly.xm").c_str(), 0444);
  fs::create_directory(dir_ / "dir.xm");
  fs::create_symlink(dir_ / "a.xm", dir_ / "link.xm");
  InProcessRun r = RunProgram({dir_ / "*.xm"});
  ASSERT_EQ(r.status, 0);
  // Processed: a.xm, b.XM, readonly.xm. Untouched: the hidden file, the .BAK names, the
  // directory and the link (which still points at a.xm, now the optimised module).
  EXPECT_EQ(dir_.Names(),
            (std::vector<std::string>{".hidden.xm", "a.BAK", "a.xm", "b.BAK", "b.XM", "c.xm.bak", "d.Bak.xm",
                                      "dir.xm", "link.xm", "readonly.BAK", "readonly.xm"}));
  EXPECT_EQ(testing::ReadFile(dir_ / ".hidden.xm"), module_);
  EXPECT_EQ(testing::ReadFile(dir_ / "d.Bak.xm"), module_);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.xm"));
  EXPECT_LT(fs::file_size(dir_ / "readonly.xm"), module_.size());
  // The first listed name is processed last.
  EXPECT_NE(r.row(3).find(" Optimizing XM file : A.XM "), std::string::npos);
}

TEST_F(ProgramOnFiles, OutOfMemory) {
  for (int i = 0; i < 50; ++i) testing::WriteFile(dir_ / ("m" + std::to_string(i) + ".xm"), module_);
  // Too little for the list of names.
  InProcessRun listing = RunProgram({dir_ / "*.xm"}, 1000);
  EXPECT_EQ(listing.status, 100);
  EXPECT_EQ(listing.row(23).rfind("   ERROR : Can't allocate ", 0), 0u) << listing.row(23);
  EXPECT_NE(listing.row(23).find(" bytes. Not enough memory. Halting program."), std::string::npos);
  EXPECT_NE(listing.row(3).find("Reading Directory"), std::string::npos);

  // Enough for the names, not for a module.
  // Each name takes 64 bytes of the heap: the entry, the name and its backup's name.
  InProcessRun module = RunProgram({dir_ / "*.xm"}, 50 * 64 + 500);
  EXPECT_EQ(module.status, 100);
  EXPECT_NE(module.row(3).find("Optimizing XM file"), std::string::npos);
  for (const std::string& name : dir_.Names()) EXPECT_EQ(name.find(".BAK"), std::string::npos) << name;
  EXPECT_EQ(dir_.Names().size(), 50u);
}

// The frame's top line keeps both corners and a line beside each, whatever the name's length.
TEST_F(ProgramOnFiles, LongNamesAreShortenedInTheTitle) {
  const struct {
    std::size_t length;  // of the file name, ".xm" included
    const char* title;   // as the panel shows it
  } cases[] = {
      {46, "Optimizing XM file : AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA.XM"},
      {47, "Optimizing XM file : AAAAAAAAAAAAAAAAAAAAAA...AAAAAAAAAAAAAAAAAA.XM"},
      {48, "Optimizing XM file : AAAAAAAAAAAAAAAAAAAAAA...AAAAAAAAAAAAAAAAAA.XM"},
      {49, "Optimizing XM file : AAAAAAAAAAAAAAAAAAAAAA...AAAAAAAAAAAAAAAAAA.XM"},
      {50, "Optimizing XM file : AAAAAAAAAAAAAAAAAAAAAA...AAAAAAAAAAAAAAAAAA.XM"},
      {70, "Optimizing XM file : BEGIN-AAAAAAAAAAAAAAAA...AAAAAAAAAAAAAA-END.XM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    for (const std::string& name : dir_.Names()) fs::remove(dir_ / name);
    std::string name = std::string(c.length - 3, 'a') + ".xm";
    if (c.length == 70) name = "begin-" + std::string(c.length - 13, 'a') + "-end.xm";
    testing::WriteFile(dir_ / name, module_);
    InProcessRun r = RunProgram({dir_ / "*.xm"});
    ASSERT_EQ(r.status, 0);
    const std::string top = r.row(3);
    EXPECT_EQ(top.rfind("   ┌─", 0), 0u) << top;
    EXPECT_EQ(top.substr(top.size() - std::string("─┐").size()), "─┐") << top;
    EXPECT_NE(top.find(std::string(" ") + c.title + " "), std::string::npos) << top;
    // 73 cells from corner to corner.
    EXPECT_EQ(r.screen->At(4, 3).glyph, 0xDA);
    EXPECT_EQ(r.screen->At(5, 3).glyph, 0xC4);
    EXPECT_EQ(r.screen->At(75, 3).glyph, 0xC4);
    EXPECT_EQ(r.screen->At(76, 3).glyph, 0xBF);
  }
}

TEST(ElideMiddle, KeepsBothEnds) {
  EXPECT_EQ(ElideMiddle("short", 10), "short");
  EXPECT_EQ(ElideMiddle("abcdefghijkl", 9), "abc...jkl");
  EXPECT_EQ(ElideMiddle("abcdefghijkl", 10), "abcd...jkl");
}

TEST(ReportLine, DoneAndStoppedModules) {
  const struct {
    ModuleReport report;
    std::string line;
  } cases[] = {
      {{"music/SONG.XM", true, 143634, 143286, {}}, "music/SONG.XM: 143634 -> 143286 (348 saved)\n"},
      {{"A.XM", true, 0, 0, {}}, "A.XM: 0 -> 0 (0 saved)\n"},
      // Left alone: the word goes before the figures, which end every line of a module done.
      {{"music/OLD.XM", true, 1106, 1106, {}, true}, "music/OLD.XM: unchanged, 1106 -> 1106 (0 saved)\n"},
      {{"GROWN.XM", true, 5, 9, {}}, "GROWN.XM: 5 -> 9 (-4 saved)\n"},
      {{"BIG.XM", true, 9223372036854775807, 1, {}},
       "BIG.XM: 9223372036854775807 -> 1 (9223372036854775806 saved)\n"},
      {{std::string(300, 'N'), true, 10, 1, {}}, std::string(300, 'N') + ": 10 -> 1 (9 saved)\n"},
      {{"music/BAD.XM", false, 0, 0, "ERROR (9) : Can't read instrument"},
       "music/BAD.XM: ERROR (9) : Can't read instrument\n"},
      // Names as they would move a terminal's cursor or colours, escaped in both kinds of line.
      {{"d\x1b[2J/x\nA.XM", true, 5, 4, {}}, "d\\x1b[2J/x\\nA.XM: 5 -> 4 (1 saved)\n"},
      {{"d/\xff\r.XM", false, 0, 0, "ERROR (4) : Can't read XM header"},
       "d/\\xff\\r.XM: ERROR (4) : Can't read XM header\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReportLine(c.report), c.line);
}

}  // namespace
}  // namespace slimtune::driver

namespace slimtune::driver {
namespace {

TEST(Program, NamesAreShownInCodePage437WithoutControlCharacters) {
  TempDir dir;
  testing::WriteFile(dir / "caf\xC3\xA9\n\xFF.xm", testing::Build(testing::ExampleModule()));
  InProcessRun r = RunProgram({dir / "*.xm"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.row(3).find(" Optimizing XM file : CAF\xC3\xA9??.XM "), std::string::npos) << r.row(3);
  EXPECT_EQ(r.row(23), "   All files done !");
}

}  // namespace
}  // namespace slimtune::driver

namespace slimtune::driver {
namespace {

// A folder of `count` names that lists them and holds nothing else: every module "can't be
// opened", which is where a run that got through its listing stops.
class HugeFolder final : public platform::FileSystem {
 public:
  explicit HugeFolder(std::size_t count) : count_(count) {}
  platform::FolderResult OpenFolder(const std::string&, platform::FolderUse use) override {
    return use == platform::FolderUse::kWork ? platform::FolderResult::kLocked
                                             : platform::FolderResult::kUnlocked;
  }
  platform::FolderResult OpenFolder(const platform::FolderTree&, std::uint32_t,
                                    platform::FolderUse) override {
    return platform::FolderResult::kUnlocked;
  }
  std::unique_ptr<platform::File> OpenRead(const std::string& path) override {
    opened_ = path;
    return nullptr;
  }
  std::unique_ptr<platform::File> CreateTemp(const std::string&, unsigned) override { return nullptr; }
  bool Erase(const std::string&) override { return false; }
  bool EraseOwn(const std::string&, const platform::FileIdentity&) override { return false; }
  bool Rename(const std::string&, const std::string&) override { return false; }
  bool RenameOver(const std::string&, const std::string&) override { return false; }
  platform::ReplaceResult Replace(const std::string&, const platform::FileIdentity&, const std::string&,
                                  const platform::FileIdentity&) override {
    return platform::ReplaceResult::kFailed;
  }
  bool Holds(const std::string&, const platform::FileIdentity&) override { return false; }
  bool Exists(const std::string&) override { return false; }
  std::optional<unsigned> OwnerOf(const std::string&) override { return std::nullopt; }
  bool StickyFolder() override { return false; }
  std::size_t MaxNameLength() override { return 255; }
  std::optional<platform::Listing> List(const std::string&, const std::string&) override {
    platform::Listing listing;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::string name = "MODULE" + std::to_string(i) + ".XM";
      listing.Add({.name = name});
    }
    listing.SortByName();
    return listing;
  }
  const std::string& opened() const { return opened_; }

 private:
  std::size_t count_;
  std::string opened_;
};

// The list of names lives for the whole run on the run's heap: two million of them fit, with
// room to spare for the modules.
TEST(HugeFolders, TwoMillionNamesFitTheHeap) {
  HugeFolder files(2'000'000);
  platform::Heap heap;
  console::Screen screen;
  Program program(files, heap, screen);
  EXPECT_EQ(program.Run({"*.xm"}), 2);           // through the listing, to the first module
  EXPECT_EQ(files.opened(), "MODULE999999.XM");  // the last listed is processed first
  EXPECT_GT(heap.FreeBytes(), std::int64_t{48} << 20);
}

}  // namespace
}  // namespace slimtune::driver
