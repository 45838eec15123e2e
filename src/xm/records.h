// The XM records as they lie on disk: packed little-endian fields, so that reading a
// record is one call and writing it back is byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace slimtune::xm {

struct Le16 {
  std::uint8_t bytes[2];
  std::uint16_t get() const { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }
  void set(std::uint16_t v) {
    bytes[0] = static_cast<std::uint8_t>(v);
    bytes[1] = static_cast<std::uint8_t>(v >> 8);
  }
};

struct Le32 {
  std::uint8_t bytes[4];
  std::uint32_t get() const {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  }
  void set(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
};

inline constexpr char kIdText[] = "Extended Module: ";
inline constexpr std::size_t kIdTextLength = 17;

struct XmHeader {
  char IdText[17];
  char ModuleName[20];
  std::uint8_t EofMark;
  char TrackerName[20];
  Le16 Version;
  Le32 HeaderSize;  // counted from offset 60; below 20 is refused
  Le16 SongLength;
  Le16 RestartPosition;
  Le16 ChannelCount;
  Le16 PatternCount;
  Le16 InstrumentCount;
  Le16 Flags;
  Le16 DefaultTempo;
  Le16 DefaultBpm;
  std::uint8_t OrderTable[256];
};
static_assert(sizeof(XmHeader) == 336);
inline constexpr std::size_t kHeaderSizeOffset = 60;
// Bytes of the header before its order table.
inline constexpr std::size_t kHeaderFixedFields = offsetof(XmHeader, OrderTable);
static_assert(kHeaderFixedFields == 80);

struct PatternHeader {
  Le32 PatternHeaderLength;  // below 9 is refused
  std::uint8_t PackingType;
  Le16 RowCount;
  Le16 PackedSize;
};
static_assert(sizeof(PatternHeader) == 9);

struct InstrumentHeader {
  Le32 InstrumentSize;  // 0 with samples means FT2's 263; any other size below 29 is refused
  char InstrumentName[22];
  std::uint8_t InstrumentType;
  Le16 SampleCount;
  Le32 SampleHeaderSize;  // below 40 (0, or cut off by a short InstrumentSize) means 40; above, refused
};
static_assert(sizeof(InstrumentHeader) == 33);
// The fields every instrument record holds: through SampleCount.
inline constexpr std::size_t kInstrumentFixedFields = offsetof(InstrumentHeader, SampleHeaderSize);
static_assert(kInstrumentFixedFields == 29);

struct InstrumentPatch {
  std::uint8_t Keymap[96];
  std::uint8_t Rest[134];  // envelopes, vibrato, fadeout, reserved
};
static_assert(sizeof(InstrumentPatch) == 230);
inline constexpr std::size_t kFullInstrumentSize = sizeof(InstrumentHeader) + sizeof(InstrumentPatch);

struct SampleHeader {
  Le32 SampleLength;
  Le32 LoopStart;
  Le32 LoopLength;
  std::uint8_t Volume;
  std::int8_t Finetune;
  std::uint8_t SampleType;
  std::uint8_t Panning;
  std::int8_t RelativeNote;
  std::uint8_t Reserved;  // kModPlugAdpcm, 8-bit: ModPlug's 4-bit ADPCM, 16 + length / 2 bytes stored
  char SampleName[22];
};
static_assert(sizeof(SampleHeader) == 40);

// SampleType bits.
inline constexpr std::uint8_t kLoopTypeMask = 0x03;
inline constexpr std::uint8_t kSixteenBit = 0x10;
inline constexpr std::uint8_t kStereo = 0x20;
// ModPlug marks 4-bit ADPCM sample data with this byte in the reserved field.
inline constexpr std::uint8_t kModPlugAdpcm = 0xAD;

// Versions that store the patterns after the instruments, with other pattern headers.
inline constexpr std::uint16_t kVersion102 = 0x0102;
inline constexpr std::uint16_t kVersion103 = 0x0103;

}  // namespace slimtune::xm
