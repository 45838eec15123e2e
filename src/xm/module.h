// The tables of the module being optimised. The loader fills them, the analysis passes
// set flags and a few fields, the writer writes a new module from them. Every record lives
// in the run's heap, sized by what the file declares; sample data stays in the file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "xm/format_error.h"
#include "xm/records.h"

namespace slimtune::xm {

// Where a record lies in the module file, and how long it is there. Records may be longer
// than the fields the program knows (the rest is copied from the file as it is) or shorter
// (the missing fields read as zero and are not written).
struct RecordExtent {
  std::uint64_t position = 0;
  std::uint64_t size = 0;

  // Of the `known` bytes of fields at `offset` in the record, those that it holds: what the
  // loader reads of them and the writer writes back.
  std::size_t Held(std::size_t known, std::uint64_t offset) const {
    return static_cast<std::size_t>(std::min<std::uint64_t>(known, size > offset ? size - offset : 0));
  }
};

struct PatternEntry {
  PatternHeader* header = nullptr;
  RecordExtent extent;
  const std::uint8_t* packed = nullptr;  // PackedSize bytes; null when PackedSize is 0
  bool used = false;
};

struct SampleEntry {
  SampleHeader* header = nullptr;
  RecordExtent extent;
  std::uint64_t data_position = 0;  // first data byte in the module file
  std::uint64_t stored_size = 0;    // data bytes in the file, as read
  bool used = false;

  bool adpcm() const;  // ModPlug's 4-bit ADPCM: stored in about half the bytes
  // Data bytes the sample takes for its current SampleLength.
  std::uint64_t StoredSize() const;
};

struct InstrumentEntry {
  InstrumentHeader* header = nullptr;
  RecordExtent extent;
  InstrumentPatch* patch = nullptr;  // null when SampleCount is 0
  SampleEntry* samples = nullptr;    // SampleCount entries, sample 1 first

  std::uint16_t sample_count() const { return header->SampleCount.get(); }
  SampleEntry& sample(int number) { return samples[number - 1]; }  // 1-based
};

struct ModuleTables {
  XmHeader* InHeader = nullptr;     // as read, with EofMark zeroed so ModuleName ends
  XmHeader* OutHeader = nullptr;    // as read, then edited by pattern pruning
  RecordExtent header_extent;       // from position 0
  std::uint16_t stored_orders = 0;  // order entries the header holds (at most 256)

  PatternEntry* patterns = nullptr;  // PatternCount entries, pattern 0 first
  std::uint32_t pattern_count = 0;
  InstrumentEntry* instruments = nullptr;  // InstrumentCount entries, instrument 1 first
  std::uint32_t instrument_count = 0;

  std::uint64_t module_end = 0;  // where the last sample's data ends
  std::uint64_t file_size = 0;
  // The first layout that players read otherwise on which a change the switches ask for
  // depends (NoteLayout): the module is refused with it only should it change.
  std::optional<FormatError> doubtful_layout;

  // Song positions that are played: SongLength, but never beyond the stored entries.
  int SongPositions() const;
  // 1-based; null for a number without a loaded instrument.
  InstrumentEntry* instrument(int number) {
    return number >= 1 && static_cast<std::uint32_t>(number) <= instrument_count ? &instruments[number - 1]
                                                                                 : nullptr;
  }
  // Bytes after the module that the writer copies unchanged.
  std::uint64_t TrailingBytes() const { return file_size > module_end ? file_size - module_end : 0; }
};

}  // namespace slimtune::xm
