#include "xm/comparing_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/memory_file.h"
#include "testing/optimise.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"
#include "xm/format_error.h"

namespace slimtune::xm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The written module, byte for byte as a forced rewrite makes it, is the module itself exactly
// where the program leaves it alone; where it is not, the program's new file holds those bytes.
TEST(ComparingOutput, OnEveryCorpusModuleWithEverySwitchSetTheVerdictIsTheRewrites) {
  const std::vector<std::string> modules = testing::CorpusModules();
  if (modules.empty()) GTEST_SKIP() << "no corpus at ../shared/corpus (set SLIMTUNE_CORPUS)";
  // Every set of switches that changes what is written (-NSL takes -NS with it; -NB writes
  // the same bytes).
  const struct {
    const char* name;
    testing::Switches switches;
  } sets[] = {
      {"(defaults)", {}},
      {"-NP", {.remove_patterns = false}},
      {"-NS", {.remove_samples = false}},
      {"-NSL", {.remove_samples = false, .clip_loops = false}},
      {"-NP -NS", {.remove_patterns = false, .remove_samples = false}},
      {"-NP -NSL", testing::kNothing},
  };
  for (const auto& set : sets) {
    int unchanged = 0;
    for (const std::string& path : modules) {
      SCOPED_TRACE(std::filesystem::path(path).filename().string() + " " + set.name);
      const Bytes bytes = testing::ReadFile(path);
      const testing::Optimised rewritten = testing::ForcedRewrite(bytes, set.switches);
      const testing::Optimised program = testing::Optimise(bytes, set.switches);
      ASSERT_EQ(rewritten.status, 0);
      ASSERT_EQ(program.status, 0);
      EXPECT_EQ(program.unchanged, rewritten.output == bytes);
      EXPECT_TRUE(program.output == rewritten.output) << "the new file is not the rewrite";
      unchanged += program.unchanged;
    }
    std::printf("[ verdict  ] %s: %d of %zu modules unchanged\n", set.name, unchanged, modules.size());
    // Both verdicts are reached (with nothing to drop or clip, only one).
    if (set.switches == testing::kNothing) {
      EXPECT_EQ(unchanged, static_cast<int>(modules.size()));
    } else {
      EXPECT_GT(unchanged, 0);
      EXPECT_LT(unchanged, static_cast<int>(modules.size()));
    }
  }
}

// A new file in memory that keeps the tag each byte was written under, and is full after
// `room` bytes.
class NewFile final : public platform::File {
 public:
  explicit NewFile(std::size_t room) : room_(room) {}
  std::size_t Write(const void* buffer, std::size_t count) override {
    const std::size_t n = std::min(count, room_ - bytes.size());
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    bytes.insert(bytes.end(), in, in + n);
    tags.insert(tags.end(), n, tag_);
    return n;
  }
  void TagWrites(int tag) override { tag_ = tag; }
  std::size_t Read(void*, std::size_t) override { return 0; }
  bool Seek(std::uint64_t) override { return false; }
  std::uint64_t Position() const override { return bytes.size(); }
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes.size()); }
  unsigned Permissions() const override { return 0644; }
  bool Flush() override { return true; }
  bool Sync() override { return true; }
  bool Close() override { return true; }

  Bytes bytes;
  std::vector<int> tags;

 private:
  std::size_t room_;
  int tag_ = 0;
};

// Counts the calls, and hands out the new file.
class Changes final : public ModuleChanges {
 public:
  explicit Changes(std::size_t room = SIZE_MAX) : file(room) {}
  platform::File& FirstDifference() override {
    ++asked;
    return file;
  }
  int asked = 0;
  NewFile file;
};

// A module file whose reads fail once `broken` is set; comparing still works.
class Original final : public platform::File {
 public:
  explicit Original(Bytes bytes) : file_(std::move(bytes)) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    return broken ? 0 : file_.Read(buffer, count);
  }
  bool Matches(std::uint64_t position, const void* data, std::size_t count) override {
    return file_.Matches(position, data, count);
  }
  std::size_t Write(const void*, std::size_t) override { return 0; }
  bool Seek(std::uint64_t position) override { return file_.Seek(position); }
  std::uint64_t Position() const override { return file_.Position(); }
  std::int64_t Size() override { return file_.Size(); }
  unsigned Permissions() const override { return 0644; }
  bool Flush() override { return true; }
  bool Sync() override { return true; }
  bool Close() override { return true; }
  std::size_t bytes_read() const {
    std::size_t total = 0;
    for (const std::size_t n : file_.reads()) total += n;
    return total;
  }

  bool broken = false;

 private:
  testing::MemoryFile file_;
};

