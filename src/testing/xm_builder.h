// Writes XM modules from a short description, for the tests, the demo and the benchmark.
//
// Every record is written at the size its own size field declares: a declared size too small to
// hold the record's fixed fields stands for the fixed size, a short one stores only that many
// bytes of the record, and a long one stores the record's extra bytes and then zeros. Counts
// and lengths can be made to lie so that malformed files are as easy to write as well-formed
// ones. (Players read some of these layouts otherwise, and the optimiser refuses those where it
// is to change them: sizes too small, but for an instrument size of 0 with samples and sample
// header sizes below 40, and sample headers above 40 bytes.)
//
// Nothing here depends on a module player; the sizes come from these rules:
//   header             60 + HeaderSize bytes (HeaderSize below 20 means 276)
//   order table        HeaderSize - 20 entries stored, at most 256
//   pattern header     PatternHeaderLength bytes (below 9 means 9)
//   instrument record  InstrumentSize bytes (below 29 means 33 without samples, 263 with)
//   sample header      SampleHeaderSize bytes (below 40 means 40)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace slimtune::testing {

// Fixed sizes of the FastTracker 2 records.
inline constexpr std::uint32_t kHeaderBytes = 336;    // 60 + HeaderSize 276
inline constexpr std::uint32_t kFt2HeaderSize = 276;  // the HeaderSize field
inline constexpr std::uint32_t kPatternHeaderBytes = 9;
inline constexpr std::uint32_t kInstrumentFixedBytes = 29;  // through SampleCount
inline constexpr std::uint32_t kEmptyInstrumentBytes = 33;  // with SampleHeaderSize
inline constexpr std::uint32_t kInstrumentBytes = 263;      // with keymap and the rest
inline constexpr std::uint32_t kSampleHeaderBytes = 40;

// Sample type bits.
inline constexpr std::uint8_t kLoopForward = 0x01;
inline constexpr std::uint8_t kLoopPingPong = 0x02;
inline constexpr std::uint8_t kSixteenBit = 0x10;
inline constexpr std::uint8_t kStereo = 0x20;

inline constexpr std::uint8_t kKeyOff = 97;

// One pattern cell; a field of 0 is absent.
struct Cell {
  std::uint8_t note = 0, instrument = 0, volume = 0, effect = 0, parameter = 0;
};

struct Pattern {
  std::uint16_t rows = 64;
  std::vector<std::uint8_t> packed{};  // the packed data block, written as is
  std::uint32_t header_length = 9;     // PatternHeaderLength field
  std::uint8_t packing_type = 0;
  // Bytes after the 9 known ones; header_length must make room for them.
  std::vector<std::uint8_t> header_extra{};

  // `cells` are row-major, rows x channels at most; missing cells at the end are empty. They are
  // packed as FastTracker 2 does: a cell with all five fields is stored as its five bytes, any
  // other as a flag byte (0x80 | one bit per present field) and the present fields. A pattern
  // with no field set at all gets an empty block, as FastTracker 2 saves it.
  static Pattern FromCells(std::uint16_t rows, int channels, const std::vector<Cell>& cells);
};

// Packs one cell as FromCells does.
void PackCell(const Cell& cell, std::vector<std::uint8_t>& out);

struct Sample {
  std::vector<std::uint8_t> data{};       // the bytes stored in the file
  std::optional<std::uint32_t> length{};  // SampleLength field; default data.size()
  std::uint32_t loop_start = 0, loop_length = 0;
  std::uint8_t volume = 64;
  std::int8_t finetune = 0;
  std::uint8_t type = 0;
  std::uint8_t panning = 128;
  std::int8_t relative_note = 0;
  std::uint8_t reserved = 0;
  std::string name{};
  // Bytes after the 40 known ones; the instrument's sample_header_size must make room for them.
  std::vector<std::uint8_t> header_extra{};
};

// The 134 bytes after the keymap, counted from the start of that block.
namespace patch {
inline constexpr std::size_t kVolumePoints = 0;  // 12 points of (x, y), 16-bit each
inline constexpr std::size_t kPanningPoints = 48;
inline constexpr std::size_t kVolumePointCount = 96;
inline constexpr std::size_t kPanningPointCount = 97;
inline constexpr std::size_t kVolumeSustain = 98;
inline constexpr std::size_t kVolumeLoopStart = 99;
inline constexpr std::size_t kVolumeLoopEnd = 100;
inline constexpr std::size_t kPanningSustain = 101;
inline constexpr std::size_t kPanningLoopStart = 102;
inline constexpr std::size_t kPanningLoopEnd = 103;
inline constexpr std::size_t kVolumeType = 104;  // bit 0 on, bit 1 sustain, bit 2 loop
inline constexpr std::size_t kPanningType = 105;
inline constexpr std::size_t kVibratoType = 106;
inline constexpr std::size_t kVibratoSweep = 107;
inline constexpr std::size_t kVibratoDepth = 108;
inline constexpr std::size_t kVibratoRate = 109;
inline constexpr std::size_t kFadeout = 110;  // 16-bit
inline constexpr std::size_t kSize = 134;
}  // namespace patch

