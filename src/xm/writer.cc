#include "xm/writer.h"

#include <algorithm>
#include <optional>

#include "platform/interrupt.h"
#include "xm/format_error.h"

namespace slimtune::xm {
namespace {

void WriteExactly(platform::File& file, const void* data, std::size_t count, FormatError code) {
  file.TagWrites(static_cast<int>(code));
  if (file.Write(data, count) != count) RaiseWriteFailure(file, code);
}

// Writes the part of a record held in memory (at most `known` bytes, never more than the
// record holds), then copies the bytes beyond it from the module file.
void WriteRecord(WriteContext& context, const void* fields, std::size_t known, const RecordExtent& extent,
                 std::uint64_t offset, FormatError read_error, FormatError write_error) {
  const std::uint64_t end = extent.size;
  WriteExactly(context.out, fields, extent.Held(known, offset), write_error);
  if (end > offset + known) {
    CopyFromModule(context, extent.position + offset + known, end - offset - known, read_error, write_error);
  }
}

}  // namespace

// Writes are buffered: a write can fail on bytes of an earlier record, whose code the file
// then tells.
FormatError WriteFailure(const platform::File& file, FormatError code) {
  const int tagged = file.FailedTag();
  return tagged != 0 ? static_cast<FormatError>(tagged) : code;
}

void RaiseWriteFailure(const platform::File& file, FormatError code) {
  RaiseSystemError(WriteFailure(file, code), file.LastError());
}

// A chunk at a time: a signal that came during a chunk stops the run before the next one, so
// that on a slow disk it is answered in the time one chunk takes.
void CopyFromModule(WriteContext& context, std::uint64_t position, std::uint64_t count,
                    FormatError read_error, FormatError write_error) {
  if (count == 0) return;
  if (!context.in.Seek(position)) RaiseSystemError(read_error, context.in.LastError());
  context.out.TagWrites(static_cast<int>(write_error));
  std::uint64_t copied = 0;
  // Files that can move the bytes between them without the copy buffer do so, a chunk at a
  // time with a look for a signal after each; a short read or write means the same as for a
  // chunk of the buffer.
  while (copied < count) {
    const std::uint64_t wanted = std::min(count - copied, kCopyChunkSize);
    const std::optional<platform::File::Moved> moved = context.out.CopyFrom(context.in, wanted);
    if (!moved) break;
    if (moved->written < wanted && moved->source_ended) RaiseSystemError(read_error, context.in.LastError());
    if (moved->written < wanted) RaiseWriteFailure(context.out, write_error);
    copied += wanted;
    platform::CheckInterrupt();
  }
  while (copied < count) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - copied, kCopyBufferSize));
    if (context.in.Read(context.copy_buffer, chunk) != chunk)
      RaiseSystemError(read_error, context.in.LastError());
    WriteExactly(context.out, context.copy_buffer, chunk, write_error);
    copied += chunk;
    platform::CheckInterrupt();
  }
}

FormatError ReadFailureOf(FormatError write_code) {
  switch (write_code) {
    case FormatError::kWriteHeader:
      return FormatError::kReadHeader;
    case FormatError::kWritePatternHeader:
    case FormatError::kWritePattern:
      return FormatError::kReadPattern;
    case FormatError::kWriteInstrumentHeader:
    case FormatError::kWriteInstrumentPatch:
      return FormatError::kReadInstrument;
    case FormatError::kWriteSampleHeader:
      return FormatError::kReadSampleHeader;
    default:
      return FormatError::kReadSampleData;
  }
}

void WriteHeader(ModuleTables& tables, WriteContext& context) {
  WriteRecord(context, tables.OutHeader, sizeof(XmHeader), tables.header_extent, 0, FormatError::kReadHeader,
              FormatError::kWriteHeader);
}

void WritePatterns(ModuleTables& tables, WriteContext& context) {
  for (std::uint32_t k = 0; k < tables.pattern_count; ++k) {
    const PatternEntry& pattern = tables.patterns[k];
    if (!pattern.used) continue;
    WriteRecord(context, pattern.header, sizeof(PatternHeader), pattern.extent, 0, FormatError::kReadPattern,
                FormatError::kWritePatternHeader);
    if (pattern.packed != nullptr) {
      WriteExactly(context.out, pattern.packed, pattern.header->PackedSize.get(), FormatError::kWritePattern);
    }
    // As many bytes as a chunk of sample data, a full write buffer now and then.
    platform::CheckInterrupt();
  }
}

void WriteInstruments(ModuleTables& tables, WriteContext& context) {
  for (std::uint32_t i = 1; i <= tables.instrument_count; ++i) {
    InstrumentEntry& instrument = *tables.instrument(static_cast<int>(i));
    if (instrument.sample_count() == 0) {
      WriteRecord(context, instrument.header, sizeof(InstrumentHeader), instrument.extent, 0,
                  FormatError::kReadInstrument, FormatError::kWriteInstrumentHeader);
      continue;
    }
    RecordExtent fields = instrument.extent;
    fields.size = std::min<std::uint64_t>(fields.size, sizeof(InstrumentHeader));
    WriteRecord(context, instrument.header, sizeof(InstrumentHeader), fields, 0, FormatError::kReadInstrument,
                FormatError::kWriteInstrumentHeader);
    WriteRecord(context, instrument.patch, sizeof(InstrumentPatch), instrument.extent,
                sizeof(InstrumentHeader), FormatError::kReadInstrument, FormatError::kWriteInstrumentPatch);

    for (int s = 1; s <= instrument.sample_count(); ++s) {
      SampleEntry& sample = instrument.sample(s);
      if (!sample.used) {
        sample.header->SampleLength.set(0);
        // Without its data an ADPCM mark would make a player look for a delta table.
        if (sample.adpcm()) sample.header->Reserved = 0;
      }
      WriteRecord(context, sample.header, sizeof(SampleHeader), sample.extent, 0,
                  FormatError::kReadSampleHeader, FormatError::kWriteSampleHeader);
    }
    for (int s = 1; s <= instrument.sample_count(); ++s) {
      const SampleEntry& sample = instrument.sample(s);
      if (!sample.used) continue;
      CopyFromModule(context, sample.data_position, sample.StoredSize(), FormatError::kReadSampleData,
                     FormatError::kWriteSampleData);
    }
  }
  CopyFromModule(context, tables.module_end, tables.TrailingBytes(), FormatError::kReadSampleData,
                 FormatError::kWriteSampleData);
}

}  // namespace slimtune::xm