Bytes Counting(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

// What the writer does, one step at a time: a tag, then the bytes given or a copy from the
// module file.
struct Step {
  int tag;
  Bytes data;              // written as they are, unless `copy` is set
  std::uint64_t from = 0;  // a copy of `count` bytes from here in the module file
  std::uint64_t count = 0;
  bool copy = false;
};
Step Written(int tag, Bytes data) { return {tag, std::move(data)}; }
Step Copied(int tag, std::uint64_t from, std::uint64_t count) { return {tag, {}, from, count, true}; }
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

const ModuleTables kPlainLayout;

// Runs the first `count` steps as the writer would, through CopyFromModule for the copies.
void RunSteps(Original& original, ComparingOutput& output, Changes& changes, const std::vector<Step>& steps,
              std::size_t count = SIZE_MAX, const ModuleTables& tables = kPlainLayout) {
  output.Start(original, tables, changes);
  std::uint8_t buffer[kCopyBufferSize];
  WriteContext context{original, output, buffer};
  for (const Step& step : steps) {
    if (count-- == 0) break;
    const auto code = static_cast<FormatError>(step.tag);
    if (step.copy) {
      CopyFromModule(context, step.from, step.count, ReadFailureOf(code), code);
    } else {
      output.TagWrites(step.tag);
      if (output.Write(step.data.data(), step.data.size()) != step.data.size())
        RaiseError(WriteFailure(output, code));
    }
  }
}

constexpr int kHeader = static_cast<int>(FormatError::kWriteHeader);
constexpr int kPattern = static_cast<int>(FormatError::kWritePattern);
constexpr int kSampleHeader = static_cast<int>(FormatError::kWriteSampleHeader);
constexpr int kSampleData = static_cast<int>(FormatError::kWriteSampleData);

TEST(ComparingOutput, BytesThatAreTheOriginalsAskForNothingAndCopiesInPlaceReadNothing) {
  const Bytes module = Counting(100'000);
  Original original(module);
  ComparingOutput output;
  Changes changes;
  RunSteps(original, output, changes,
           {Written(kHeader, Slice(module, 0, 300)), Copied(kSampleData, 300, 99'000),
            Written(kSampleHeader, Slice(module, 99'300, 700))});
  EXPECT_EQ(output.Finish(), ComparingOutput::Outcome::kUnchanged);
  EXPECT_EQ(changes.asked, 0);
  EXPECT_EQ(output.Size(), 100'000);
  // Only the bytes given were compared; the copied ones were where they already are.
  EXPECT_EQ(original.bytes_read(), 1000u);
}

// Wherever the first difference is, the file is asked for once, there, and ends up holding
// every byte written, each under the tag it was written with.
TEST(ComparingOutput, TheFirstDifferenceGetsTheWholeModuleWithItsTags) {
  const Bytes module = Counting(20'000);
  Bytes changed_header = Slice(module, 0, 300);
  changed_header[70] ^= 1;
  Bytes changed_sample_header = Slice(module, 19'000, 40);
  changed_sample_header[3] ^= 0x80;
  const struct Case {
    const char* what;
    std::vector<Step> steps;
    std::size_t difference_at;  // the step (from 1) where the file is asked for; 0: at the end
  } cases[] = {
      {"in the first record", {Written(kHeader, changed_header), Copied(kSampleData, 300, 19'700)}, 1},
      {"after copied sample data",
       {Written(kHeader, Slice(module, 0, 300)), Written(kPattern, Slice(module, 300, 700)),
        Copied(kSampleData, 1000, 18'000), Written(kSampleHeader, changed_sample_header),
        Copied(kSampleData, 19'040, 960)},
       4},
      {"a copy from elsewhere in the module",
       {Written(kHeader, Slice(module, 0, 300)), Copied(kSampleData, 0, 500),
        Copied(kSampleData, 800, 19'200)},
       2},
      {"shorter than the module",
       {Written(kHeader, Slice(module, 0, 300)), Copied(kSampleData, 300, 19'000)},
       0},
      {"longer than the module",
       {Written(kHeader, Slice(module, 0, 300)), Copied(kSampleData, 300, 19'700),
        Written(kPattern, {1, 2, 3})},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Nothing is asked for before the step with the difference, and once by it.
    const std::size_t at = c.difference_at == 0 ? c.steps.size() : c.difference_at;
    for (const std::size_t run : {at - 1, at}) {
      Original original(module);
      ComparingOutput output;
      Changes changes;
      RunSteps(original, output, changes, c.steps, run);
      EXPECT_EQ(changes.asked, run == at && c.difference_at != 0 ? 1 : 0) << "after " << run << " steps";
    }
    Original original(module);
    ComparingOutput output;
    Changes changes;
    RunSteps(original, output, changes, c.steps);
    ASSERT_EQ(output.Finish(), ComparingOutput::Outcome::kChanged);
    EXPECT_EQ(changes.asked, 1);
    Bytes expected;
    std::vector<int> tags;
    for (const Step& step : c.steps) {
      const Bytes bytes = step.copy ? Slice(module, step.from, step.count) : step.data;
      expected.insert(expected.end(), bytes.begin(), bytes.end());
      tags.insert(tags.end(), bytes.size(), step.tag);
    }
    EXPECT_TRUE(changes.file.bytes == expected);
    EXPECT_TRUE(changes.file.tags == tags);
    EXPECT_EQ(output.Size(), static_cast<std::int64_t>(expected.size()));
  }
}

int StatusOf(const std::function<void()>& run) {
  try {
    run();
    return 0;
  } catch (const FatalError& error) {
    return error.code();
  }
}

// The bytes before the difference are copied from the module once it is found: a failure to
// write one of them, or to read it again, is told by the record it belongs to.
TEST(ComparingOutput, TheBytesBeforeTheDifferenceFailWithTheirRecordsCodes) {
  const Bytes module = Counting(5'000);
  Bytes changed = Slice(module, 1000, 40);
  changed[0] ^= 1;
  const std::vector<Step> steps = {Written(kHeader, Slice(module, 0, 300)),
                                   Written(kPattern, Slice(module, 300, 700)),
                                   Written(kSampleHeader, changed)};
  const struct Case {
    const char* what;
    std::size_t room;
    bool unreadable;
    int status;
  } cases[] = {
      {"the disk is full inside the header", 100, false, 10},
      {"the disk is full inside the pattern", 500, false, 12},
      {"the disk is full at the record that changed", 1010, false, 16},
      {"the module can't be read again", SIZE_MAX, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Original original(module);
    original.broken = c.unreadable;  // comparing still works
    ComparingOutput output;
    Changes changes(c.room);
    EXPECT_EQ(StatusOf([&] { RunSteps(original, output, changes, steps); }), c.status);
    EXPECT_EQ(changes.asked, 1);
  }
}

// A doubtful layout is refused where the module is found to change, and only there: before any
// file is asked for.
TEST(ComparingOutput, ADoubtfulLayoutIsRefusedAtTheFirstDifferenceOnly) {
  const Bytes module = Counting(5'000);
  Bytes changed = Slice(module, 300, 700);
  changed[5] ^= 1;
  ModuleTables doubtful;
  doubtful.doubtful_layout = FormatError::kSongBeyondOrderTable;
  const struct Case {
    const char* what;
    std::vector<Step> steps;
    std::size_t difference_at;  // the step (from 1) that is refused; 0: none; SIZE_MAX: at the end
  } cases[] = {
      {"unchanged", {Written(kHeader, Slice(module, 0, 300)), Copied(kSampleData, 300, 4'700)}, 0},
      {"a changed pattern",
       {Written(kHeader, Slice(module, 0, 300)), Written(kPattern, changed),
        Copied(kSampleData, 1000, 4'000)},
       2},
      {"shorter than the module",
       {Written(kHeader, Slice(module, 0, 300)), Copied(kSampleData, 300, 4'000)},
       SIZE_MAX},
  };
  constexpr int kRefused = static_cast<int>(FormatError::kSongBeyondOrderTable);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t run = 0; run <= c.steps.size(); ++run) {
      Original original(module);
      ComparingOutput output;
      Changes changes;
      const int status = StatusOf([&] {
        RunSteps(original, output, changes, c.steps, run, doubtful);
        if (run == c.steps.size()) {
          EXPECT_EQ(output.Finish(), ComparingOutput::Outcome::kUnchanged);
        }
      });
      const bool refused = c.difference_at == SIZE_MAX ? run == c.steps.size()
                                                       : c.difference_at != 0 && run >= c.difference_at;
      EXPECT_EQ(status, refused ? kRefused : 0) << "after " << run << " steps";
      EXPECT_EQ(changes.asked, 0);
    }
  }
}

// A copy in place of bytes the module doesn't have fails as reading them would, and asks for
// no file.
TEST(ComparingOutput, ACopyInPlacePastTheModulesEndFailsAsTheReadWould) {
  const Bytes module = Counting(1'000);
  Original original(module);
  ComparingOutput output;
  Changes changes;
  EXPECT_EQ(StatusOf([&] {
              RunSteps(original, output, changes,
                       {Written(kHeader, Slice(module, 0, 300)), Copied(kSampleData, 300, 800)});
            }),
            17);
  EXPECT_EQ(changes.asked, 0);
}

}  // namespace
}  // namespace slimtune::xm
