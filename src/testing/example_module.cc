/*
 * Composes example modules in memory from note tables and synthetic samples. Pattern functions
 * write notes into a Grid, whose cells become a Pattern, and ExampleModule joins these patterns
 * with three instruments. PatternHeavyModule extends that module with dense patterns and returns
 * its bytes, while SmallModule is built on its own. Orders refer to patterns by index and cells
 * refer to instruments by number, so the lists in ExampleModule must keep their sequence.
 */
#include "testing/example_module.h"

#include <cstdint>
#include <vector>

namespace slimtune::testing {
namespace {

// The samples are tuned so that one period of 32 frames sounds C at note C-4 (8363 Hz).
constexpr std::uint32_t kPeriod = 32;

// Instrument numbers in cells count from 1, so these must follow the sequence of m.instruments in
// ExampleModule; 0 means no instrument.
enum ExampleInstrument : std::uint8_t { kLead = 1, kBass = 2, kPad = 3 };

struct Chord {
  const char* bass;
  const char* pad_low;
  const char* pad_high;
};

constexpr Chord kProgression[4] = {
    {"C-2", "E-4", "G-4"},  // C
    {"A-1", "E-4", "A-4"},  // A minor
    {"F-1", "F-4", "A-4"},  // F
    {"G-1", "D-4", "G-4"},  // G
};

// One melody note every two rows, 32 per 64-row pattern.
constexpr const char* kVerse[32] = {
    "E-5", "---", "G-5", "E-5", "C-5", "---", "D-5", "E-5", "C-5", "---", "A-4",
    "---", "C-5", "E-5", "D-5", "C-5", "A-4", "---", "C-5", "---", "F-5", "E-5",
    "D-5", "C-5", "D-5", "---", "B-4", "---", "G-4", "---", "B-4", "D-5",
};
constexpr const char* kChorus[32] = {
    "G-5", "---", "E-5", "G-5", "C-6", "---", "B-5", "G-5", "A-5", "---", "E-5",
    "---", "C-5", "---", "E-5", "A-5", "F-5", "---", "A-5", "G-5", "F-5", "---",
    "C-5", "---", "D-5", "---", "G-5", "---", "F-5", "---", "D-5", "B-4",
};

// Cells lie row by row, and those not written to stay empty. Callers keep row and channel within
// the size given here.
class Grid {
 public:
  Grid(std::uint16_t rows, int channels)
      : rows_(rows), channels_(channels), cells_(static_cast<std::size_t>(rows) * channels) {}
  Cell& at(int row, int channel) { return cells_[static_cast<std::size_t>(row) * channels_ + channel]; }
  // A key-off releases the sounding note, so its instrument is dropped. Volume 0 leaves the volume
  // column empty, which differs from Volume(0), a set volume of silence (0x10).
  void Note(int row, int channel, const char* note, std::uint8_t instrument, std::uint8_t volume = 0) {
    Cell& c = at(row, channel);
    c.note = NoteNumber(note);
    c.instrument = c.note == kKeyOff ? 0 : instrument;
    c.volume = volume;
  }
  Pattern Build() const { return Pattern::FromCells(rows_, channels_, cells_); }

