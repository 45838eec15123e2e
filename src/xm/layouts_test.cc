// A layout that players read otherwise is refused only where the module would change: a module
// that comes out as it went in sounds the same to every player whatever its layout, so it is
// left as it is, reported unchanged, and its folder's run goes on.
#include "xm/layouts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "testing/optimise.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::xm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Cell;
using testing::Module;

testing::Pattern Notes(const std::vector<std::pair<int, Cell>>& at) {
  constexpr int kRows = 16, kChannels = 2;
  std::vector<Cell> cells(kRows * kChannels);
  for (const auto& [index, cell] : at) cells[index] = cell;
  return testing::Pattern::FromCells(kRows, kChannels, cells);
}

// Nothing for any switch to take out: both patterns are played, every note reaches the one
// sample of its instrument, and each loop ends where its sample's data does.
Module EverythingPlayed() {
  Module m;
  m.channels = 2;
  testing::Instrument lead;
  lead.samples = {testing::MakeSample(testing::Wave::kSaw, 96, 32, false, 0, 96)};
  testing::Instrument bass;
  bass.samples = {testing::MakeSample(testing::Wave::kSine, 128, 32, true, 0, 128)};
  m.instruments = {lead, bass};
  m.patterns = {Notes({{0, {49, 1}}, {9, {52, 2}}}), Notes({{0, {44, 2}}, {3, {47, 1}}})};
  m.orders = {0, 1};
  return m;
}

// Each layout in such a module, under switch sets that refuse it where something changes. A
// song of length 0 has no place here: where its patterns may go none of them stays, so the
// module changes wherever that layout is refused.
struct Doubtful {
  const char* name;
  std::function<void(Module&)> edit;
  FormatError code;
  int marks;  // the progress marks of its panel when the loader finds the layout
};

const Doubtful kDoubtful[] = {
    {"header size 0", [](Module& m) { m.header_size = 0; }, FormatError::kHeaderSizeBelowMinimum, 1},
    {"header size 12", [](Module& m) { m.header_size = 12; }, FormatError::kHeaderSizeBelowMinimum, 1},
    {"short header storing two of three song positions",
     [](Module& m) {
       m.orders = {0, 1, 1};
       m.header_size = 22;
     },
     FormatError::kSongBeyondOrderTable, 1},
    {"song of 300 positions", [](Module& m) { m.song_length = 300; }, FormatError::kSongBeyondOrderTable, 1},
    {"pattern header length 0", [](Module& m) { m.patterns[1].header_length = 0; },
     FormatError::kPatternHeaderTooShort, 2},
    {"pattern header length 7", [](Module& m) { m.patterns[0].header_length = 7; },
     FormatError::kPatternHeaderTooShort, 2},
    {"instrument size 20", [](Module& m) { m.instruments[1].size = 20; },
     FormatError::kInstrumentHeaderTooShort, 3},
    {"empty instrument of size 0",
     [](Module& m) {
       m.instruments.insert(m.instruments.begin() + 1, testing::Instrument{});
       m.instruments[1].size = 0;
       m.patterns[1] = Notes({{0, {44, 3}}, {3, {47, 1}}});
     },
     FormatError::kInstrumentHeaderTooShort, 3},
    {"sample headers of 44 bytes",
     [](Module& m) {
       m.instruments[1].sample_header_size = 44;
       m.instruments[1].samples[0].header_extra = {1, 2, 3, 4};
     },
     FormatError::kLongSampleHeaders, 3},
};

// Every switch set; with each the module above has nothing to change.
const std::vector<std::string> kSwitchSets[] = {
    {}, {"-NS"}, {"-NSL"}, {"-NP"}, {"-NP", "-NS"}, {"-NP", "-NSL"}, {"-NB"}};

std::string Describe(const Doubtful& d, const std::vector<std::string>& switches) {
  std::string name = d.name;
  for (const std::string& s : switches) name += " " + s;
  return name;
}

