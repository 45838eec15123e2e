#include "xm/loader.h"

#include <algorithm>
#include <cstring>

#include "platform/interrupt.h"
#include "xm/format_error.h"
#include "xm/layouts.h"

namespace slimtune::xm {
namespace {

// The smallest record sizes that hold each record's fixed fields. A smaller header, pattern
// header or instrument size is read as FastTracker 2's size, where the tracker that wrote it put
// the next record; players take it literally and look for that record inside this one (or
// refuse the file). Sample headers are another matter: players read 40 bytes of each whatever
// the field says, so a smaller size means 40, and a larger one is the file's own layout, which
// the program follows and players do not. Where a change the switches ask for depends on such a
// layout, the module is refused should it change (NoteLayout).
constexpr std::uint32_t kMinHeaderSize = 20;
constexpr std::uint32_t kMinPatternHeaderLength = sizeof(PatternHeader);
constexpr std::uint32_t kMinInstrumentSize = kInstrumentFixedFields;
constexpr std::uint32_t kSampleHeaderSize = sizeof(SampleHeader);
constexpr std::size_t kMaxOrders = sizeof(XmHeader::OrderTable);

void ReadExactly(platform::File& file, void* buffer, std::size_t count, FormatError code) {
  if (file.Read(buffer, count) != count) RaiseSystemError(code, file.LastError());
}

// Moves past the bytes of a record that are not kept in memory. The writer copies them
// from the file, so they must lie inside it.
void SkipTo(platform::File& file, std::uint64_t end, std::uint64_t file_size, FormatError code) {
  if (end > file_size) RaiseError(code);
  if (!file.Seek(end)) RaiseSystemError(code, file.LastError());
}

// The `held` bytes of the fields have been read: the rest of them read as zero, and the file
// moves past the record's bytes beyond them, which the writer copies from the file.
void EndRecord(platform::File& file, void* fields, std::size_t known, std::size_t held,
               const RecordExtent& extent, std::uint64_t file_size, FormatError code) {
  std::memset(static_cast<std::uint8_t*>(fields) + held, 0, known - held);
  SkipTo(file, extent.position + extent.size, file_size, code);
}

// Reads the `known` bytes of fields at `offset` in a record that the file declares shorter or
// longer than the program's fields, the file standing at them: what the record holds of them is
// read, the rest zeroed, and what it holds beyond them skipped. The writer's WriteRecord is its
// mirror.
void ReadRecord(platform::File& file, void* fields, std::size_t known, const RecordExtent& extent,
                std::uint64_t offset, std::uint64_t file_size, FormatError code) {
  const std::size_t held = extent.Held(known, offset);
  ReadExactly(file, fields, held, code);
  EndRecord(file, fields, known, held, extent, file_size, code);
}

// A header whose size is below its fixed fields is FastTracker 2's whole header: its order
// table as well, which has been cleared as beyond the fields, and the patterns after it.
void ReadFullHeader(ModuleTables& tables, platform::File& file) {
  XmHeader& in = *tables.InHeader;
  if (!file.Seek(kHeaderFixedFields)) RaiseSystemError(FormatError::kReadHeader, file.LastError());
  ReadExactly(file, in.OrderTable, kMaxOrders, FormatError::kReadHeader);
  std::memcpy(tables.OutHeader->OrderTable, in.OrderTable, kMaxOrders);
  tables.header_extent = {0, sizeof(XmHeader)};
  tables.stored_orders = static_cast<std::uint16_t>(kMaxOrders);
}

template <class T>
T* AllocateRecord(platform::Heap& heap) {
  return static_cast<T*>(heap.Allocate(sizeof(T)));
}

}  // namespace

void LoadHeader(ModuleTables& tables, LoadContext& context) {
  platform::File& file = context.file;
  tables.InHeader = AllocateRecord<XmHeader>(context.heap);
  tables.OutHeader = AllocateRecord<XmHeader>(context.heap);
  XmHeader& in = *tables.InHeader;
  auto* raw = reinterpret_cast<std::uint8_t*>(&in);

  const std::int64_t file_size = file.Size();
  if (file_size < 0) RaiseSystemError(FormatError::kReadHeader, file.LastError());
  tables.file_size = static_cast<std::uint64_t>(file_size);

  // Its size is one of its fields, so as much is read as a full header takes; a short header
  // ends earlier and the rest of what was read belongs to the patterns. Where less came, the
  // read says why (nothing, where the file ended).
  const std::size_t got = file.Read(raw, sizeof(XmHeader));
  if (got < kHeaderSizeOffset + sizeof(Le32)) RaiseSystemError(FormatError::kReadHeader, file.LastError());
  if (std::memcmp(in.IdText, kIdText, kIdTextLength) != 0) {
    if (got < sizeof(XmHeader)) RaiseSystemError(FormatError::kReadHeader, file.LastError());
    RaiseError(FormatError::kNotXm);
  }
  const std::uint32_t header_size = std::max(in.HeaderSize.get(), kMinHeaderSize);
  tables.header_extent = {0, kHeaderSizeOffset + std::uint64_t{header_size}};
  const std::size_t held = tables.header_extent.Held(sizeof(XmHeader), 0);
  if (got < held) RaiseSystemError(FormatError::kReadHeader, file.LastError());
  tables.stored_orders =
      static_cast<std::uint16_t>(std::min<std::size_t>(kMaxOrders, header_size - kMinHeaderSize));
  EndRecord(file, raw, sizeof(XmHeader), held, tables.header_extent, tables.file_size,
            FormatError::kReadHeader);

  std::memcpy(tables.OutHeader, &in, sizeof(XmHeader));
  in.EofMark = 0;

  context.progress.ModuleRead(in);
  Figures& figures = context.figures;
  figures.at(Row::kBefore, Column::kPatterns) = in.PatternCount.get();
  figures.at(Row::kBefore, Column::kInstruments) = in.InstrumentCount.get();
  figures.at(Row::kAfter, Column::kInstruments) = in.InstrumentCount.get();
  figures.at(Row::kBefore, Column::kFileSize) = file_size;
  context.progress.FiguresChanged(figures);

  // These early versions store the patterns after the instruments, in another layout.
  const std::uint16_t version = in.Version.get();
  if (version == kVersion102 || version == kVersion103) RaiseError(FormatError::kUnsupportedVersion);
  if (in.HeaderSize.get() < kMinHeaderSize) {
    NoteLayout(tables, context.switches, context.progress, FormatError::kHeaderSizeBelowMinimum);
    ReadFullHeader(tables, file);
  }
  // libopenmpt reads the song positions that the header does not store from the bytes after
  // it, libxmp makes up its own (pattern 0 in newer versions), and this program would play
  // none of them.
  if (in.SongLength.get() > tables.stored_orders) {
    NoteLayout(tables, context.switches, context.progress, FormatError::kSongBeyondOrderTable);
  }
}

void LoadPatterns(ModuleTables& tables, LoadContext& context) {
  platform::File& file = context.file;
  const std::uint16_t count = tables.InHeader->PatternCount.get();
  if (count == 0) RaiseError(FormatError::kNoPatterns);
  tables.patterns = context.heap.AllocateArray<PatternEntry>(count);
  tables.pattern_count = count;

  for (std::uint32_t p = 0; p < count; ++p) {
    // Up to 64 KiB each, and 256 of them: a slow disk takes a while over them all.
    platform::CheckInterrupt();
    PatternEntry& pattern = tables.patterns[p];
    pattern.extent.position = file.Position();
    pattern.header = AllocateRecord<PatternHeader>(context.heap);
    ReadExactly(file, pattern.header, sizeof(PatternHeader), FormatError::kReadPattern);
    pattern.extent.size = pattern.header->PatternHeaderLength.get();
    if (pattern.extent.size < kMinPatternHeaderLength) {
      NoteLayout(tables, context.switches, context.progress, FormatError::kPatternHeaderTooShort);
      pattern.extent.size = kMinPatternHeaderLength;
    }
    EndRecord(file, pattern.header, sizeof(PatternHeader), sizeof(PatternHeader), pattern.extent,
              tables.file_size, FormatError::kReadPattern);

    const std::uint16_t packed_size = pattern.header->PackedSize.get();
    if (packed_size == 0) continue;
    context.figures.at(Row::kBefore, Column::kPatternData) += packed_size;
    context.progress.FiguresChanged(context.figures);
    auto* packed = static_cast<std::uint8_t*>(context.heap.Allocate(packed_size));
    ReadExactly(file, packed, packed_size, FormatError::kReadPattern);
    pattern.packed = packed;
  }
}

void LoadInstruments(ModuleTables& tables, LoadContext& context) {
  platform::File& file = context.file;
  Figures& figures = context.figures;
  const std::uint16_t count = tables.InHeader->InstrumentCount.get();
  if (count == 0) RaiseError(FormatError::kNoInstruments);
  tables.instruments = context.heap.AllocateArray<InstrumentEntry>(count);
  tables.instrument_count = count;

  for (std::uint32_t i = 0; i < count; ++i) {
    InstrumentEntry& instrument = tables.instruments[i];
    const std::uint64_t start = file.Position();
    instrument.header = AllocateRecord<InstrumentHeader>(context.heap);
    auto* raw = reinterpret_cast<std::uint8_t*>(instrument.header);
    ReadExactly(file, raw, kInstrumentFixedFields, FormatError::kReadInstrument);
    const std::uint16_t sample_count = instrument.header->SampleCount.get();
    std::uint32_t size = instrument.header->InstrumentSize.get();
    if (size < kMinInstrumentSize) {
      // Players read size 0 as FastTracker 2's full record, which is what an instrument with
      // samples takes; an empty one takes less.
      if (size != 0 || sample_count == 0) {
        NoteLayout(tables, context.switches, context.progress, FormatError::kInstrumentHeaderTooShort);
      }
      size = sample_count == 0 ? sizeof(InstrumentHeader) : kFullInstrumentSize;
    }
    instrument.extent = {start, size};

    if (sample_count == 0) {
      ReadRecord(file, raw + kInstrumentFixedFields, sizeof(InstrumentHeader) - kInstrumentFixedFields,
                 instrument.extent, kInstrumentFixedFields, tables.file_size, FormatError::kReadInstrument);
      continue;
    }
    // The patch follows the header's fields in the same record.
    RecordExtent fields = instrument.extent;
    fields.size = std::min<std::uint64_t>(fields.size, sizeof(InstrumentHeader));
    ReadRecord(file, raw + kInstrumentFixedFields, sizeof(InstrumentHeader) - kInstrumentFixedFields, fields,
               kInstrumentFixedFields, tables.file_size, FormatError::kReadInstrument);
    context.progress.FiguresChanged(figures);
    instrument.patch = AllocateRecord<InstrumentPatch>(context.heap);
    ReadRecord(file, instrument.patch, sizeof(InstrumentPatch), instrument.extent, sizeof(InstrumentHeader),
               tables.file_size, FormatError::kReadInstrument);

    const std::uint32_t sample_header_size = instrument.header->SampleHeaderSize.get();
    if (sample_header_size > kSampleHeaderSize) {
      NoteLayout(tables, context.switches, context.progress, FormatError::kLongSampleHeaders);
    }
    instrument.samples = context.heap.AllocateArray<SampleEntry>(sample_count);
    for (int s = 1; s <= sample_count; ++s) {
      SampleEntry& sample = instrument.sample(s);
      sample.extent = {file.Position(), std::max(sample_header_size, kSampleHeaderSize)};
      sample.header = AllocateRecord<SampleHeader>(context.heap);
      ReadExactly(file, sample.header, sizeof(SampleHeader), FormatError::kReadSampleHeader);
      // The writer copies the bytes of a longer header from the file.
      if (sample.extent.size > kSampleHeaderSize) {
        SkipTo(file, sample.extent.position + sample.extent.size, tables.file_size,
               FormatError::kReadSampleHeader);
      }
      sample.stored_size = sample.StoredSize();
      if (sample.header->SampleLength.get() != 0) figures.at(Row::kBefore, Column::kSamples) += 1;
      figures.at(Row::kBefore, Column::kSampleData) += static_cast<std::int64_t>(sample.stored_size);
      context.progress.FiguresChanged(figures);
    }
    // The data follows the headers, one sample after the other; it is not read here.
    std::uint64_t position = file.Position();
    for (int s = 1; s <= sample_count; ++s) {
      SampleEntry& sample = instrument.sample(s);
      sample.data_position = position;
      position += sample.stored_size;
    }
    if (!file.Seek(position)) RaiseSystemError(FormatError::kReadInstrument, file.LastError());
  }
  tables.module_end = file.Position();

  // OpenMPT keeps its song message, channel names and playback settings after the last
  // sample; the writer copies them unchanged.
  if (tables.TrailingBytes() > 0) context.progress.TrailingData(tables.TrailingBytes());
}

}  // namespace slimtune::xm
