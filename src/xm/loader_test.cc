/*
 * Runs byte images of modules through Optimise and checks the status, figures, tables and output
 * that come back. The failing inputs mostly derive from one small good module, either cut at a
 * computed offset or edited before it is built. Runs with kNothing ask for no change, so their
 * output must equal the input byte for byte, which also exercises the positions and sizes the
 * loader recorded. The last test loads a very large module into a reduced heap.
 */
#include "xm/loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "testing/example_module.h"
#include "testing/optimise.h"
#include "testing/xm_builder.h"

namespace slimtune::xm {
namespace {

using testing::Build;
using testing::Optimise;
using testing::SmallModule;

struct FailureCase {
  const char* name;
  std::function<std::vector<std::uint8_t>()> make;
  int status;
};

TEST(Loader, FailuresStopWithTheirCodes) {
  const std::vector<std::uint8_t> good = Build(SmallModule());
  auto truncated = [good](std::size_t size) {
    // The size must not exceed good.size(), or the end iterator would lie past the vector.
    return [good, size] { return std::vector<std::uint8_t>(good.begin(), good.begin() + size); };
  };
  auto edited = [](const std::function<void(testing::Module&)>& edit) {
    // The edit is captured by value: the parameter refers to a temporary that is gone by the time
    // the case is run.
    return [edit] {
      testing::Module m = SmallModule();
      edit(m);
      return Build(m);
    };
  };
  // Offset of the first pattern header in a module with a full-size header. The offsets below
  // build on it and hold only while SmallModule has a single pattern.
  const std::size_t pattern = 336;
  // Bytes 7 and 8 of the 9-byte pattern header hold the packed size, low byte first; the shift
  // binds tighter than the OR.
  const std::size_t packed_size = good[pattern + 7] | good[pattern + 8] << 8;
  const std::size_t instrument = pattern + 9 + packed_size;
  // The instrument record takes 263 bytes, and its 40-byte sample headers follow. A cut at 50
  // therefore leaves the first one whole and 10 bytes of the second.
  const std::size_t sample_headers = instrument + 263;
  const FailureCase cases[] = {
      {"empty file", truncated(0), 4},
      {"shorter than a header", truncated(335), 4},
      {"text file of 100 bytes", [] { return std::vector<std::uint8_t>(100, 'a'); }, 4},
      {"id in lower case", edited([](testing::Module& m) { m.id = "extended module: "; }), 5},
      {"no patterns", edited([](testing::Module& m) { m.patterns.clear(); }), 6},
      {"pattern header cut", truncated(pattern + 5), 7},
      {"pattern data cut", truncated(instrument - 1), 7},
      {"no instruments", edited([](testing::Module& m) { m.instruments.clear(); }), 8},
      {"instrument header cut", truncated(instrument + 20), 9},
      {"instrument patch cut", truncated(instrument + 100), 9},
      {"sample header cut", truncated(sample_headers + 50), 20},
      {"kept sample data cut, found by the writer", truncated(good.size() - 128 + 10), 17},
      {"version 1.02", edited([](testing::Module& m) { m.version = 0x0102; }), 24},
      {"version 1.03", edited([](testing::Module& m) { m.version = 0x0103; }), 24},
      {"header size 0", edited([](testing::Module& m) { m.header_size = 0; }), 28},
      {"header size 19", edited([](testing::Module& m) { m.header_size = 19; }), 28},
      {"short header storing fewer orders than the song plays", edited([](testing::Module& m) {
         // The order table starts 20 bytes into the counted size, so 21 leaves room for one entry
         // while the song plays two.
         m.header_size = 21;
         m.orders = {0, 0};
       }),
       29},
      {"song length beyond 256", edited([](testing::Module& m) { m.song_length = 257; }), 29},
      {"pattern header length 0", edited([](testing::Module& m) { m.patterns[0].header_length = 0; }), 31},
      {"pattern header length 8", edited([](testing::Module& m) { m.patterns[0].header_length = 8; }), 31},
      {"instrument size 28", edited([](testing::Module& m) { m.instruments[0].size = 28; }), 32},
      {"instrument size 1", edited([](testing::Module& m) { m.instruments[0].size = 1; }), 32},
      {"empty instrument of size 0", edited([](testing::Module& m) {
         m.instruments.push_back(testing::Instrument{});
         m.instruments.back().size = 0;
       }),
       32},
      {"sample header size 41", edited([](testing::Module& m) {
         // One extra byte after the 40 known ones makes each written header match the declared 41.
         m.instruments[0].sample_header_size = 41;
         for (testing::Sample& s : m.instruments[0].samples) s.header_extra = {0};
       }),
       33},
  };
  // Runs with the default switches, which matters for the doubtful layouts such as header size 0:
  // they are refused only when the module would change.
  for (const FailureCase& c : cases) {
    EXPECT_EQ(Optimise(c.make()).status, c.status) << c.name;
  }
}

TEST(Loader, FillsTheBeforeRow) {
  testing::Module m = SmallModule();
  m.name = "12345678901234567890";  // all 20 bytes: the zeroed EofMark ends it
  // The explicit length keeps the zero and the byte after it, so the output comparison also covers
  // what follows a terminator.
  m.tracker = std::string("Tracker\0X", 9);
  m.eof_mark = 0x55;
  m.trailing = {1, 2, 3};
  const std::vector<std::uint8_t> bytes = Build(m);
  testing::Optimised result = Optimise(bytes, testing::kNothing);
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.at(Row::kBefore, Column::kPatterns), 1);
  EXPECT_EQ(result.at(Row::kBefore, Column::kInstruments), 1);
  EXPECT_EQ(result.at(Row::kAfter, Column::kInstruments), 1);
  EXPECT_EQ(result.at(Row::kBefore, Column::kSamples), 2);
  EXPECT_EQ(result.at(Row::kBefore, Column::kSampleData), 64 + 64);
  EXPECT_EQ(result.at(Row::kBefore, Column::kFileSize), static_cast<std::int64_t>(bytes.size()));
  // The EofMark goes out as it came in, and so do the bytes after the module.
  EXPECT_EQ(result.output, bytes);
  EXPECT_EQ(result.tables.InHeader->EofMark, 0);
  EXPECT_EQ(result.tables.OutHeader->EofMark, 0x55);
}

TEST(Loader, SampleDataIsNotReadAndPositionsFollowStoredSizes) {
  testing::Module m = SmallModule();
  testing::Sample adpcm;
  adpcm.length = 100;  // ModPlug's ADPCM: 16 + 50 bytes stored
  adpcm.reserved = 0xAD;
  adpcm.data.assign(66, 7);
  testing::Sample empty;  // shares its position with the next sample
  // Inserted in front, so these become samples 1 and 2 and the module's own two become 3 and 4,
  // whose positions then depend on the 66 stored bytes.
  m.instruments[0].samples.insert(m.instruments[0].samples.begin(), {adpcm, empty});
  const std::vector<std::uint8_t> bytes = Build(m);
  testing::Optimised result = Optimise(bytes, testing::kNothing);
  ASSERT_EQ(result.status, 0);
  InstrumentEntry& instrument = result.tables.instruments[0];
  ASSERT_EQ(instrument.sample_count(), 4);
  EXPECT_EQ(instrument.sample(1).stored_size, 66u);
  EXPECT_EQ(instrument.sample(2).data_position, instrument.sample(1).data_position + 66);
  // Sample 2 stores nothing, so it does not advance the position.
  EXPECT_EQ(instrument.sample(3).data_position, instrument.sample(2).data_position);
  EXPECT_EQ(result.tables.module_end, bytes.size());
  EXPECT_EQ(result.output, bytes);
}

}  // namespace
}  // namespace slimtune::xm