// What a write would change of a file: where its data lies and when it was last changed.
std::tuple<ino_t, std::int64_t, std::int64_t> Stamp(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return {info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

std::string MarksOnTheProgressBar(const std::string& screen) {
  const std::size_t at = screen.find("PROCESSED ");
  if (at == std::string::npos) return "";
  std::string marks;
  const std::string mark = "\u25A0";
  for (std::size_t i = at + 10; screen.compare(i, mark.size(), mark) == 0; i += mark.size()) marks += "#";
  return marks;
}

TEST(Layouts, AModuleThatComesOutAsItWentInIsNeverRefusedForItsLayout) {
  for (const Doubtful& d : kDoubtful) {
    Module m = EverythingPlayed();
    d.edit(m);
    const Bytes bytes = Build(m);
    // The layout is in doubt: only the bytes coming out the same let the module through.
    const testing::Optimised optimised = testing::Optimise(bytes);
    EXPECT_EQ(optimised.tables.doubtful_layout, d.code) << d.name;
    EXPECT_EQ(optimised.status, 0) << d.name;
    EXPECT_TRUE(optimised.unchanged) << d.name;
    for (const std::vector<std::string>& switches : kSwitchSets) {
      const std::string name = Describe(d, switches);
      testing::TempDir dir;
      testing::WriteFile(dir / "M.XM", bytes);
      const auto before = Stamp(dir / "M.XM");
      const auto folder = Stamp(dir.path());
      std::vector<std::string> arguments = {"M.XM"};
      arguments.insert(arguments.end(), switches.begin(), switches.end());
      const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, arguments, dir.path());
      ASSERT_TRUE(run.exited) << name << ": " << run.Describe();
      EXPECT_EQ(run.status, 0) << name << "\n" << run.output;
      const std::string size = std::to_string(bytes.size());
      EXPECT_NE(run.output.find("M.XM: unchanged, " + size + " -> " + size + " (0 saved)"), std::string::npos)
          << name << "\n"
          << run.output;
      EXPECT_NE(run.output.find("All files done !"), std::string::npos) << name;
      EXPECT_EQ(dir.Names(), std::vector<std::string>{"M.XM"}) << name;
      EXPECT_TRUE(testing::ReadFile(dir / "M.XM") == bytes) << name;
      EXPECT_EQ(Stamp(dir / "M.XM"), before) << name;
      EXPECT_EQ(Stamp(dir.path()), folder) << name;
    }
  }
}

// With a pattern that the song never plays, the same modules change under the default switches
// and are refused as they always were: the module left alone, the panel as it stood when the
// loader found the layout, not as the module's first difference found it.
TEST(Layouts, TheSameModuleWithSomethingToDropIsRefusedOnItsPanelAtTheLayout) {
  for (const Doubtful& d : kDoubtful) {
    Module m = EverythingPlayed();
    d.edit(m);
    m.patterns.push_back(Notes({{0, {49, 1}}}));
    const Bytes bytes = Build(m);
    testing::TempDir dir;
    testing::WriteFile(dir / "M.XM", bytes);
    const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, {"M.XM"}, dir.path());
    ASSERT_TRUE(run.exited) << d.name << ": " << run.Describe();
    EXPECT_EQ(run.status, static_cast<int>(d.code)) << d.name << "\n" << run.output;
    EXPECT_NE(run.output.find("   ERROR (" + std::to_string(static_cast<int>(d.code)) + ") : "),
              std::string::npos)
        << d.name << "\n"
        << run.output;
    EXPECT_EQ(MarksOnTheProgressBar(run.output), std::string(static_cast<std::size_t>(d.marks), '#'))
        << d.name << "\n"
        << run.output;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"M.XM"}) << d.name;
    EXPECT_TRUE(testing::ReadFile(dir / "M.XM") == bytes) << d.name;
  }
}

// What fails in a module after its layout was found may be no more than the program's reading of
// that layout: the module is refused for the layout, on its panel as it stood then, as always.
TEST(Layouts, AModuleThatFailsAfterItsLayoutIsRefusedForTheLayout) {
  const struct Case {
    const char* name;
    std::function<void(Module&)> edit;
    std::function<std::size_t(const Bytes&)> cut;  // where the file ends
    FormatError code;
    int marks;
  } cases[] = {
      {"header size 12, the file ending inside a pattern", [](Module& m) { m.header_size = 12; },
       [](const Bytes&) { return std::size_t{336 + 9 + 3}; }, FormatError::kHeaderSizeBelowMinimum, 1},
      // Nothing differs before the copy of the missing data.
      {"song of 300 positions, the last sample's data cut short", [](Module& m) { m.song_length = 300; },
       [](const Bytes& bytes) { return bytes.size() - 10; }, FormatError::kSongBeyondOrderTable, 1},
      {"sample headers of 44 bytes, the file ending inside the last",
       [](Module& m) {
         m.instruments[1].sample_header_size = 44;
         m.instruments[1].samples[0].header_extra = {1, 2, 3, 4};
       },
       [](const Bytes& bytes) { return bytes.size() - 256 - 2; }, FormatError::kLongSampleHeaders, 3},
  };
  for (const Case& c : cases) {
    Module m = EverythingPlayed();
    c.edit(m);
    Bytes bytes = Build(m);
    bytes.resize(c.cut(bytes));
    EXPECT_EQ(testing::Optimise(bytes).status, static_cast<int>(c.code)) << c.name;
    testing::TempDir dir;
    testing::WriteFile(dir / "M.XM", bytes);
    const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, {"M.XM"}, dir.path());
    ASSERT_TRUE(run.exited) << c.name << ": " << run.Describe();
    EXPECT_EQ(run.status, static_cast<int>(c.code)) << c.name << "\n" << run.output;
    EXPECT_EQ(MarksOnTheProgressBar(run.output), std::string(static_cast<std::size_t>(c.marks), '#'))
        << c.name << "\n"
        << run.output;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"M.XM"}) << c.name;
  }
}

