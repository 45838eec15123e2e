// Hostile input: real modules cut short, with bytes flipped and with absurd sizes and counts.
// Whatever the bytes, a run ends in time with one of the program's own statuses, and the
// user's file is either untouched or optimised with its backup equal to what was there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/optimise.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"
#include "testing/xm_layout.h"
#ifdef SLIMTUNE_HAVE_OPENMPT
#include "testing/render.h"
#endif

namespace slimtune {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Every status a run may end with when it is handed a module: done, or a numbered failure, or
// out of memory. 1 (usage) and 13 and 19 (no message of their own) are never right here.
bool DocumentedStatus(int status) {
  return status == 0 || (status >= 2 && status <= 12) || (status >= 14 && status <= 18) ||
         (status >= 20 && status <= 24) || (status >= 28 && status <= 33) || status == 100;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::string Name(const std::string& path) { return fs::path(path).filename().string(); }

using testing::GetField;

// What mutations aim at: the size and count fields by name (each name as likely as any other,
// however many fields carry it), the record boundaries to cut at, and the structure (headers
// and pattern data), where a flipped byte changes what the program decides.
struct Targets {
  std::vector<std::vector<testing::XmField>> fields_by_name;
  std::vector<std::uint64_t> boundaries;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> structure;
};

Targets FindTargets(const Bytes& m) {
  const testing::XmLayout layout = testing::WalkXm(m);
  Targets targets;
  std::vector<std::string> names;
  for (const testing::XmField& field : layout.fields) {
    auto at = std::find(names.begin(), names.end(), field.name);
    if (at == names.end()) {
      names.push_back(field.name);
      targets.fields_by_name.emplace_back();
      at = names.end() - 1;
    }
    targets.fields_by_name[at - names.begin()].push_back(field);
  }
  targets.boundaries = {0, m.size()};
  for (const testing::XmRecord& record : layout.records) {
    targets.boundaries.push_back(record.position);
    targets.boundaries.push_back(record.end());
    if (record.kind != testing::XmRecord::Kind::kSampleData &&
        record.kind != testing::XmRecord::Kind::kTrailing && record.size > 0) {
      targets.structure.push_back({record.position, record.end()});
    }
  }
  std::sort(targets.boundaries.begin(), targets.boundaries.end());
  targets.boundaries.erase(std::unique(targets.boundaries.begin(), targets.boundaries.end()),
                           targets.boundaries.end());
  return targets;
}

struct Mutant {
  std::string description;
  Bytes bytes;
};

// Values that break size and count fields: the extremes, one step off what was there, and
// sizes that point just past the file.
std::uint64_t AbsurdValue(std::mt19937& random, std::uint32_t old_value, int width, std::uint64_t file_size) {
  const std::uint64_t top = width == 4 ? 0xFFFFFFFFull : (1ull << (8 * width)) - 1;
  const std::uint64_t choices[] = {0,
                                   1,
                                   2,
                                   top,
                                   top - 1,
                                   0x7FFFFFFF,
                                   0x80000000,
                                   0xFFFF,
                                   0x10000,
                                   0x100,
                                   old_value + 1ull,
                                   old_value - 1ull,
                                   old_value * 2ull,
                                   old_value + 0x10000ull,
                                   file_size,
                                   file_size + 1,
                                   8,
                                   16,
                                   17,
                                   128,
                                   129,
                                   256,
                                   257};
  return choices[random() % std::size(choices)] & top;
}

Mutant Mutate(const Bytes& original, const Targets& targets, std::mt19937& random) {
  Mutant mutant{"", original};
  Bytes& m = mutant.bytes;
  std::ostringstream what;
  auto pick = [&random](std::uint64_t n) { return n == 0 ? 0 : random() % n; };
  auto set_field = [&] {
    if (targets.fields_by_name.empty()) return;
    const auto& named = targets.fields_by_name[pick(targets.fields_by_name.size())];
    const testing::XmField& f = named[pick(named.size())];
    const std::uint64_t value = AbsurdValue(random, GetField(m, f.offset, f.width), f.width, m.size());
    what << f.name << "@" << f.offset << "=" << value << " ";
    testing::SetField(m, f.offset, f.width, value);
  };
  switch (pick(10)) {
    case 0: {  // cut anywhere
      const std::uint64_t at = pick(m.size());
      what << "truncate@" << at;
      m.resize(at);
      break;
    }
    case 1: {  // cut at a record boundary, or a byte either side of one
      const std::uint64_t at = targets.boundaries[pick(targets.boundaries.size())];
      const std::uint64_t cut = std::min<std::uint64_t>(at + pick(3) - (at > 0 ? 1 : 0), m.size());
      what << "truncate@" << cut << "(boundary " << at << ")";
      m.resize(cut);
      break;
    }
    case 2:
    case 3: {  // flipped bytes, mostly where the structure is
      const int flips = 1 + static_cast<int>(pick(4));
      for (int k = 0; k < flips && !m.empty(); ++k) {
        std::uint64_t at = pick(m.size());
        if (pick(5) != 0 && !targets.structure.empty()) {
          const auto& [begin, end] = targets.structure[pick(targets.structure.size())];
          at = std::min<std::uint64_t>(begin + pick(end - begin), m.size() - 1);
        }
        const std::uint8_t special[] = {0x00, 0xFF, 0x80, 0x9F, 0x61, 0x7F};
        const std::uint8_t value = pick(2) == 0 ? special[pick(std::size(special))]
                                                : static_cast<std::uint8_t>(m[at] ^ (1 + pick(255)));
        what << "byte@" << at << "=" << int{value} << " ";
        m[at] = value;
      }
      break;
    }
    case 4:
    case 5:
    case 6:
      set_field();
      break;
    case 7:  // two fields at once, which the loader's checks may see in either order
      set_field();
      set_field();
      break;
    case 8: {  // a field and a cut
      set_field();
      const std::uint64_t at = targets.boundaries[pick(targets.boundaries.size())];
      what << "truncate@" << std::min<std::uint64_t>(at, m.size());
      m.resize(std::min<std::uint64_t>(at, m.size()));
      break;
    }
    default: {  // bytes after the module
      const std::uint64_t extra = pick(2) == 0 ? 1 + pick(2) : 1 + pick(5000);
      what << "append " << extra;
      for (std::uint64_t k = 0; k < extra; ++k) m.push_back(static_cast<std::uint8_t>(random()));
      break;
    }
  }
  mutant.description = what.str();
  return mutant;
}

std::uint32_t Seed() {
  if (const char* seed = std::getenv("SLIMTUNE_MUTATION_SEED"); seed != nullptr && *seed != '\0') {
    return static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10));
  }
  return 20260101;
}

