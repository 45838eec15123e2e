#include <bitset>
#include <vector>

#include "xm/passes.h"

namespace slimtune::xm {
namespace {

using console::Column;
using console::Row;

constexpr int kLastNote = 96;
constexpr int kInstrumentNumbers = 256;  // cell instrument numbers are bytes

struct PatternCell {
  std::uint8_t Note = 0;
  std::uint8_t Instrument = 0;
  std::uint8_t Volume = 0;
  std::uint8_t Effect = 0;
  std::uint8_t Parameter = 0;
};

// Decodes the cell at `position`; false when the cell runs past the end of the block.
bool DecodeCell(const std::uint8_t* block, std::size_t size, std::size_t& position, PatternCell& cell) {
  cell = PatternCell{};
  std::uint8_t* fields[] = {&cell.Note, &cell.Instrument, &cell.Volume, &cell.Effect, &cell.Parameter};
  const std::uint8_t first = block[position];
  if (first & 0x80) {
    std::size_t next = position + 1;
    for (int bit = 0; bit < 5; ++bit) {
      if (!(first & (1 << bit))) continue;
      if (next >= size) return false;
      *fields[bit] = block[next++];
    }
    position = next;
    return true;
  }
  if (size - position < 5) return false;
  for (int field = 0; field < 5; ++field) *fields[field] = block[position + field];
  position += 5;
  return true;
}

std::size_t CountCells(const std::uint8_t* block, std::size_t size) {
  std::size_t cells = 0;
  PatternCell cell;
  for (std::size_t position = 0; position < size && DecodeCell(block, size, position, cell);) ++cells;
  return cells;
}

// What one channel (or, for blocks whose cells can't be placed in channels, the whole song)
// contributes: the instruments named there, and the notes played there without one.
struct Track {
  std::bitset<kInstrumentNumbers> instruments;
  std::bitset<kLastNote + 1> bare_notes;
};

void MarkSample(ModuleTables& tables, int instrument_number, int note) {
  InstrumentEntry* instrument = tables.instrument(instrument_number);
  if (instrument == nullptr || instrument->sample_count() == 0) return;
  const int s = instrument->patch->Keymap[note - 1];
  if (s + 1 > instrument->sample_count()) return;
  SampleEntry& sample = instrument->sample(s + 1);
  if (sample.header->SampleLength.get() != 0) sample.used = true;
}

void Walk(ModuleTables& tables) {
  const int channels = tables.InHeader->ChannelCount.get();
  std::vector<Track> tracks(channels);
  // Blocks that don't hold RowCount x ChannelCount cells can't be placed in channels: their
  // instruments may be current in any channel, and their bare notes may play any instrument.
  Track song;
  std::bitset<kInstrumentNumbers> loose_instruments;
  bool song_needed = false;

  for (std::uint32_t k = 0; k < tables.pattern_count; ++k) {
    const PatternEntry& pattern = tables.patterns[k];
    const std::size_t size = pattern.header->PackedSize.get();
    if (!pattern.used || size == 0) continue;
    const bool by_channel =
        channels > 0 && CountCells(pattern.packed, size) ==
                            std::size_t{pattern.header->RowCount.get()} * static_cast<std::size_t>(channels);
    PatternCell cell;
    std::size_t index = 0;
    for (std::size_t position = 0; position < size && DecodeCell(pattern.packed, size, position, cell);
         ++index) {
      Track& track = by_channel ? tracks[index % channels] : song;
      if (cell.Instrument != 0) {
        track.instruments.set(cell.Instrument);
        song.instruments.set(cell.Instrument);
        if (!by_channel) loose_instruments.set(cell.Instrument);
      }
      if (cell.Note < 1 || cell.Note > kLastNote) continue;
      if (cell.Instrument != 0) {
        MarkSample(tables, cell.Instrument, cell.Note);
      } else {
        // A note without an instrument number plays the channel's current instrument.
        track.bare_notes.set(cell.Note);
        if (!by_channel) song_needed = true;
      }
    }
  }

  // Which notes each instrument can play without its number in the cell; gathered first, so
  // that every pair is looked up once however many channels share it.
  std::vector<std::bitset<kLastNote + 1>> bare_notes(kInstrumentNumbers);
  auto gather = [&bare_notes](const Track& track, const std::bitset<kInstrumentNumbers>& instruments) {
    if (track.bare_notes.none()) return;
    for (int i = 1; i < kInstrumentNumbers; ++i) {
      if (instruments.test(i)) bare_notes[i] |= track.bare_notes;
    }
  };
  for (const Track& track : tracks) gather(track, track.instruments | loose_instruments);
  if (song_needed) gather(song, song.instruments);
  for (int i = 1; i < kInstrumentNumbers; ++i) {
    if (bare_notes[i].none()) continue;
    for (int note = 1; note <= kLastNote; ++note) {
      if (bare_notes[i].test(note)) MarkSample(tables, i, note);
    }
  }
}

}  // namespace

void ScanSampleUsage(ModuleTables& tables, bool remove_samples, console::Statistics& statistics) {
  if (remove_samples) Walk(tables);

  // The count covers at least the 128 instruments the grid has always shown.
  const std::uint32_t instruments = std::max<std::uint32_t>(128, tables.instrument_count);
  for (std::uint32_t i = 1; i <= instruments; ++i) {
    InstrumentEntry* instrument = tables.instrument(static_cast<int>(i));
    std::int64_t used = 0;
    if (instrument != nullptr) {
      for (int s = 1; s <= instrument->sample_count(); ++s) used += instrument->sample(s).used;
    }
    statistics.at(Row::kAfter, Column::kSamples) += used;
    statistics.Refresh(false);
  }
}

}  // namespace slimtune::xm