// Refused or not, such a module now goes through every stage under the default switches, as far
// as its first difference: each pass and the writer must stay inside its tables whatever the
// layout (the sanitizer build checks that), down to a forced rewrite of the whole module.
TEST(Layouts, EveryStageRunsOnEachLayoutUnderTheDefaultSwitches) {
  std::vector<std::pair<std::string, Module>> modules;
  for (const Doubtful& d : kDoubtful) {
    Module m = EverythingPlayed();
    d.edit(m);
    m.patterns.push_back(Notes({{0, {49, 1}}}));
    modules.emplace_back(d.name, m);
  }
  Module empty = EverythingPlayed();
  empty.song_length = 0;
  modules.emplace_back("song length 0", empty);
  // Positions past the stored two name patterns that are never played.
  Module beyond = EverythingPlayed();
  beyond.orders = {1, 1, 0, 2, 3};
  beyond.header_size = 22;
  beyond.song_length = 300;
  beyond.patterns.push_back(Notes({{0, {49, 1}}}));
  beyond.patterns.push_back(Notes({{1, {52, 2}}}));
  modules.emplace_back("song of 300 positions over a header storing 2", beyond);
  for (const auto& [name, m] : modules) {
    const Bytes bytes = Build(m);
    const testing::Optimised rewritten = testing::ForcedRewrite(bytes);
    ASSERT_TRUE(rewritten.tables.doubtful_layout.has_value()) << name;
    EXPECT_EQ(rewritten.status, static_cast<int>(*rewritten.tables.doubtful_layout)) << name;
    EXPECT_LT(rewritten.output.size(), bytes.size()) << name;
    EXPECT_LE(rewritten.at(Row::kAfter, Column::kPatterns), rewritten.at(Row::kBefore, Column::kPatterns))
        << name;
    EXPECT_EQ(testing::Optimise(bytes).status, rewritten.status) << name;
  }
}

// Such modules no longer stop their folder's run: the others are optimised around them.
TEST(Layouts, AFolderOfDoubtfulLayoutsWithNothingToDropIsDoneWhole) {
  testing::TempDir dir;
  std::vector<Bytes> doubtful;
  for (const Doubtful& d : kDoubtful) {
    Module m = EverythingPlayed();
    d.edit(m);
    doubtful.push_back(Build(m));
    testing::WriteFile(dir / ("D" + std::to_string(doubtful.size()) + ".XM"), doubtful.back());
  }
  Module plain = EverythingPlayed();
  plain.patterns.push_back(Notes({{0, {49, 1}}}));
  const Bytes plain_bytes = Build(plain);
  testing::WriteFile(dir / "PLAIN.XM", plain_bytes);
  const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, {"*.XM"}, dir.path());
  ASSERT_TRUE(run.exited) << run.Describe();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("All files done !"), std::string::npos) << run.output;
  for (std::size_t i = 0; i < doubtful.size(); ++i) {
    EXPECT_TRUE(testing::ReadFile(dir / ("D" + std::to_string(i + 1) + ".XM")) == doubtful[i])
        << kDoubtful[i].name;
  }
  EXPECT_TRUE(testing::ReadFile(dir / "PLAIN.BAK") == plain_bytes);
  EXPECT_LT(testing::ReadFile(dir / "PLAIN.XM").size(), plain_bytes.size());
}

}  // namespace
}  // namespace slimtune::xm