// FastTracker 2's settings for a new instrument: envelopes off, no vibrato, no fadeout.
std::array<std::uint8_t, patch::kSize> DefaultPatchRest();

struct Instrument {
  std::string name{};
  std::uint8_t type = 0;
  std::array<std::uint8_t, 96> keymap{};  // 0-based sample numbers
  std::vector<Sample> samples{};
  // InstrumentSize field; default 263 with samples, 33 without.
  std::optional<std::uint32_t> size{};
  // SampleHeaderSize field; default 40.
  std::optional<std::uint32_t> sample_header_size{};
  std::array<std::uint8_t, patch::kSize> rest = DefaultPatchRest();
  // Bytes after the fixed part: after the 263 bytes when the record declares samples, after the
  // 33 bytes when it declares none (an empty instrument stores no keymap). `size` must make room.
  std::vector<std::uint8_t> extra{};
  // SampleCount field; default samples.size(). The headers and data of all `samples` are
  // written whatever it says.
  std::optional<std::uint16_t> sample_count{};

  // Sets an enabled volume envelope; points are (tick, volume 0..64), at most 12.
  void SetVolumeEnvelope(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& points,
                         std::optional<std::uint8_t> sustain_point = std::nullopt);
  void SetFadeout(std::uint16_t fadeout);
  // Sends notes first..last (1..96) to the 0-based sample `sample`.
  void MapNotes(int first, int last, std::uint8_t sample);
};

struct Module {
  std::string id = "Extended Module: ";  // written as 17 bytes
  std::string name = "test module";      // 20 bytes, zero-padded
  std::uint8_t eof_mark = 0x1A;
  std::string tracker = "FastTracker v2.00";  // 20 bytes, zero-padded
  std::uint16_t version = 0x0104;
  std::uint32_t header_size = kFt2HeaderSize;  // HeaderSize field
  std::optional<std::uint16_t> song_length{};  // default orders.size()
  std::uint16_t restart = 0, channels = 4, flags = 1, tempo = 6, bpm = 125;
  // At most 256; the entries that a short header has no room for are not stored.
  std::vector<std::uint8_t> orders{};
  std::vector<Pattern> patterns{};
  std::vector<Instrument> instruments{};
  // PatternCount and InstrumentCount fields; default the sizes of the vectors, all of which
  // are written whatever these say.
  std::optional<std::uint16_t> pattern_count{}, instrument_count{};
  // Bytes after the 336 known ones; header_size must make room for them.
  std::vector<std::uint8_t> header_extra{};
  std::vector<std::uint8_t> trailing{};  // bytes after the last sample's data
};

// Sizes of the records as stored, by the rules at the top of this file.
std::uint32_t StoredHeaderBytes(std::uint32_t header_size);
std::uint32_t StoredPatternHeaderBytes(std::uint32_t header_length);
std::uint32_t StoredInstrumentBytes(std::uint32_t instrument_size, bool has_samples);
std::uint32_t StoredSampleHeaderBytes(std::uint32_t sample_header_size);

// Throws std::invalid_argument for a description that cannot be written: a text longer than its
// field, more than 256 orders, a packed block over 65535 bytes, extra bytes that the declared
// record size leaves no room for.
std::vector<std::uint8_t> Build(const Module& module);

// Throw std::runtime_error on failure.
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadFile(const std::string& path);
// The file's bytes as a string; "" when it cannot be opened (a file that a run never made, or a
// process in /proc that has gone).
std::string ReadText(const std::string& path);

// Synthetic sample data. Waves are signed PCM; XM stores samples delta-encoded, 16-bit ones
// little-endian.
enum class Wave { kSquare, kSine, kSaw, kTriangle };
std::vector<std::int16_t> MakeWave(Wave wave, std::size_t frames, double period_frames,
                                   std::int16_t amplitude);
std::vector<std::uint8_t> DeltaEncode8(const std::vector<std::int8_t>& pcm);
std::vector<std::uint8_t> DeltaEncode16(const std::vector<std::int16_t>& pcm);

// A sample of `frames` frames of `wave` with a forward loop over frames
// [loop_start, loop_start + loop_length); frames after the loop end are stored too. Lengths and
// loop points in the header are in bytes, as XM counts them. A loop_length of 0 gives an
// unlooped sample. amplitude is on the 16-bit scale; 8-bit samples keep its top byte.
Sample MakeSample(Wave wave, std::uint32_t frames, double period_frames, bool sixteen_bit,
                  std::uint32_t loop_start, std::uint32_t loop_length, std::int16_t amplitude = 12000);

// Note number (1 = C-0, 49 = C-4, 96 = B-7) of a name such as "C-4", "F#3" or "Bb2"; "---" or
// "" is 0 and "===" / "OFF" the key-off note 97.
std::uint8_t NoteNumber(const std::string& name);

}  // namespace slimtune::testing
