/*
 * Checks the writing stages on small built modules, with most attention on how WriteInstruments
 * moves sample data from the module file to the output. Files in memory stand in for files on disk
 * and record or limit what passes through them, so the tests can tell the buffered copy from the
 * one a file does by itself. Some tests load a module through Writing and call WriteInstruments
 * alone, while others run the whole chain of stages and look at the finished bytes. Exact sizes
 * and offsets are compared, so a change to a record's layout shows up here.
 */
#include "xm/writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "platform/fatal_error.h"
#include "testing/memory_file.h"
#include "testing/optimise.h"
#include "testing/xm_builder.h"
#include "testing/xm_layout.h"
#include "xm/loader.h"
#include "xm/passes.h"
#include "xm/stages.h"

namespace slimtune::xm {
namespace {

// The single cell plays note 49 on instrument 1, so the sample survives a run that drops unplayed
// ones. Since 7 is odd, the data takes all 256 byte values before it repeats, and a copy shifted
// by fewer than 256 bytes would not compare equal.
testing::Module OneSample(std::uint32_t length) {
  testing::Module m;
  m.orders = {0};
  m.patterns = {testing::Pattern::FromCells(1, 1, {{49, 1}})};
  testing::Sample sample;
  sample.data.resize(length);
  for (std::uint32_t i = 0; i < length; ++i) sample.data[i] = static_cast<std::uint8_t>(i * 7);
  testing::Instrument instrument;
  instrument.samples = {sample};
  m.instruments = {instrument};
  return m;
}

// A module loaded with every pattern and every sample kept, its header and patterns written to
// `out`: what WriteInstruments starts from.
struct Writing {
  // `write` refers to this object's own `in` and `buffer` and to the caller's `out`, so the object
  // must stay where it was built and `out` must outlive it.
  Writing(const std::vector<std::uint8_t>& bytes, platform::File& out) : in(bytes), write{in, out, buffer} {
    LoadContext load{in, heap, figures, quiet, testing::kNothing};
    LoadHeader(tables, load);
    LoadPatterns(tables, load);
    LoadInstruments(tables, load);
    // The writer skips entries that aren't marked used, so both passes run before anything is
    // written, even though removal is switched off.
    PrunePatterns(tables, testing::kNothing, figures, quiet);
    ScanSampleUsage(tables, false, figures, quiet);
    WriteHeader(tables, write);
    WritePatterns(tables, write);
  }
  Figures figures;
  NoProgress quiet;
  platform::Heap heap{1 << 20};
  testing::MemoryFile in;
  ModuleTables tables;
  std::uint8_t buffer[kCopyBufferSize];
  WriteContext write;
};

// The reads made by WriteInstruments show the chunks of the buffer loop. For 8193 bytes the first
// chunk is 8192 and the second min(1, 8192) = 1. A length of 0 gives no read at all, because
// CopyFromModule returns before it seeks.
TEST(WriteInstruments, CopiesSampleDataIn8192ByteChunks) {
  struct Case {
    std::uint32_t length;
    std::vector<std::size_t> chunks;
  } cases[] = {{8192, {8192}}, {8193, {8192, 1}}, {16384, {8192, 8192}}, {5, {5}}, {0, {}}};
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes = Build(OneSample(c.length));
    testing::MemoryFile out;
    Writing writing(bytes, out);
    const std::vector<std::size_t>& reads = writing.in.reads();
    // Loading has already read from the same file, so only the reads after this count belong to
    // the copy.
    const std::size_t reads_before = reads.size();
    WriteInstruments(writing.tables, writing.write);
    const std::vector<std::size_t> chunks(reads.begin() + static_cast<std::ptrdiff_t>(reads_before),
                                          reads.end());
    EXPECT_EQ(chunks, c.chunks) << c.length;
    EXPECT_EQ(out.bytes(), bytes) << c.length;
  }
}

// A file that moves bytes from another by itself, as files on disk do, falling short where told.
class CopyingFile final : public platform::File {
 public:
  // The limits hold for each CopyFrom call by itself. Plain Write ignores them, so the header and
  // patterns written before the sample data go through whole.
  CopyingFile(std::uint64_t read_limit, std::uint64_t write_limit)
      : read_limit_(read_limit), write_limit_(write_limit) {}
  std::size_t Read(void* buffer, std::size_t count) override { return file_.Read(buffer, count); }
  std::size_t Write(const void* buffer, std::size_t count) override { return file_.Write(buffer, count); }
  bool Seek(std::uint64_t position) override { return file_.Seek(position); }
  std::uint64_t Position() const override { return file_.Position(); }
  std::int64_t Size() override { return file_.Size(); }
  unsigned Permissions() const override { return 0644; }
  bool Flush() override { return true; }
  bool Sync() override { return true; }
  bool Close() override { return true; }
  // Moves up to `read_limit_` bytes out of the source, then stores up to `write_limit_` of those.
  // The writer tells a failed read from a failed write by `source_ended` alone, so it is set only
  // when everything read was also stored.
  std::optional<Moved> CopyFrom(File& source, std::uint64_t count) override {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(count, read_limit_)));
    Moved moved;
    const std::size_t read = source.Read(bytes.data(), bytes.size());
    moved.written =
        file_.Write(bytes.data(), static_cast<std::size_t>(std::min<std::uint64_t>(read, write_limit_)));
    // Whichever failed first: a write that fell short stops the copy before more is read.
    moved.source_ended = read < count && moved.written == read;
    copies.push_back(count);
    return moved;
  }
  std::vector<std::uint64_t> copies;

 private:
  testing::MemoryFile file_;
  std::uint64_t read_limit_, write_limit_;
};

