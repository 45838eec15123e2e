// Reading and writing through the file layer's buffers: pieces of every size, seeks, copies
// between files, and what a full disk leaves.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "testing/file_size_limit.h"
#include "testing/files_test_support.h"

namespace slimtune::platform {
namespace {

TEST_F(FilesTest, WriteThenReadBackInPieces) {
  const Bytes data = Pattern(700'000, 1);
  const std::string path = dir / "out.xm";
  {
    auto file = files.CreateTemp(path, 0644);
    ASSERT_NE(file, nullptr);
    // A header in small pieces, sample data in 8 KiB chunks, then one block larger than any buffer.
    std::size_t at = 0;
    for (std::size_t piece : {60u, 4u, 2u, 2u, 256u}) at += file->Write(data.data() + at, piece);
    ASSERT_EQ(at, 324u);
    EXPECT_EQ(file->Size(), 324);  // still in the buffer, but counted
    for (; at + 8192 <= 400'000; at += 8192) ASSERT_EQ(file->Write(data.data() + at, 8192), 8192u);
    ASSERT_EQ(file->Write(data.data() + at, data.size() - at), data.size() - at);
    EXPECT_EQ(file->Position(), data.size());
    EXPECT_EQ(file->Size(), static_cast<std::int64_t>(data.size()));
    EXPECT_TRUE(file->Close());
  }
  ASSERT_EQ(Get(path), std::string(data.begin(), data.end()));

  auto file = files.OpenRead(path);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size(), static_cast<std::int64_t>(data.size()));
  Bytes back(data.size());
  std::size_t at = 0;
  // Reads that straddle the buffer's edges, and one larger than the buffer.
  for (std::size_t piece : {17u, 60u, 131'000u, 8192u, 8192u, 300'000u}) {
    ASSERT_EQ(file->Read(back.data() + at, piece), piece);
    at += piece;
  }
  EXPECT_EQ(file->Read(back.data() + at, back.size()), data.size() - at);  // short at the end
  EXPECT_EQ(back, data);
  EXPECT_EQ(file->Read(back.data(), 1), 0u);

  ASSERT_TRUE(file->Seek(131'070));
  std::uint8_t four[4];
  ASSERT_EQ(file->Read(four, 4), 4u);
  EXPECT_EQ(Bytes(four, four + 4), Bytes(data.begin() + 131'070, data.begin() + 131'074));
  ASSERT_TRUE(file->Seek(10));
  ASSERT_EQ(file->Read(four, 4), 4u);
  EXPECT_EQ(Bytes(four, four + 4), Bytes(data.begin() + 10, data.begin() + 14));
  EXPECT_EQ(file->Position(), 14u);

  ASSERT_TRUE(file->Seek(data.size() + 5000));  // past the end is a position like any other
  EXPECT_EQ(file->Position(), data.size() + 5000);
  EXPECT_EQ(file->Read(four, 4), 0u);
  EXPECT_EQ(file->Size(), static_cast<std::int64_t>(data.size()));
}

TEST_F(FilesTest, MixedReadsWritesSeeksAndCopiesMatchAModel) {
  const Bytes source_data = Pattern(2'000'000, 99);
  Put(dir / "source", std::string(source_data.begin(), source_data.end()));
  auto source = files.OpenRead(dir / "source");
  ASSERT_NE(source, nullptr);
  auto file = files.CreateTemp(dir / "t", 0600);
  ASSERT_NE(file, nullptr);
  Bytes model;
  std::uint64_t position = 0;
  std::mt19937 random(7);
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    const unsigned op = random() % 10;
    // Mostly small sizes, sometimes more than the read buffer, now and then more than the write one.
    const unsigned kind = random() % 32;
    const std::size_t size = kind == 0  ? random() % 1'500'000
                             : kind < 4 ? random() % 300'000
                                        : random() % 9000;
    if (op < 4) {
      const Bytes data = Pattern(size, static_cast<unsigned>(step));
      ASSERT_EQ(file->Write(data.data(), size), size);
      if (model.size() < position + size) model.resize(position + size);
      std::copy(data.begin(), data.end(), model.begin() + static_cast<std::ptrdiff_t>(position));
      position += size;
    } else if (op < 7) {
      Bytes back(size);
      const std::size_t expected =
          position >= model.size() ? 0 : std::min<std::size_t>(size, model.size() - position);
      ASSERT_EQ(file->Read(back.data(), size), expected);
      ASSERT_TRUE(std::equal(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(expected),
                             model.begin() + static_cast<std::ptrdiff_t>(position)));
      position += expected;
    } else if (op < 9) {
      position = random() % (model.size() + 20'000);  // sometimes past the end
      ASSERT_TRUE(file->Seek(position));
    } else if (random() % 2 == 0) {
      ASSERT_EQ(file->Size(), static_cast<std::int64_t>(model.size()));
    } else {
      // Bytes of another file, from anywhere in it (sometimes past its end).
      const std::uint64_t from = random() % (source_data.size() + 20'000);
      ASSERT_TRUE(source->Seek(from));
      const std::size_t expected = from >= source_data.size() ? 0 : std::min(size, source_data.size() - from);
      const auto moved = file->CopyFrom(*source, size);
      ASSERT_TRUE(moved.has_value());
      ASSERT_EQ(moved->written, expected);
      ASSERT_EQ(moved->source_ended, expected < size);
      ASSERT_EQ(source->Position(), from + expected);
      if (model.size() < position + expected) model.resize(position + expected);
      std::copy_n(source_data.begin() +
                      static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(from, source_data.size())),
                  expected, model.begin() + static_cast<std::ptrdiff_t>(position));
      position += expected;
    }
    ASSERT_EQ(file->Position(), position);
  }
  ASSERT_TRUE(file->Close());
  const std::string on_disk = Get(dir / "t");
  EXPECT_EQ(on_disk, std::string(model.begin(), model.end()));  // holes read as zero in both
}

TEST_F(FilesTest, CloseFlushesOnceAndClosedFilesMoveNothing) {
  const std::string path = dir / "f";
  auto file = files.CreateTemp(path, 0644);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->Write("abc", 3), 3u);
  EXPECT_EQ(Get(path), "");  // buffered
  EXPECT_TRUE(file->Flush());
  EXPECT_EQ(Get(path), "abc");
  ASSERT_EQ(file->Write("de", 2), 2u);
  EXPECT_TRUE(file->Sync());
  EXPECT_EQ(Get(path), "abcde");
  ASSERT_EQ(file->Write("f", 1), 1u);
  EXPECT_TRUE(file->Close());
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(Get(path), "abcdef");
  char c;
  EXPECT_EQ(file->Write("x", 1), 0u);
  EXPECT_EQ(file->Read(&c, 1), 0u);
  EXPECT_FALSE(file->Seek(0));
  EXPECT_EQ(file->Size(), -1);

  // The destructor flushes too.
  {
    auto other = files.CreateTemp(dir / "g", 0644);
    ASSERT_EQ(other->Write("xyz", 3), 3u);
  }
  EXPECT_EQ(Get(dir / "g"), "xyz");
}

using testing::FileSizeLimit;

TEST_F(FilesTest, FailedWritesReportWhatWasMovedAndCloseFails) {
  // Both larger than a write buffer.
  constexpr std::size_t kLimit = 2'000'000;
  const Bytes data = Pattern(4'000'000, 3);
  {
    auto file = files.CreateTemp(dir / "big", 0644);
    ASSERT_NE(file, nullptr);
    FileSizeLimit limit(kLimit);
    // One write larger than the buffer goes to the file directly and says how far it got.
    EXPECT_EQ(file->Write(data.data(), data.size()), kLimit);
    EXPECT_EQ(file->Position(), kLimit);
    EXPECT_FALSE(file->Close());
  }
  EXPECT_EQ(Get(dir / "big"), std::string(data.begin(), data.begin() + kLimit));

  auto file = files.CreateTemp(dir / "chunks", 0644);
  ASSERT_NE(file, nullptr);
  FileSizeLimit limit(kLimit);
  std::size_t moved = 0;
  bool short_write = false;
  for (std::size_t at = 0; at < data.size() && !short_write; at += 8192) {
    const std::size_t n = file->Write(data.data() + at, 8192);
    moved += n;
    short_write = n < 8192;
  }
  EXPECT_TRUE(short_write);
  EXPECT_LE(moved, 2 * kLimit);
  EXPECT_FALSE(file->Flush());
  EXPECT_FALSE(file->Close());
  EXPECT_FALSE(file->Close());
  EXPECT_EQ(Get(dir / "chunks"), std::string(data.begin(), data.begin() + kLimit));
}

TEST_F(FilesTest, CopyFromTakesWhatWasAskedAndSaysWhichSideFellShort) {
  const Bytes data = Pattern(3'000'000, 5);
  const std::string module = dir / "module.xm";
  Put(module, std::string(data.begin(), data.end()));
  auto in = files.OpenRead(module);
  ASSERT_NE(in, nullptr);

  // After bytes of its own still in the buffer; partly from what the source read ahead.
  auto out = files.CreateTemp(dir / "out", 0644);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->Write(data.data(), 100), 100u);
  std::uint8_t header[60];
  ASSERT_TRUE(in->Seek(100));
  ASSERT_EQ(in->Read(header, sizeof header), sizeof header);
  ASSERT_EQ(out->Write(header, sizeof header), sizeof header);
  auto moved = out->CopyFrom(*in, 2'500'000);  // more than the write buffer holds
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->written, 2'500'000u);
  EXPECT_FALSE(moved->source_ended);
  EXPECT_EQ(in->Position(), 2'500'160u);
  EXPECT_EQ(out->Position(), 2'500'160u);
  EXPECT_TRUE(out->CopyFrom(*in, 0).has_value());

  // Nothing beyond the bytes asked for is read: a change behind the file's back shows.
  const int writer = open(module.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(pwrite(writer, "zz", 2, 2'500'160), 2);
  close(writer);
  std::uint8_t two[2];
  ASSERT_EQ(in->Read(two, 2), 2u);
  EXPECT_EQ(std::string(two, two + 2), "zz");

  // The source ends before the count: all it had was written, and the source is to blame.
  ASSERT_TRUE(in->Seek(2'999'000));
  moved = out->CopyFrom(*in, 5000);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->written, 1000u);
  EXPECT_TRUE(moved->source_ended);
  ASSERT_TRUE(out->Close());
  Bytes expected(data.begin(), data.begin() + 2'500'160);
  expected.insert(expected.end(), data.end() - 1000, data.end());
  EXPECT_EQ(Get(dir / "out"), std::string(expected.begin(), expected.end()));

  // The destination can't take it all: `written` falls short, the source is not to blame,
  // and the file says so when closed.
  {
    auto limited = files.CreateTemp(dir / "limited", 0644);
    ASSERT_NE(limited, nullptr);
    FileSizeLimit limit(1'500'000);
    ASSERT_TRUE(in->Seek(0));
    moved = limited->CopyFrom(*in, 2'500'000);
    ASSERT_TRUE(moved.has_value());
    EXPECT_LE(moved->written, 1'500'000u);
    EXPECT_FALSE(moved->source_ended);
    EXPECT_EQ(limited->Position(), moved->written);
    EXPECT_FALSE(limited->Close());
  }
  EXPECT_EQ(Get(dir / "limited"), std::string(data.begin(), data.begin() + 1'500'000));
  // The same when what was buffered before, elsewhere in the file, can't be written.
  {
    auto limited = files.CreateTemp(dir / "buffered", 0644);
    ASSERT_NE(limited, nullptr);
    FileSizeLimit limit(1'500'000);
    ASSERT_TRUE(limited->Seek(2'000'000));
    ASSERT_EQ(limited->Write(data.data(), 100), 100u);  // only buffered so far
    ASSERT_TRUE(limited->Seek(0));
    ASSERT_TRUE(in->Seek(0));
    moved = limited->CopyFrom(*in, 1000);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->written, 0u);
    EXPECT_FALSE(moved->source_ended);
  }

  // A file copying from itself declines; a closed file takes nothing.
  EXPECT_FALSE(in->CopyFrom(*in, 10).has_value());
  auto closed = files.CreateTemp(dir / "closed", 0644);
  ASSERT_TRUE(closed->Close());
  moved = closed->CopyFrom(*in, 10);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->written, 0u);
}

}  // namespace
}  // namespace slimtune::platform