#ifdef SLIMTUNE_HAVE_OPENMPT
bool OpenmptLoads(const Bytes& module) { return testing::Inspect(module).has_value(); }

// A header that claims more song positions than it stores: libopenmpt then takes the bytes
// after the header for the rest of the order list (the optimiser plays only the stored ones),
// and refuses a file shorter than that claim. The two read different songs from such a file, so
// whether libopenmpt still loads it after optimisation says nothing about the optimiser.
bool ClaimsUnstoredOrders(const Bytes& module) {
  const std::uint32_t header_size = GetField(module, 60, 4);
  const std::uint32_t stored = header_size < 20 ? 256 : std::min<std::uint32_t>(256, header_size - 20);
  return GetField(module, 64, 2) > stored;
}
#endif

struct Flags {
  std::vector<std::string> arguments;
  testing::Switches switches;
  bool backups;
};

const Flags kFlagSets[] = {
    {{}, {}, true},
    {{"-NB"}, {}, false},
    {{"-NP", "-NSL"}, testing::kNothing, true},
};

// One real run per mutant, in a directory of its own: a failing file ends the run, so one
// file per run is what shows each failure on its own.
TEST(Mutation, TheBinaryLeavesEveryMutantUntouchedOrOptimisedWithItsBackup) {
  const std::vector<std::string> modules = testing::CorpusModules();
  if (modules.empty()) GTEST_SKIP() << "no corpus at ../shared/corpus (set SLIMTUNE_CORPUS)";
  const std::uint32_t seed = Seed();
  std::mt19937 random(seed);
  constexpr int kPerModule = kSanitized ? 3 : 5;
  std::set<int> statuses;
  int runs = 0, rewritten = 0;
  for (const std::string& path : modules) {
    const Bytes original = testing::ReadFile(path);
    const Targets targets = FindTargets(original);
    for (int k = 0; k < kPerModule; ++k) {
      const Mutant mutant = Mutate(original, targets, random);
      const Flags& flags = kFlagSets[random() % std::size(kFlagSets)];
      std::string args;
      for (const std::string& a : flags.arguments) args += " " + a;
      SCOPED_TRACE(Name(path) + ": " + mutant.description + args +
                   " (SLIMTUNE_MUTATION_SEED=" + std::to_string(seed) + ")");

      testing::TempDir dir;
      testing::WriteFile(dir / "M.XM", mutant.bytes);
      std::vector<std::string> arguments = {"M.XM"};
      arguments.insert(arguments.end(), flags.arguments.begin(), flags.arguments.end());
      const testing::BinaryRun run =
          testing::RunBinary(SLIMTUNE_BINARY, arguments, dir.path(), std::chrono::seconds(20));
      ++runs;
      ASSERT_TRUE(run.exited) << run.Describe() << "\n" << run.output;
      EXPECT_TRUE(DocumentedStatus(run.status)) << run.status << "\n" << run.output;
      statuses.insert(run.status);

      // The program in memory reaches the same verdict on the same bytes.
      const testing::Optimised expected = testing::Optimise(mutant.bytes, flags.switches);
      EXPECT_EQ(run.status, expected.status) << run.output;

      if (run.status != 0) {
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"M.XM"});
        EXPECT_TRUE(testing::ReadFile(dir / "M.XM") == mutant.bytes) << "the module was changed";
        if (::testing::Test::HasFailure()) return;  // one mutant's report is enough to go on
        continue;
      }
      // A module that comes out as it went in is left alone, without a backup.
      if (!expected.unchanged) ++rewritten;
      const std::vector<std::string> expected_names = flags.backups && !expected.unchanged
                                                          ? std::vector<std::string>{"M.BAK", "M.XM"}
                                                          : std::vector<std::string>{"M.XM"};
      EXPECT_EQ(dir.Names(), expected_names);
      const Bytes written = testing::ReadFile(dir / "M.XM");
      if (flags.backups && !expected.unchanged) {
        EXPECT_TRUE(testing::ReadFile(dir / "M.BAK") == mutant.bytes) << "backup differs";
      }
      EXPECT_TRUE(written == expected.output) << "the binary wrote other bytes than the stages in memory";
      EXPECT_LE(written.size(), mutant.bytes.size());
#ifdef SLIMTUNE_HAVE_OPENMPT
      if (!ClaimsUnstoredOrders(mutant.bytes) && OpenmptLoads(mutant.bytes)) {
        EXPECT_TRUE(OpenmptLoads(written)) << "libopenmpt loads the mutant only";
      }
#endif
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::ostringstream seen;
  for (int status : statuses) seen << " " << status;
  std::printf("[ mutation ] %d runs, %d modules rewritten, statuses:%s\n", runs, rewritten,
              seen.str().c_str());
  // The sample reaches the loader's failures and the writer's, not only success.
  EXPECT_GT(rewritten, 0);
  EXPECT_GT(statuses.size(), 4u);
}

