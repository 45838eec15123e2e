#include <array>
#include <bit>
#include <bitset>
#include <vector>

#include "xm/passes.h"

namespace slimtune::xm {
namespace {

constexpr int kLastNote = 96;
constexpr int kInstrumentNumbers = 256;  // cell instrument numbers are bytes

// Of a cell, only the note and the instrument tell which samples can play.
struct PatternCell {
  std::uint8_t Note = 0;
  std::uint8_t Instrument = 0;
};

// A packed cell is its flag byte and one byte for each of the five fields it names; any
// other cell is the five fields. By the cell's first byte:
constexpr auto kCellLength = [] {
  std::array<std::uint8_t, 256> lengths{};
  for (unsigned first = 0; first < 256; ++first) {
    lengths[first] = static_cast<std::uint8_t>((first & 0x80) ? 1 + std::popcount(first & 0x1Fu) : 5);
  }
  return lengths;
}();

std::size_t CellLength(std::uint8_t first) { return kCellLength[first]; }

// Decodes the cell at `position`; false when the cell runs past the end of the block.
bool DecodeCell(const std::uint8_t* block, std::size_t size, std::size_t& position, PatternCell& cell) {
  const std::uint8_t first = block[position];
  const std::size_t length = CellLength(first);
  if (size - position < length) return false;
  if (first & 0x80) {
    const std::uint8_t* field = block + position + 1;
    cell.Note = (first & 0x01) ? *field++ : 0;
    cell.Instrument = (first & 0x02) ? *field : 0;
  } else {
    cell.Note = first;
    cell.Instrument = block[position + 1];
  }
  position += length;
  return true;
}

std::size_t CountCells(const std::uint8_t* block, std::size_t size) {
  std::size_t cells = 0;
  for (std::size_t position = 0; position < size; ++cells) {
    const std::size_t length = CellLength(block[position]);
    if (size - position < length) break;
    position += length;
  }
  return cells;
}

// What one channel (or, for blocks whose cells can't be placed in channels, the whole song)
// contributes: the instruments named there, and the notes played there without one.
struct Track {
  std::bitset<kInstrumentNumbers> instruments;
  std::bitset<kLastNote + 1> bare_notes;
};

// libxmp reads the keymap only from an instrument record of at least this many bytes; with a
// shorter one every note plays the first sample.
constexpr std::uint64_t kXmpKeymapRecordSize = 241;

void MarkIfItHoldsData(SampleEntry& sample) {
  if (sample.header->SampleLength.get() != 0) sample.used = true;
}

// Marks every sample that a player may play for the note. A keymap entry beyond the
// instrument's samples plays its first sample in libopenmpt and nothing in libxmp.
void MarkSample(ModuleTables& tables, int instrument_number, int note) {
  InstrumentEntry* instrument = tables.instrument(instrument_number);
  if (instrument == nullptr || instrument->sample_count() == 0) return;
  const int s = instrument->patch->Keymap[note - 1];
  MarkIfItHoldsData(instrument->sample(s < instrument->sample_count() ? s + 1 : 1));
  if (instrument->extent.size < kXmpKeymapRecordSize) MarkIfItHoldsData(instrument->sample(1));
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
    int channel = 0;
    for (std::size_t position = 0; position < size && DecodeCell(pattern.packed, size, position, cell);) {
      Track& track = by_channel ? tracks[channel] : song;
      if (by_channel && ++channel == channels) channel = 0;
      if (cell.Instrument != 0) {
        track.instruments[cell.Instrument] = true;
        song.instruments[cell.Instrument] = true;
        if (!by_channel) loose_instruments[cell.Instrument] = true;
      }
      if (cell.Note < 1 || cell.Note > kLastNote) continue;
      if (cell.Instrument != 0) {
        MarkSample(tables, cell.Instrument, cell.Note);
      } else {
        // A note without an instrument number plays the channel's current instrument.
        track.bare_notes[cell.Note] = true;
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

void ScanSampleUsage(ModuleTables& tables, bool remove_samples, Figures& figures, Progress& progress) {
  if (remove_samples) Walk(tables);

  // The count covers at least the 128 instruments the grid has always shown.
  const std::uint32_t instruments = std::max<std::uint32_t>(128, tables.instrument_count);
  for (std::uint32_t i = 1; i <= instruments; ++i) {
    InstrumentEntry* instrument = tables.instrument(static_cast<int>(i));
    std::int64_t used = 0;
    if (instrument != nullptr) {
      for (int s = 1; s <= instrument->sample_count(); ++s) used += instrument->sample(s).used;
    }
    // An instrument that adds nothing leaves the grid as it is shown.
    if (used == 0) continue;
    figures.at(Row::kAfter, Column::kSamples) += used;
    progress.FiguresChanged(figures);
  }
}

}  // namespace slimtune::xm