 private:
  std::uint16_t rows_;
  int channels_;
  std::vector<Cell> cells_;
};

// Volume column value for volume v (0..64).
constexpr std::uint8_t Volume(int v) { return static_cast<std::uint8_t>(0x10 + v); }

// Fills 16 rows from chord_row. The bass plays root, octave, fifth, octave, four rows apart: G-1
// gives G-1, G-2, D-2, G-2. The two pad notes are struck once and ring on.
void Accompaniment(Grid& g, int chord_row, const Chord& chord) {
  const std::uint8_t bass = NoteNumber(chord.bass);
  const std::uint8_t steps[4] = {bass, static_cast<std::uint8_t>(bass + 12),
                                 static_cast<std::uint8_t>(bass + 7), static_cast<std::uint8_t>(bass + 12)};
  for (int i = 0; i < 4; ++i) {
    Cell& c = g.at(chord_row + 4 * i, 1);
    c.note = steps[i];
    c.instrument = kBass;
  }
  g.Note(chord_row, 2, chord.pad_low, kPad, Volume(40));
  g.Note(chord_row, 3, chord.pad_high, kPad, Volume(36));
}

Pattern SongPattern(const char* const (&melody)[32]) {
  Grid g(64, 4);
  for (int chord = 0; chord < 4; ++chord) Accompaniment(g, 16 * chord, kProgression[chord]);
  for (int i = 0; i < 32; ++i) {
    // A skipped "---" leaves the cell empty, so the note before it keeps sounding. The std::string
    // makes this a comparison of text, not of pointers.
    if (std::string(melody[i]) != "---") g.Note(2 * i, 0, melody[i], kLead);
  }
  return g.Build();
}

Pattern EndingPattern() {
  Grid g(32, 4);
  g.Note(0, 0, "E-5", kLead);
  g.Note(2, 0, "G-5", kLead);
  g.Note(4, 0, "C-6", kLead);
  g.Note(0, 1, "C-2", kBass);
  g.Note(8, 1, "C-1", kBass);
  g.Note(0, 2, "E-4", kPad, Volume(40));
  g.Note(0, 3, "G-4", kPad, Volume(36));
  // Keys off at row 24 leave the last eight rows for the instruments' fadeouts.
  for (int ch = 0; ch < 4; ++ch) g.Note(24, ch, "===", 0);
  return g.Build();
}

// A pattern the song never plays.
Pattern UnplayedPattern() {
  Grid g(16, 4);
  // Rows step by two, so row % 4 is 0 or 2: C-3 goes to channel 0 and G-3 to channel 2.
  for (int row = 0; row < 16; row += 2) g.Note(row, row % 4, row % 4 == 0 ? "C-3" : "G-3", kBass);
  g.Note(0, 2, "C-5", kLead, Volume(20));
  return g.Build();
}

}  // namespace

Module ExampleModule() {
  Module m;
  m.name = "slimtune example";
  m.channels = 4;
  m.tempo = 6;
  m.bpm = 125;
  // Index 2, the unplayed pattern, is left out on purpose; reordering m.patterns below means
  // changing these numbers too.
  m.orders = {0, 1, 0, 1, 3};

  Instrument lead;
  lead.name = "square lead";
  // The loop starts after 2 periods and runs for 8, ending at frame 320 of 384, so 64 frames lie
  // behind it. Whole periods let the loop join without a jump in the wave.
  lead.samples.push_back(
      MakeSample(Wave::kSquare, 12 * kPeriod, kPeriod, false, 2 * kPeriod, 8 * kPeriod, 9000));
  lead.samples.back().name = "square";
  lead.samples.back().volume = 36;
  // Its keymap sends every note to the first sample, so no note ever reaches this one.
  lead.samples.push_back(MakeSample(Wave::kSaw, 8 * kPeriod, kPeriod, false, kPeriod, 4 * kPeriod, 9000));
  lead.samples.back().name = "saw (unreachable)";
  lead.SetVolumeEnvelope({{0, 64}, {6, 44}, {30, 30}}, 2);
  lead.SetFadeout(1024);

  Instrument bass;
  bass.name = "triangle bass";
  bass.samples.push_back(
      MakeSample(Wave::kTriangle, 10 * kPeriod, kPeriod, true, kPeriod, 8 * kPeriod, 20000));
  bass.samples.back().name = "triangle";
  bass.samples.back().volume = 52;
  bass.SetVolumeEnvelope({{0, 64}, {12, 40}, {48, 16}});
  bass.SetFadeout(2048);

  Instrument pad;
  pad.name = "sine pad";
  pad.samples.push_back(
      MakeSample(Wave::kSine, 20 * kPeriod, kPeriod, false, 4 * kPeriod, 12 * kPeriod, 14000));
  pad.samples.back().name = "sine";
  pad.samples.back().volume = 40;
  pad.SetVolumeEnvelope({{0, 0}, {10, 48}, {40, 36}, {90, 20}}, 2);
  pad.SetFadeout(512);

  m.instruments = {lead, bass, pad};
  m.patterns = {SongPattern(kVerse), SongPattern(kChorus), UnplayedPattern(), EndingPattern()};
  return m;
}

std::vector<std::uint8_t> PatternHeavyModule(int extra) {
  Module m = ExampleModule();
  std::vector<Cell> cells;
  // Fills the whole pattern with varied cells, so little of it can be packed away. Cell 100, for
  // example, gets note 5, volume 0x34, then 4 and 100.
  for (int i = 0; i < 64 * 32; ++i) {
    cells.push_back({static_cast<std::uint8_t>(1 + i % 96), 1, static_cast<std::uint8_t>(0x10 + i % 64),
                     static_cast<std::uint8_t>(i % 16), static_cast<std::uint8_t>(i)});
  }
  m.channels = 32;
  for (int p = 0; p < extra; ++p) {
    // Must come before the pattern is added, while size() is still the index it will get: 4 for
    // the first extra one. An order is one byte, so `extra` may be at most 252.
    m.orders.push_back(static_cast<std::uint8_t>(m.patterns.size()));
    m.patterns.push_back(Pattern::FromCells(64, 32, cells));
  }
  return Build(m);
}

Module SmallModule() {
  Module m;
  m.orders = {0};
  m.patterns = {Pattern::FromCells(4, 4, {{49, 1}})};
  Instrument instrument;
  instrument.name = "lead";
  // The first sample loops over the first half of its 64 frames; the second has a loop length of
  // 0.
  instrument.samples = {MakeSample(Wave::kSquare, 64, 16, false, 0, 32),
                        MakeSample(Wave::kSine, 32, 16, true, 0, 0)};
  m.instruments = {instrument};
  return m;
}

}  // namespace slimtune::testing
