#include "xm/loader.h"

#include <algorithm>
#include <cstring>

#include "platform/fatal_error.h"
#include "platform/interrupt.h"

namespace slimtune::xm {
namespace {

using console::Column;
using console::Row;

// A declared record size too small for the record's fixed fields means the writer had
// FastTracker 2's sizes in mind, so those are used.
constexpr std::uint32_t kMinHeaderSize = 20;
constexpr std::uint32_t kMinPatternHeaderLength = sizeof(PatternHeader);
constexpr std::uint32_t kMinInstrumentSize = kInstrumentFixedFields;
constexpr std::uint32_t kMinSampleHeaderSize = sizeof(SampleHeader);
constexpr std::uint32_t kFixedHeaderSize = sizeof(XmHeader) - kHeaderSizeOffset;  // 276
constexpr std::size_t kMaxOrders = sizeof(XmHeader::OrderTable);

void ReadExactly(platform::File& file, void* buffer, std::size_t count, ErrorCode code) {
  if (file.Read(buffer, count) != count) RaiseError(code);
}

// Moves past the bytes of a record that are not kept in memory. The writer copies them
// from the file, so they must lie inside it.
void SkipTo(platform::File& file, std::uint64_t end, std::uint64_t file_size, ErrorCode code) {
  if (end > file_size || !file.Seek(end)) RaiseError(code);
}

template <class T>
T* AllocateRecord(platform::Heap& heap) {
  return static_cast<T*>(heap.Allocate(sizeof(T)));
}

void ShowModule(const XmHeader& header, console::Screen& screen) {
  screen.GotoXY(11, 2);
  // InHeader's zeroed EofMark ends a name of 20 non-zero bytes.
  for (const char* c = header.ModuleName; *c != '\0'; ++c) {
    screen.WriteGlyph(static_cast<std::uint8_t>(*c));
  }
  screen.GotoXY(43, 2);
  for (char c : header.TrackerName) screen.WriteGlyph(static_cast<std::uint8_t>(c));
  screen.GotoXY(11, 4);
  screen.WriteInt(header.ChannelCount.get(), 2);
  screen.GotoXY(43, 4);
  screen.WriteInt(header.SongLength.get(), 3);
}

void ShowTrailingDataWarning(console::Screen& screen) {
  screen.Write("WARNING       : XM was larger than expected ");
  screen.TextColor(console::kWhite + console::kBlink);
  screen.Write('!');
  screen.NewLine();
  screen.TextColor(console::kWhite);
}

}  // namespace

void LoadHeader(ModuleTables& tables, LoadContext& context) {
  platform::File& file = context.file;
  tables.InHeader = AllocateRecord<XmHeader>(context.heap);
  tables.OutHeader = AllocateRecord<XmHeader>(context.heap);
  XmHeader& in = *tables.InHeader;
  auto* raw = reinterpret_cast<std::uint8_t*>(&in);

  const std::int64_t file_size = file.Size();
  if (file_size < 0) RaiseError(ErrorCode::kReadHeader);
  tables.file_size = static_cast<std::uint64_t>(file_size);

  // Read as much as a full header takes; a short header ends earlier and the rest of what
  // was read belongs to the patterns.
  const std::size_t got = file.Read(raw, sizeof(XmHeader));
  if (got < kHeaderSizeOffset + sizeof(Le32)) RaiseError(ErrorCode::kReadHeader);
  if (std::memcmp(in.IdText, kIdText, kIdTextLength) != 0) {
    RaiseError(got < sizeof(XmHeader) ? ErrorCode::kReadHeader : ErrorCode::kNotXm);
  }
  std::uint32_t header_size = in.HeaderSize.get();
  if (header_size < kMinHeaderSize) header_size = kFixedHeaderSize;
  const std::uint64_t record_size = kHeaderSizeOffset + std::uint64_t{header_size};
  const std::size_t known = static_cast<std::size_t>(std::min<std::uint64_t>(record_size, sizeof(XmHeader)));
  if (got < known) RaiseError(ErrorCode::kReadHeader);
  std::memset(raw + known, 0, sizeof(XmHeader) - known);
  tables.header_extent = {0, record_size};
  tables.stored_orders = static_cast<std::uint16_t>(std::min<std::size_t>(kMaxOrders, header_size - kMinHeaderSize));
  SkipTo(file, record_size, tables.file_size, ErrorCode::kReadHeader);

  std::memcpy(tables.OutHeader, &in, sizeof(XmHeader));
  in.EofMark = 0;

  ShowModule(in, context.screen);
  console::Statistics& stats = context.statistics;
  stats.at(Row::kBefore, Column::kPatterns) = in.PatternCount.get();
  stats.at(Row::kBefore, Column::kInstruments) = in.InstrumentCount.get();
  stats.at(Row::kAfter, Column::kInstruments) = in.InstrumentCount.get();
  stats.at(Row::kBefore, Column::kFileSize) = file_size;
  stats.Refresh(false);

  // These early versions store the patterns after the instruments, in another layout.
  const std::uint16_t version = in.Version.get();
  if (version == kVersion102 || version == kVersion103) RaiseError(ErrorCode::kUnsupportedVersion);
}

void LoadPatterns(ModuleTables& tables, LoadContext& context) {
  platform::File& file = context.file;
  const std::uint16_t count = tables.InHeader->PatternCount.get();
  if (count == 0) RaiseError(ErrorCode::kNoPatterns);
  tables.patterns = context.heap.AllocateArray<PatternEntry>(count);
  tables.pattern_count = count;

  for (std::uint32_t p = 0; p < count; ++p) {
    // Up to 64 KiB each, and 256 of them: a slow disk takes a while over them all.
    platform::CheckInterrupt();
    PatternEntry& pattern = tables.patterns[p];
    pattern.extent.position = file.Position();
    pattern.header = AllocateRecord<PatternHeader>(context.heap);
    ReadExactly(file, pattern.header, sizeof(PatternHeader), ErrorCode::kReadPattern);
    pattern.extent.size = std::max(pattern.header->PatternHeaderLength.get(), kMinPatternHeaderLength);
    SkipTo(file, pattern.extent.position + pattern.extent.size, tables.file_size, ErrorCode::kReadPattern);

    const std::uint16_t packed_size = pattern.header->PackedSize.get();
    if (packed_size == 0) continue;
    context.statistics.at(Row::kBefore, Column::kPatternData) += packed_size;
    context.statistics.Refresh(false);
    auto* packed = static_cast<std::uint8_t*>(context.heap.Allocate(packed_size));
    ReadExactly(file, packed, packed_size, ErrorCode::kReadPattern);
    pattern.packed = packed;
  }
}

void LoadInstruments(ModuleTables& tables, LoadContext& context) {
  platform::File& file = context.file;
  console::Statistics& stats = context.statistics;
  const std::uint16_t count = tables.InHeader->InstrumentCount.get();
  if (count == 0) RaiseError(ErrorCode::kNoInstruments);
  tables.instruments = context.heap.AllocateArray<InstrumentEntry>(count);
  tables.instrument_count = count;

  for (std::uint32_t i = 0; i < count; ++i) {
    InstrumentEntry& instrument = tables.instruments[i];
    const std::uint64_t start = file.Position();
    instrument.header = AllocateRecord<InstrumentHeader>(context.heap);
    auto* raw = reinterpret_cast<std::uint8_t*>(instrument.header);
    ReadExactly(file, raw, kInstrumentFixedFields, ErrorCode::kReadInstrument);
    const std::uint16_t sample_count = instrument.header->SampleCount.get();
    std::uint32_t size = instrument.header->InstrumentSize.get();
    if (size < kMinInstrumentSize) {
      size = sample_count == 0 ? sizeof(InstrumentHeader) : kFullInstrumentSize;
    }
    instrument.extent = {start, size};
    const std::size_t header_bytes = std::min<std::size_t>(size, sizeof(InstrumentHeader));
    ReadExactly(file, raw + kInstrumentFixedFields, header_bytes - kInstrumentFixedFields,
                ErrorCode::kReadInstrument);

    if (sample_count == 0) {
      SkipTo(file, start + size, tables.file_size, ErrorCode::kReadInstrument);
      continue;
    }
    stats.Refresh(false);
    instrument.patch = AllocateRecord<InstrumentPatch>(context.heap);
    const std::size_t patch_bytes = std::min<std::size_t>(size, kFullInstrumentSize) - header_bytes;
    ReadExactly(file, instrument.patch, patch_bytes, ErrorCode::kReadInstrument);
    SkipTo(file, start + size, tables.file_size, ErrorCode::kReadInstrument);

    // A record too short to hold SampleHeaderSize reads it as 0, which means 40.
    instrument.sample_header_size =
        std::max(instrument.header->SampleHeaderSize.get(), kMinSampleHeaderSize);
    instrument.samples = context.heap.AllocateArray<SampleEntry>(sample_count);
    for (int s = 1; s <= sample_count; ++s) {
      SampleEntry& sample = instrument.sample(s);
      sample.extent = {file.Position(), instrument.sample_header_size};
      sample.header = AllocateRecord<SampleHeader>(context.heap);
      ReadExactly(file, sample.header, sizeof(SampleHeader), ErrorCode::kReadSampleHeader);
      SkipTo(file, sample.extent.position + sample.extent.size, tables.file_size,
             ErrorCode::kReadSampleHeader);
      sample.stored_size = sample.StoredSize();
      if (sample.header->SampleLength.get() != 0) stats.at(Row::kBefore, Column::kSamples) += 1;
      stats.at(Row::kBefore, Column::kSampleData) += static_cast<std::int64_t>(sample.stored_size);
      stats.Refresh(false);
      if (!context.remove_samples) sample.used = true;
    }
    // The data follows the headers, one sample after the other; it is not read here.
    std::uint64_t position = file.Position();
    for (int s = 1; s <= sample_count; ++s) {
      SampleEntry& sample = instrument.sample(s);
      sample.data_position = position;
      position += sample.stored_size;
    }
    if (!file.Seek(position)) RaiseError(ErrorCode::kReadInstrument);
  }
  tables.module_end = file.Position();

  // OpenMPT keeps its song message, channel names and playback settings after the last
  // sample; the writer copies them unchanged.
  if (tables.TrailingBytes() > 0) ShowTrailingDataWarning(context.screen);
}

}  // namespace slimtune::xm
