/*
 * Walks the bytes of an XM module from front to back and turns the sizes it declares into a list
 * of records and a list of fields. A running position moves from the header through the patterns
 * to each instrument, its sample headers and then its sample data. One flag, cleared by the first
 * record that runs past the end, stops the loops over patterns, instruments and sample headers, so
 * a huge count in a short file ends early.
 */
#include "testing/xm_layout.h"

#include <algorithm>

namespace slimtune::testing {

// The shift works on 32 bits, so width must be at most 4. With only the bytes 34 12 left, a read
// of width 4 gives 0x1234.
std::uint32_t GetField(const std::vector<std::uint8_t>& module, std::uint64_t offset, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    if (offset + i < module.size()) value |= static_cast<std::uint32_t>(module[offset + i]) << (8 * i);
  }
  return value;
}

// High bytes that don't fit the width are dropped: 0x12345 at width 2 stores 45 23. The module
// never grows.
void SetField(std::vector<std::uint8_t>& module, std::uint64_t offset, int width, std::uint64_t value) {
  for (int i = 0; i < width; ++i) {
    if (offset + i < module.size()) module[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

XmLayout WalkXm(const std::vector<std::uint8_t>& m) {
  using Kind = XmRecord::Kind;
  XmLayout layout;
  const std::uint64_t size = m.size();
  bool inside = true;
  // A record of length 0 at the end is skipped without clearing inside. One that starts before the
  // end is listed but cut: position 90, length 20 in a file of 100 bytes gives size 10.
  auto record = [&](Kind kind, std::uint64_t position, std::uint64_t length) {
    if (position >= size) {
      if (length > 0) inside = false;
      return;
    }
    if (position + length > size) inside = false;
    layout.records.push_back({kind, position, std::min(length, size - position)});
  };
  auto field = [&](const char* name, std::uint64_t offset, int width) {
    if (offset + width <= size) layout.fields.push_back({name, offset, width});
  };
  auto get = [&](std::uint64_t offset, int width) { return GetField(m, offset, width); };

  field("Version", 58, 2);
  field("HeaderSize", 60, 4);
  field("SongLength", 64, 2);
  field("RestartPosition", 66, 2);
  field("ChannelCount", 68, 2);
  field("PatternCount", 70, 2);
  field("InstrumentCount", 72, 2);
  const std::uint32_t header_size = get(60, 4);
  // The declared size counts from offset 60, so the fallback puts the first pattern at 336, just
  // after 256 order bytes that start at 80.
  const std::uint64_t header_bytes = 60 + std::uint64_t{header_size < 20 ? 276 : header_size};
  for (std::uint64_t order = 80; order < std::min<std::uint64_t>(header_bytes, 336); ++order) {
    field("OrderTable", order, 1);
  }
  record(Kind::kHeader, 0, header_bytes);
  std::uint64_t pos = header_bytes;

  const std::uint32_t patterns = get(70, 2);
  for (std::uint32_t p = 0; p < patterns && inside; ++p) {
    field("PatternHeaderLength", pos, 4);
    field("PackingType", pos + 4, 1);
    field("RowCount", pos + 5, 2);
    field("PackedSize", pos + 7, 2);
    const std::uint64_t length = std::max<std::uint32_t>(get(pos, 4), 9);
    // A size field cut by the end of the file would read as a wrong, smaller number, so it counts
    // as 0.
    const std::uint64_t packed = pos + 9 <= size ? get(pos + 7, 2) : 0;
    record(Kind::kPatternHeader, pos, length);
    record(Kind::kPatternData, pos + length, packed);
    pos += length + packed;
  }

  const std::uint32_t instruments = get(72, 2);
  for (std::uint32_t i = 0; i < instruments && inside; ++i) {
    if (pos + 29 > size) {
      record(Kind::kInstrumentHeader, pos, 29);
      break;
    }
    const std::uint32_t samples = get(pos + 27, 2);
    std::uint64_t length = get(pos, 4);
    if (length < 29) length = samples == 0 ? 33 : 263;
    field("InstrumentSize", pos, 4);
    field("SampleCount", pos + 27, 2);
    std::uint64_t sample_header = 40;
    // Lengths 29 to 32 end before this field, and the default of 40 stands.
    if (length >= 33) {
      field("SampleHeaderSize", pos + 29, 4);
      sample_header = std::max<std::uint32_t>(get(pos + 29, 4), 40);
    }
    if (samples == 0) {
      record(Kind::kInstrumentHeader, pos, length);
      pos += length;
      continue;
    }
    record(Kind::kInstrumentHeader, pos, std::min<std::uint64_t>(length, 33));
    if (length > 33) record(Kind::kInstrumentPatch, pos + 33, length - 33);
    for (std::uint64_t note = 0; note < 96 && 33 + note < length; ++note) field("Keymap", pos + 33 + note, 1);
    pos += length;

    // The data starts only after the last sample header, so the sizes wait here until pos has
    // passed them all.
    std::vector<std::uint64_t> stored;
    for (std::uint32_t s = 0; s < samples && inside; ++s) {
      if (pos + 40 <= size) {
        field("SampleLength", pos, 4);
        field("LoopStart", pos + 4, 4);
        field("LoopLength", pos + 8, 4);
        field("SampleType", pos + 14, 1);
        field("SampleReserved", pos + 17, 1);
        const std::uint64_t data = get(pos, 4);
        // The mark counts only on 8-bit samples. A marked length of 101 is stored in 16 + 51 = 67
        // bytes.
        const bool adpcm = m[pos + 17] == 0xAD && !(m[pos + 14] & 0x10);
        stored.push_back(adpcm && data != 0 ? 16 + (data + 1) / 2 : data);
      }
      record(Kind::kSampleHeader, pos, sample_header);
      pos += sample_header;
    }
    for (std::uint64_t data : stored) {
      record(Kind::kSampleData, pos, data);
      pos += data;
    }
  }
  layout.complete = inside && pos <= size;
  if (layout.complete && pos < size) record(Kind::kTrailing, pos, size - pos);
  return layout;
}

int WriteCode(XmRecord::Kind kind) {
  using Kind = XmRecord::Kind;
  switch (kind) {
    case Kind::kHeader:
      return 10;
    case Kind::kPatternHeader:
      return 11;
    case Kind::kPatternData:
      return 12;
    case Kind::kInstrumentHeader:
      return 14;
    case Kind::kInstrumentPatch:
      return 15;
    case Kind::kSampleHeader:
      return 16;
    case Kind::kSampleData:
    case Kind::kTrailing:
      return 18;
  }
  return -1;
}

}  // namespace slimtune::testing