// The sample is below the 1 MiB piece size, so it is asked for in one call. With limits of 30,000
// and 20,000, the read falls short of 50,000 but only 20,000 of the 30,000 bytes are stored;
// `source_ended` stays false and the write code 18 wins over the read code 17.
TEST(WriteInstruments, FilesThatCopyThemselvesTakeWholeSamplesAndFailWithTheSameCodes) {
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  struct Case {
    const char* what;
    std::uint64_t read_limit, write_limit;
    int status;
  } cases[] = {
      {"all moved", kAll, kAll, 0},
      {"the module ends early", 20'000, kAll, 17},
      {"the disk is full", kAll, 20'000, 18},
      {"the write failed before the module ended", 30'000, 20'000, 18},
  };
  const std::vector<std::uint8_t> bytes = Build(OneSample(50'000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CopyingFile out(c.read_limit, c.write_limit);
    Writing writing(bytes, out);
    // A failed copy leaves WriteInstruments by an exception; its code is compared with 0 for a
    // copy that finishes.
    const int status = [&] {
      try {
        WriteInstruments(writing.tables, writing.write);
        return 0;
      } catch (const FatalError& error) {
        return error.code();
      }
    }();
    EXPECT_EQ(status, c.status);
    // The copy of trailing bytes after the last sample has a count of 0 and returns early, so it
    // adds no second entry.
    EXPECT_EQ(out.copies, std::vector<std::uint64_t>{50'000});  // one call for the whole sample
    if (c.status == 0) {
      std::vector<std::uint8_t> written(bytes.size());
      ASSERT_TRUE(out.Seek(0));
      ASSERT_EQ(out.Read(written.data(), written.size()), bytes.size());
      EXPECT_EQ(written, bytes);
    }
  }
}

TEST(WriteInstruments, DroppedSampleKeepsItsHeaderWithLengthZero) {
  testing::Module m = OneSample(100);
  testing::Sample unplayed = testing::MakeSample(testing::Wave::kSaw, 50, 10, false, 5, 20);
  unplayed.name = "never played";
  m.instruments[0].samples.push_back(unplayed);
  const std::vector<std::uint8_t> bytes = Build(m);
  testing::Optimised result = testing::Optimise(bytes);
  ASSERT_EQ(result.status, 0);
  // Only the 50 bytes of data disappear; the dropped sample's header still takes its place in the
  // file.
  ASSERT_EQ(result.output.size(), bytes.size() - 50);
  // The second sample header starts 40 bytes after the first.
  const std::size_t header = 336 + 9 + result.tables.patterns[0].header->PackedSize.get() + 263 + 40;
  // `header` adds up the module header (336), the pattern header (9) with its packed cells, the
  // instrument record (263) and the first sample header (40). The low byte of the length comes
  // first and would read 50 had the length been kept.
  EXPECT_EQ(result.output[header], 0);
  // The other 36 of the header's 40 bytes, the name among them, stay as they were.
  EXPECT_EQ(0, std::memcmp(&result.output[header + 4], &bytes[header + 4], 36));
  // All of its data is gone; the first sample's follows the headers unchanged.
  EXPECT_EQ(0, std::memcmp(&result.output[header + 40], &bytes[header + 40], 100));
}

// A module file of `head` and then `tail` bytes that are never stored: a sample of gigabytes
// without the memory.
class LongModule final : public platform::File {
 public:
  LongModule(std::vector<std::uint8_t> head, std::uint64_t tail)
      : head_(std::move(head)), size_(head_.size() + tail) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    // Seek accepts positions past the end; the min makes `left` 0 there instead of letting the
    // unsigned subtraction wrap.
    const std::uint64_t left = size_ - std::min(position_, size_);
    const std::size_t moved = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
    for (std::size_t i = 0; i < moved; ++i, ++position_) {
      static_cast<std::uint8_t*>(buffer)[i] = position_ < head_.size() ? head_[position_] : 0x55;
    }
    return moved;
  }
  std::size_t Write(const void*, std::size_t) override { return 0; }
  bool Seek(std::uint64_t position) override {
    position_ = position;
    return true;
  }
  std::uint64_t Position() const override { return position_; }
  std::int64_t Size() override { return static_cast<std::int64_t>(size_); }
  unsigned Permissions() const override { return 0644; }
  bool Flush() override { return true; }
  bool Sync() override { return true; }
  bool Close() override { return true; }

 private:
  // Must stay declared before `size_`, whose initialiser asks this member for its size after the
  // constructor's argument has been moved from.
  std::vector<std::uint8_t> head_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

// Takes what is written to it, and what is copied to it from a LongModule, by counting it.
class CountingFile final : public platform::File {
 public:
  std::size_t Read(void*, std::size_t) override { return 0; }
  std::size_t Write(const void*, std::size_t count) override {
    size_ += count;
    return count;
  }
  // Nothing is stored, so the only position that can be sought is the end, where the next byte
  // would be counted.
  bool Seek(std::uint64_t position) override { return position == size_; }
  std::uint64_t Position() const override { return size_; }
  std::int64_t Size() override { return static_cast<std::int64_t>(size_); }
  unsigned Permissions() const override { return 0644; }
  bool Flush() override { return true; }
  bool Sync() override { return true; }
  bool Close() override { return true; }
  // Advances the source by seeking instead of reading. That step is needed: CopyFromModule seeks
  // once before its loop and relies on each call to leave the source where the next piece starts.
  std::optional<Moved> CopyFrom(File& source, std::uint64_t count) override {
    const std::uint64_t available = static_cast<std::uint64_t>(source.Size()) - source.Position();
    const std::uint64_t moved = std::min(count, available);
    // Kept from the first call that moves bytes, before `copied_` grows; later pieces leave it
    // alone.
    if (copied_ == 0) first_copied_ = source.Position();
    source.Seek(source.Position() + moved);
    size_ += moved;
    copied_ += moved;
    return Moved{moved, moved < count};
  }
  std::uint64_t copied() const { return copied_; }
  std::uint64_t first_copied() const { return first_copied_; }

 private:
  std::uint64_t size_ = 0, copied_ = 0, first_copied_ = 0;
};

// The length is 2048 pieces of 1 MiB and 16 bytes more, so the copy takes 2049 calls and its
// running count passes the signed 32-bit range.
TEST(WriteInstruments, CopiesASampleOf2GiBOrMoreWhole) {
  constexpr std::uint32_t kLength = 0x80000010;  // negative as a signed 32-bit number
  testing::Module m = OneSample(0);
  // The header announces the length while the sample has no data in the built bytes; LongModule
  // supplies the data as its tail.
  m.instruments[0].samples[0].length = kLength;
  const std::vector<std::uint8_t> head = Build(m);
  LongModule in(head, kLength);
  CountingFile out;
  Figures figures;
  NoProgress quiet;
  platform::Heap heap{1 << 20};
  ModuleTables tables;
  std::uint8_t buffer[kCopyBufferSize];
  LoadContext load{in, heap, figures, quiet, {}};
  WriteContext write{in, out, buffer};
  const Switches switches;
  StageContext stages{load, write, switches};
  // Runs with the default switches, so the sample is kept because the pattern plays it, not
  // because removal is off.
  for (const Stage stage : kStages) stage(tables, stages);
  EXPECT_EQ(out.copied(), kLength);
  // The first copied byte is the first of the sample data: the records before it were written from
  // memory.
  EXPECT_EQ(out.first_copied(), head.size());
  EXPECT_EQ(out.Size(), static_cast<std::int64_t>(head.size()) + kLength);
  // The figures are 64-bit: sizes above 2 GiB stay positive.
  EXPECT_EQ(figures.at(Row::kBefore, Column::kSampleData), kLength);
  EXPECT_EQ(figures.at(Row::kAfter, Column::kSampleData), kLength);
  EXPECT_EQ(figures.at(Row::kBefore, Column::kFileSize), static_cast<std::int64_t>(head.size()) + kLength);
}

// Order 5 names a pattern the module doesn't have, so its one pattern is never played and is
// dropped. No note is left to play the sample, and its 10 bytes of data go too.
TEST(WritePatterns, NoSurvivorWritesNoPatterns) {
  testing::Module m = OneSample(10);
  m.orders = {5};
  testing::Optimised result = testing::Optimise(Build(m));
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.tables.OutHeader->PatternCount.get(), 0);
  // Header, then the instrument straight away.
  EXPECT_EQ(result.output.size(), 336u + 263 + 40);
  // And such a module is refused the next time.
  EXPECT_EQ(testing::Optimise(result.output).status, 6);
}

}  // namespace
}  // namespace slimtune::xm

namespace slimtune::xm {
namespace {

// A dropped sample keeps its header; an ADPCM mark left on it would have players look for a
// delta table in data that is no longer there.
TEST(WriteInstruments, ADroppedAdpcmSampleLosesItsMark) {
  testing::Module m = OneSample(32);
  testing::Sample adpcm;
  // Set apart from the data because the two differ here: 100 samples at half a byte each, after a
  // 16-byte table, take 66 bytes.
  adpcm.length = 100;  // 16 + 50 bytes stored
  adpcm.reserved = kModPlugAdpcm;
  adpcm.data.assign(66, 7);
  m.instruments[0].samples.push_back(adpcm);  // sample 2: no key of the keymap reaches it
  const std::vector<std::uint8_t> bytes = Build(m);
  // The run without removal shows that the mark is cleared for dropped samples only: there the
  // second sample keeps both its length of 100 and its mark.
  for (const bool remove : {true, false}) {
    const testing::Optimised result = testing::Optimise(bytes, {.remove_samples = remove});
    ASSERT_EQ(result.status, 0);
    // Filled in file order, so the first entry belongs to the sample that is played, which has 32
    // bytes and no mark in both runs.
    std::vector<std::uint32_t> lengths, marks;
    for (const testing::XmField& field : testing::WalkXm(result.output).fields) {
      if (field.name == "SampleLength") lengths.push_back(testing::GetField(result.output, field.offset, 4));
      if (field.name == "SampleReserved") marks.push_back(testing::GetField(result.output, field.offset, 1));
    }
    const std::uint32_t kept_mark = remove ? 0 : kModPlugAdpcm;
    EXPECT_EQ(lengths, (std::vector<std::uint32_t>{32, remove ? 0u : 100u})) << remove;
    EXPECT_EQ(marks, (std::vector<std::uint32_t>{0, kept_mark})) << remove;
  }
}

}  // namespace
}  // namespace slimtune::xm