// The nine stages on many more mutants, without processes or files: fast enough to run many
// times over under the sanitizers, where an index outside a record's fields, a read past the
// module's bytes or an overflow stops the test.
TEST(Mutation, TheStagesInMemoryStayInsideTheirRecords) {
  const std::vector<std::string> modules = testing::CorpusModules();
  if (modules.empty()) GTEST_SKIP() << "no corpus at ../shared/corpus (set SLIMTUNE_CORPUS)";
  const std::uint32_t seed = Seed();
  std::mt19937 random(seed + 1);  // other mutants than the binary's
  // Large modules cost time in copying their sample data, not in their structure: they get
  // fewer mutants. The sanitizers make every stage some ten times slower.
  constexpr std::uint64_t kBytesPerModule = (kSanitized ? 12u : 24u) << 20;
  const int most = kSanitized ? 75 : 150;
  int mutants = 0, rewritten = 0;
  for (const std::string& path : modules) {
    const Bytes original = testing::ReadFile(path);
    const Targets targets = FindTargets(original);
    const int count =
        static_cast<int>(std::clamp<std::uint64_t>(kBytesPerModule / (original.size() + 1), 6, most));
    for (int k = 0; k < count; ++k) {
      const Mutant mutant = Mutate(original, targets, random);
      const bool nothing_to_do = k % 2 == 0;
      SCOPED_TRACE(Name(path) + ": " + mutant.description + (nothing_to_do ? " -NP -NSL" : "") +
                   " (SLIMTUNE_MUTATION_SEED=" + std::to_string(seed) + ")");
      ++mutants;

      const testing::Switches switches = nothing_to_do ? testing::kNothing : testing::Switches{};
      const testing::Optimised optimised = testing::ForcedRewrite(mutant.bytes, switches);
      ASSERT_TRUE(DocumentedStatus(optimised.status)) << optimised.status;
      // The program's verdict: left alone exactly where the rewrite is the module itself.
      const testing::Optimised program = testing::Optimise(mutant.bytes, switches);
      ASSERT_EQ(program.status, optimised.status);
      if (optimised.status != 0) continue;
      EXPECT_EQ(program.unchanged, optimised.output == mutant.bytes);
      EXPECT_TRUE(program.output == optimised.output) << "the compared output is not the rewrite";
      if (nothing_to_do) {
        // With nothing to do, a module that loads comes back byte for byte.
        EXPECT_TRUE(optimised.output == mutant.bytes) << "-NP -NSL changed the module";
        if (::testing::Test::HasFailure()) return;
        continue;
      }
      // Every byte written comes from a record or a sample of the file, each at most once.
      EXPECT_LE(optimised.output.size(), mutant.bytes.size());
#ifdef SLIMTUNE_HAVE_OPENMPT
      // libopenmpt takes its time over a module; a sample of them is enough here.
      if (++rewritten % 10 == 0 && !ClaimsUnstoredOrders(mutant.bytes) && OpenmptLoads(mutant.bytes)) {
        EXPECT_TRUE(OpenmptLoads(optimised.output)) << "libopenmpt loads the mutant only";
      }
#endif
      // What was written reads back as a module, and nothing is left to take out of it.
      // (A song that plays no stored pattern keeps none, and such a module is refused.)
      const testing::Optimised again = testing::Optimise(optimised.output);
      if (GetField(optimised.output, 70, 2) == 0) {
        EXPECT_EQ(again.status, 6);
      } else {
        ASSERT_EQ(again.status, 0);
        EXPECT_TRUE(again.output == optimised.output) << "a second pass changed the optimised module";
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("[ mutation ] %d mutants through the stages in memory, %d rewritten\n", mutants, rewritten);
}

}  // namespace
}  // namespace slimtune
