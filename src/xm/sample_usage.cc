#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstring>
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

// What one channel (or, for blocks whose cells can't be placed in channels, the whole song)
// contributes: the instruments named there, and the notes played there without one.
struct Track {
  std::bitset<kInstrumentNumbers> instruments;
  std::bitset<kLastNote + 1> bare_notes;
};

// libxmp reads the keymap only from an instrument record of at least this many bytes; with a
// shorter one every note plays the first sample.
constexpr std::uint64_t kXmpKeymapRecordSize = 241;

// The samples that the notes reach, marked as they are found. Once every sample that holds
// data is marked, nothing in the rest of the song can change the outcome: many songs play
// all their samples, and their walk ends there.
class Marks {
 public:
  explicit Marks(ModuleTables& tables) : tables_(tables) {
    for (std::uint32_t i = 1; i <= tables.instrument_count; ++i) {
      InstrumentEntry& instrument = *tables.instrument(static_cast<int>(i));
      for (int s = 1; s <= instrument.sample_count(); ++s) {
        const SampleEntry& sample = instrument.sample(s);
        if (!sample.used && sample.header->SampleLength.get() != 0) ++unmarked_;
      }
    }
  }

  // Marks every sample that a player may play for the note. A keymap entry beyond the
  // instrument's samples plays its first sample in libopenmpt and nothing in libxmp.
  void Note(int instrument_number, int note) {
    InstrumentEntry* instrument = tables_.instrument(instrument_number);
    if (instrument == nullptr || instrument->sample_count() == 0) return;
    const int s = instrument->patch->Keymap[note - 1];
    MarkIfItHoldsData(instrument->sample(s < instrument->sample_count() ? s + 1 : 1));
    if (instrument->extent.size < kXmpKeymapRecordSize) MarkIfItHoldsData(instrument->sample(1));
  }

  bool all() const { return unmarked_ == 0; }

 private:
  void MarkIfItHoldsData(SampleEntry& sample) {
    if (sample.used || sample.header->SampleLength.get() == 0) return;
    sample.used = true;
    --unmarked_;
  }

  ModuleTables& tables_;
  std::size_t unmarked_ = 0;
};

// Of a packed block, the bytes standing for empty cells (a flag byte naming no field) that
// come first in the eight bytes at `bytes`: most cells of a song are empty.
std::size_t EmptyCellsAhead(const std::uint8_t* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  const std::uint64_t others = word ^ 0x8080808080808080u;  // zero bytes where the cells are empty
  if (others == 0) return sizeof word;
  if constexpr (std::endian::native == std::endian::little) return std::countr_zero(others) / 8;
  return std::countl_zero(others) / 8;
}

void Walk(ModuleTables& tables) {
  Marks marks(tables);
  if (marks.all()) return;
  const int channels = tables.InHeader->ChannelCount.get();
  std::vector<Track> tracks(channels);
  // Blocks that don't hold RowCount x ChannelCount cells can't be placed in channels: their
  // instruments may be current in any channel, and their bare notes may play any instrument.
  Track song;
  std::bitset<kInstrumentNumbers> loose_instruments;
  bool song_needed = false;

  // Whether a block can be placed in channels is known only once all its cells are counted,
  // so each is walked once into channels of its own, which then join the song's or the block's.
  // Only the channels that a block reaches are touched, however many the header declares.
  const int slots = std::max(channels, 1);
  std::vector<Track> block_tracks(slots);
  for (std::uint32_t k = 0; k < tables.pattern_count; ++k) {
    const PatternEntry& pattern = tables.patterns[k];
    const std::size_t size = pattern.header->PackedSize.get();
    if (!pattern.used || size == 0) continue;
    const std::uint8_t* block = pattern.packed;
    std::size_t cells = 0;
    int channel = 0;
    PatternCell cell;
    for (std::size_t position = 0; position < size;) {
      if (size - position >= 8) {
        const std::size_t empty = EmptyCellsAhead(block + position);
        position += empty;
        cells += empty;
        channel += static_cast<int>(empty);
        while (channel >= slots) channel -= slots;
        if (empty == 8) continue;
      }
      if (!DecodeCell(block, size, position, cell)) break;
      ++cells;
      Track& track = block_tracks[channel];
      if (++channel == slots) channel = 0;
      if (cell.Instrument != 0) {
        track.instruments[cell.Instrument] = true;
        song.instruments[cell.Instrument] = true;
      }
      if (cell.Note < 1 || cell.Note > kLastNote) continue;
      if (cell.Instrument != 0) {
        marks.Note(cell.Instrument, cell.Note);
        if (marks.all()) return;
      } else {
        // A note without an instrument number plays the channel's current instrument.
        track.bare_notes[cell.Note] = true;
      }
    }
    const bool by_channel = channels > 0 && cells == std::size_t{pattern.header->RowCount.get()} *
                                                         static_cast<std::size_t>(channels);
    const int reached = static_cast<int>(std::min<std::size_t>(cells, static_cast<std::size_t>(slots)));
    for (int c = 0; c < reached; ++c) {
      Track& from = block_tracks[c];
      if (by_channel) {
        tracks[c].instruments |= from.instruments;
        tracks[c].bare_notes |= from.bare_notes;
      } else {
        loose_instruments |= from.instruments;
        if (from.bare_notes.any()) song_needed = true;
        song.bare_notes |= from.bare_notes;
      }
      from = Track{};
    }
  }

  // Which notes each instrument can play without its number in the cell; gathered first, so
  // that every pair is looked up once however many channels share it. Numbers beyond the
  // loaded instruments play nothing.
  const int last = static_cast<int>(std::min<std::uint32_t>(kInstrumentNumbers - 1, tables.instrument_count));
  std::vector<std::bitset<kLastNote + 1>> bare_notes(last + 1);
  auto gather = [&bare_notes, last](const Track& track, const std::bitset<kInstrumentNumbers>& instruments) {
    if (track.bare_notes.none()) return;
    for (int i = 1; i <= last; ++i) {
      if (instruments.test(i)) bare_notes[i] |= track.bare_notes;
    }
  };
  for (const Track& track : tracks) gather(track, track.instruments | loose_instruments);
  if (song_needed) gather(song, song.instruments);
  for (int i = 1; i <= last; ++i) {
    if (bare_notes[i].none()) continue;
    for (int note = 1; note <= kLastNote; ++note) {
      if (bare_notes[i].test(note)) marks.Note(i, note);
    }
  }
}

// Every sample is kept, also one without data: it counts among the samples after, though
// not before.
void KeepEverySample(ModuleTables& tables) {
  for (std::uint32_t i = 1; i <= tables.instrument_count; ++i) {
    InstrumentEntry& instrument = *tables.instrument(static_cast<int>(i));
    for (int s = 1; s <= instrument.sample_count(); ++s) instrument.sample(s).used = true;
  }
}

}  // namespace

void ScanSampleUsage(ModuleTables& tables, bool remove_samples, Figures& figures, Progress& progress) {
  if (remove_samples) {
    Walk(tables);
  } else {
    KeepEverySample(tables);
  }

  for (std::uint32_t i = 1; i <= tables.instrument_count; ++i) {
    InstrumentEntry& instrument = *tables.instrument(static_cast<int>(i));
    std::int64_t used = 0;
    for (int s = 1; s <= instrument.sample_count(); ++s) used += instrument.sample(s).used;
    // An instrument that adds nothing leaves the grid as it is shown.
    if (used == 0) continue;
    figures.at(Row::kAfter, Column::kSamples) += used;
    progress.FiguresChanged(figures);
  }
}

}  // namespace slimtune::xm