namespace slimtune::xm {
namespace {

TEST(Loader, TheLargestModuleFitsTheHeapBesideAHugeFileList) {
  // 256 patterns of 65,535 bytes, 128 instruments of 16 samples each.
  testing::Module m;
  // Only patterns 0 and 255 are played, so pruning keeps two of the 256 and the count below is 2,
  // though the loader had to hold them all.
  m.orders = {0, 255};
  for (int p = 0; p < 256; ++p) {
    testing::Pattern pattern;
    pattern.rows = 256;
    // 65,535 is the most a 16-bit packed size can state; the 256 patterns come to 16,776,960 bytes
    // of packed data.
    pattern.packed.assign(65535, 0x80);
    m.patterns.push_back(std::move(pattern));
  }
  testing::Instrument instrument;
  instrument.samples.assign(16, testing::MakeSample(testing::Wave::kSine, 16, 8, false, 0, 0));
  m.instruments.assign(128, instrument);
  // What the list of 100,000 names of 255 characters takes: the entry, the name, its backup's name.
  const std::size_t file_list = 100000 * (32 + 256 + 272);
  // Takes 56,000,000 bytes (100,000 times 560) off the default budget, leaving the module what
  // such a list would.
  testing::Optimised result = testing::Optimise(Build(m), {}, platform::Heap::kDefaultBudget - file_list);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.tables.OutHeader->PatternCount.get(), 2);
}

}  // namespace
}  // namespace slimtune::xm
