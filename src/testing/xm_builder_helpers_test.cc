// The builder's helpers: sample data, note names, and files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/xm_builder.h"
#include "testing/xm_builder_test_support.h"

namespace slimtune::testing {
namespace {

// ---------------------------------------------------------------------------------------------
// Sample data helpers.

TEST(XmBuilderSamples, DeltaEncodingStoresDifferences) {
  // Each byte is the step from the value before it, modulo 256: 5 - 10 = -5 is 0xFB, and 127 -
  // (-128) = 255 is 0xFF.
  EXPECT_EQ(DeltaEncode8({0, 10, 5, -3, -128, 127}), (Bytes{0, 10, 0xFB, 0xF8, 0x83, 0xFF}));
  // The differences wrap at 16 bits and go low byte first: -1 - 0x0100 = 0xFEFF is stored as FF
  // FE.
  EXPECT_EQ(DeltaEncode16({0x0100, -1, 0x7FFF}), (Bytes{0x00, 0x01, 0xFF, 0xFE, 0x00, 0x80}));
  EXPECT_TRUE(DeltaEncode8({}).empty());
}

TEST(XmBuilderSamples, MakeSampleCountsLoopsInBytes) {
  const Sample s8 = MakeSample(Wave::kSquare, 100, 20, false, 10, 60);
  EXPECT_EQ(s8.data.size(), 100u);
  EXPECT_EQ(s8.type, kLoopForward);
  EXPECT_EQ(s8.loop_start, 10u);
  EXPECT_EQ(s8.loop_length, 60u);
  EXPECT_FALSE(s8.length.has_value());

  // The loop is given in sample frames but stored in bytes, so at 16 bits 10 and 60 become 20 and
  // 120.
  const Sample s16 = MakeSample(Wave::kSine, 100, 20, true, 10, 60);
  EXPECT_EQ(s16.data.size(), 200u);
  EXPECT_EQ(s16.type, kLoopForward | kSixteenBit);
  EXPECT_EQ(s16.loop_start, 20u);
  EXPECT_EQ(s16.loop_length, 120u);

  const Sample unlooped = MakeSample(Wave::kSaw, 50, 10, false, 0, 0);
  EXPECT_EQ(unlooped.type, 0);
  EXPECT_EQ(unlooped.loop_length, 0u);

  // 50 + 51 = 101 ends one frame past the 100 frames of data.
  EXPECT_THROW(MakeSample(Wave::kSine, 100, 20, false, 50, 51), std::invalid_argument);
}

TEST(XmBuilderSamples, SquareWaveDecodesToItsLevels) {
  const Sample s = MakeSample(Wave::kSquare, 8, 4, false, 0, 0, 0x4000);
  std::int8_t level = 0;
  std::vector<int> decoded;
  for (std::uint8_t d : s.data) {
    // The sum must wrap to 8 bits: the rise from -64 to 64 is stored as 0x80, which reads as -128,
    // and -64 - 128 = -192 wraps to 64.
    level = static_cast<std::int8_t>(level + static_cast<std::int8_t>(d));
    decoded.push_back(level);
  }
  EXPECT_EQ(decoded, (std::vector<int>{64, 64, -64, -64, 64, 64, -64, -64}));
}

TEST(XmBuilderNotes, NamesGiveNoteNumbers) {
  // A note is octave * 12 + semitone + 1, so A-4 is 48 + 9 + 1 = 58 and 0 stays free for the empty
  // note.
  EXPECT_EQ(NoteNumber("C-0"), 1);
  EXPECT_EQ(NoteNumber("C-4"), 49);
  EXPECT_EQ(NoteNumber("C#4"), 50);
  EXPECT_EQ(NoteNumber("Db4"), 50);
  EXPECT_EQ(NoteNumber("A-4"), 58);
  EXPECT_EQ(NoteNumber("B-7"), 96);
  EXPECT_EQ(NoteNumber("---"), 0);
  EXPECT_EQ(NoteNumber("==="), kKeyOff);
  // Cb0 is well formed but would fall below note 1.
  for (const char* bad : {"H-4", "C-8", "Cb0", "C4", "c-4", "C?4"}) {
    EXPECT_THROW(NoteNumber(bad), std::invalid_argument) << bad;
  }
}

// ---------------------------------------------------------------------------------------------
// Files.

std::string TempPath(const char* name) {
  return ::testing::TempDir() + "slimtune_builder_" + std::to_string(getpid()) + "_" + name;
}

TEST(XmBuilderFiles, WriteThenReadGivesTheSameBytes) {
  const std::string path = TempPath("roundtrip.xm");
  Bytes big(20000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  WriteFile(path, big);
  EXPECT_EQ(ReadFile(path), big);
  // The second write must truncate the file, or the old 20000 bytes would still be read.
  WriteFile(path, {});
  EXPECT_TRUE(ReadFile(path).empty());
  std::remove(path.c_str());
}

TEST(XmBuilderFiles, FailuresThrow) {
  EXPECT_THROW(ReadFile(TempPath("does-not-exist")), std::runtime_error);
  EXPECT_THROW(WriteFile(TempPath("no-such-dir/x.xm"), {1}), std::runtime_error);
}

}  // namespace
}  // namespace slimtune::testing
