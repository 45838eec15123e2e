// The builder's bytes: every field of a module at its offset, and cells packed as FastTracker 2
// packs them.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testing/xm_builder.h"
#include "testing/xm_builder_test_support.h"

namespace slimtune::testing {
namespace {

// The range must lie within b, since the iterators are not checked.
std::string Text(const Bytes& b, std::size_t at, std::size_t width) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + width));
}
// s must not be longer than width: the subtraction is unsigned and would wrap to a huge count.
std::string Padded(const std::string& s, std::size_t width) {
  return s + std::string(width - s.size(), '\0');
}

// ---------------------------------------------------------------------------------------------
// The layout of a module with FastTracker 2's record sizes, field by field.

TEST(XmBuilderLayout, Ft2ModuleHasEveryFieldAtItsOffset) {
  Module m;
  m.name = "layout";
  m.tracker = "tracker";
  m.version = 0x0104;
  m.restart = 1;
  m.channels = 2;
  m.flags = 1;
  m.tempo = 5;
  m.bpm = 140;
  m.orders = {1, 0, 1};
  // Cells run along the channels of a row first, so {50, 2} is row 1, channel 1, and the two empty
  // cells lie between it and the first.
  m.patterns.push_back(Pattern::FromCells(2, 2, {{49, 1, 0x40, 0x0C, 0x20}, {}, {}, {50, 2}}));
  m.patterns.push_back(Pattern{.rows = 32});
  Instrument a;
  a.name = "with samples";
  a.type = 7;
  a.MapNotes(49, 96, 1);
  a.SetFadeout(0x1234);
  Sample s1;
  s1.data = {1, 2, 3, 4, 5};
  s1.loop_start = 1;
  s1.loop_length = 3;
  s1.volume = 50;
  s1.finetune = -16;
  s1.type = kLoopForward;
  s1.panning = 99;
  s1.relative_note = -12;
  s1.reserved = 0xAD;
  s1.name = "first";
  Sample s2;
  s2.data = {9, 8};
  s2.length = 7;  // a lie: two bytes are stored
  s2.name = "second";
  a.samples = {s1, s2};
  Instrument empty;
  empty.name = "empty";
  m.instruments = {a, empty};
  m.trailing = {0xEE, 0xFF};
  const Bytes b = Build(m);

  EXPECT_EQ(Text(b, 0, 17), "Extended Module: ");
  EXPECT_EQ(Text(b, 17, 20), Padded("layout", 20));
  EXPECT_EQ(b[37], 0x1A);
  EXPECT_EQ(Text(b, 38, 20), Padded("tracker", 20));
  EXPECT_EQ(Le16(b, 58), 0x0104u);
  // HeaderSize counts from its own offset 60: 20 bytes of fields and 256 order entries make 276,
  // and the first pattern starts at 60 + 276 = 336.
  EXPECT_EQ(Le32(b, 60), 276u);
  EXPECT_EQ(Le16(b, 64), 3u);  // song length
  EXPECT_EQ(Le16(b, 66), 1u);
  EXPECT_EQ(Le16(b, 68), 2u);
  EXPECT_EQ(Le16(b, 70), 2u);  // patterns
  EXPECT_EQ(Le16(b, 72), 2u);  // instruments
  EXPECT_EQ(Le16(b, 74), 1u);
  EXPECT_EQ(Le16(b, 76), 5u);
  EXPECT_EQ(Le16(b, 78), 140u);
  // The order table has 256 slots from offset 80. The three orders fill the first ones and the
  // rest up to 336 must be zero.
  EXPECT_EQ(Slice(b, 80, 4), (Bytes{1, 0, 1, 0}));
  EXPECT_EQ(Slice(b, 84, 336 - 84), Bytes(336 - 84, 0));

  // Pattern 0: all five fields in five bytes, empty cells as 0x80, note and instrument behind
  // the flag byte 0x83.
  const Bytes packed0 = {49, 1, 0x40, 0x0C, 0x20, 0x80, 0x80, 0x83, 50, 2};
  // From here on at holds the start of the current record and moves on by the size that record
  // should have, so one wrong size also breaks the checks after it.
  std::size_t at = 336;
  EXPECT_EQ(Le32(b, at), 9u);
  EXPECT_EQ(b[at + 4], 0);
  EXPECT_EQ(Le16(b, at + 5), 2u);
  EXPECT_EQ(Le16(b, at + 7), packed0.size());
  EXPECT_EQ(Slice(b, at + 9, packed0.size()), packed0);
  at += 9 + packed0.size();
  // Pattern 1 is empty: a header and no block.
  EXPECT_EQ(Le32(b, at), 9u);
  EXPECT_EQ(Le16(b, at + 5), 32u);
  EXPECT_EQ(Le16(b, at + 7), 0u);
  at += 9;

  // Instrument 1 with its patch and two sample headers, then the data in sample order.
  EXPECT_EQ(Le32(b, at), 263u);
  EXPECT_EQ(Text(b, at + 4, 22), Padded("with samples", 22));
  EXPECT_EQ(b[at + 26], 7);
  EXPECT_EQ(Le16(b, at + 27), 2u);
  EXPECT_EQ(Le32(b, at + 29), 40u);
  // The keymap starts at byte 33 and is indexed by note - 1. MapNotes(49, 96, 1) includes both
  // ends, so index 47 keeps sample 0 while 48 to 95 hold 1.
  EXPECT_EQ(b[at + 33 + 47], 0);  // note 48
  EXPECT_EQ(b[at + 33 + 48], 1);  // note 49
  EXPECT_EQ(b[at + 33 + 95], 1);  // note 96
  // The patch follows the 96 keymap bytes: 33 + 96 = 129.
  EXPECT_EQ(Le16(b, at + 129 + patch::kFadeout), 0x1234u);
  EXPECT_EQ(b[at + 129 + patch::kVolumeType], 0);  // envelopes off by default
  at += 263;
  EXPECT_EQ(Le32(b, at), 5u);
  EXPECT_EQ(Le32(b, at + 4), 1u);
  EXPECT_EQ(Le32(b, at + 8), 3u);
  EXPECT_EQ(b[at + 12], 50);
  // Signed fields are stored as two's complement bytes: -16 is 0xF0 here, and the relative note
  // -12 is 0xF4 below.
  EXPECT_EQ(b[at + 13], 0xF0);
  EXPECT_EQ(b[at + 14], kLoopForward);
  EXPECT_EQ(b[at + 15], 99);
  EXPECT_EQ(b[at + 16], 0xF4);
  EXPECT_EQ(b[at + 17], 0xAD);
  EXPECT_EQ(Text(b, at + 18, 22), Padded("first", 22));
  at += 40;
  // The header repeats the declared length of 7, although s2 stores two bytes.
  EXPECT_EQ(Le32(b, at), 7u);
  EXPECT_EQ(Text(b, at + 18, 22), Padded("second", 22));
  at += 40;
  // The seven bytes are five of s1 and two of s2. The false length of s2 adds no padding, and all
  // the data comes after both headers.
  EXPECT_EQ(Slice(b, at, 7), (Bytes{1, 2, 3, 4, 5, 9, 8}));
  at += 7;

  // The empty instrument: 33 bytes, no keymap.
  EXPECT_EQ(Le32(b, at), 33u);
  EXPECT_EQ(Text(b, at + 4, 22), Padded("empty", 22));
  EXPECT_EQ(Le16(b, at + 27), 0u);
  EXPECT_EQ(Le32(b, at + 29), 40u);
  at += 33;
  EXPECT_EQ(Slice(b, at, 2), (Bytes{0xEE, 0xFF}));
  // An exact total proves that nothing follows the trailing bytes: 336 + 19 + 9 + 263 + 80 + 7 +
  // 33 + 2 = 749.
  EXPECT_EQ(b.size(), at + 2);
}

TEST(XmBuilderLayout, LiesGoIntoTheFieldsOnly) {
  Module m;
  m.id = "Extended Modulx: ";
  m.eof_mark = 0x00;
  // A count that is set replaces the one Build would take from the vectors, but it does not change
  // how many records are written.
  m.song_length = 300;
  m.pattern_count = 9;
  m.instrument_count = 200;
  m.orders = {0};
  m.patterns.push_back(Pattern{});
  Instrument ins;
  ins.sample_count = 17;
  ins.samples.push_back(Sample{.data = {1, 2, 3}});
  m.instruments.push_back(ins);
  const Bytes b = Build(m);
  EXPECT_EQ(Text(b, 0, 17), "Extended Modulx: ");
  EXPECT_EQ(b[37], 0);
  EXPECT_EQ(Le16(b, 64), 300u);
  EXPECT_EQ(Le16(b, 70), 9u);
  EXPECT_EQ(Le16(b, 72), 200u);
  // The default pattern has no block, so the instrument starts at 336 + 9 and its sample count
  // lies 27 bytes into it.
  EXPECT_EQ(Le16(b, 336 + 9 + 27), 17u);
  // What was described is written: one pattern, one instrument, one sample.
  EXPECT_EQ(b.size(), 336u + 9 + 263 + 40 + 3);
}

TEST(XmBuilderLayout, TwentyCharacterNamesFillTheirFields) {
  Module m;
  m.name = "12345678901234567890";
  m.tracker = "abcdefghijklmnopqrst";
  const Bytes b = Build(m);
  // A name of full width has no terminating zero; the next field follows it at once.
  EXPECT_EQ(Text(b, 17, 20), m.name);
  EXPECT_EQ(b[37], 0x1A);
  EXPECT_EQ(Text(b, 38, 20), m.tracker);
}

TEST(XmBuilderLayout, RefusesWhatItCannotWrite) {
  // Each change breaks one rule. The names, orders and packed block go one over their limit, and
  // the extras have no enlarged size field to hold them.
  const std::vector<std::pair<const char*, std::function<void(Module&)>>> cases = {
      {"module name of 21 bytes", [](Module& m) { m.name = std::string(21, 'x'); }},
      {"tracker name of 21 bytes", [](Module& m) { m.tracker = std::string(21, 'x'); }},
      {"id text not 17 bytes", [](Module& m) { m.id = "Extended Module:"; }},
      {"257 orders", [](Module& m) { m.orders.assign(257, 0); }},
      {"header extra without room", [](Module& m) { m.header_extra = {1}; }},
      {"pattern extra without room", [](Module& m) { m.patterns[0].header_extra = {1}; }},
      {"packed block over 65535 bytes", [](Module& m) { m.patterns[0].packed.assign(65536, 0x80); }},
      {"instrument extra without room", [](Module& m) { m.instruments[0].extra = {1}; }},
      {"empty instrument extra without room", [](Module& m) { m.instruments[1].extra = {1}; }},
      {"sample extra without room", [](Module& m) { m.instruments[0].samples[0].header_extra = {1}; }},
      {"instrument name of 23 bytes", [](Module& m) { m.instruments[0].name = std::string(23, 'x'); }},
      {"sample name of 23 bytes", [](Module& m) { m.instruments[0].samples[0].name = std::string(23, 'x'); }},
  };
  // The module is built anew for each case and must build before the change, so the exception can
  // only come from that change. Instrument 0 has a sample and instrument 1 has none, because the
  // cases address them by index.
  for (const auto& [what, change] : cases) {
    Module m;
    m.orders = {0};
    m.patterns.push_back(Pattern{});
    Instrument ins;
    ins.samples.push_back(Sample{.data = {1}});
    m.instruments = {ins, Instrument{}};
    EXPECT_NO_THROW(Build(m)) << what;
    change(m);
    EXPECT_THROW(Build(m), std::invalid_argument) << what;
  }
}

// ---------------------------------------------------------------------------------------------
// Cell packing.

TEST(XmBuilderCells, PacksEachCellTheFastTracker2Way) {
  struct Case {
    const char* what;
    Cell cell;
    Bytes packed;
  };
  // The flag byte is 0x80 plus one bit per field present: 1 note, 2 instrument, 4 volume, 8
  // effect, 16 parameter. Effect and parameter give 0x80 + 8 + 16 = 0x98. With all five fields the
  // flag byte is dropped, unless the note has bit 7 set and would itself be taken for a flag byte.
  const std::vector<Case> cases = {
      {"empty", {}, {0x80}},
      {"note only", {.note = 49}, {0x81, 49}},
      {"note and instrument", {.note = 49, .instrument = 2}, {0x83, 49, 2}},
      {"instrument only", {.instrument = 3}, {0x82, 3}},
      {"volume only", {.volume = 0x30}, {0x84, 0x30}},
      {"effect and parameter", {.effect = 0x0F, .parameter = 3}, {0x98, 0x0F, 3}},
      {"four fields keep the flag byte",
       {.note = 1, .instrument = 1, .effect = 1, .parameter = 1},
       {0x9B, 1, 1, 1, 1}},
      {"all five in five bytes", {97, 1, 0x10, 0x0E, 0xC4}, {97, 1, 0x10, 0x0E, 0xC4}},
      {"a note with bit 7 set keeps the flag byte", {0x80, 1, 1, 1, 1}, {0x9F, 0x80, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    Bytes out;
    PackCell(c.cell, out);
    EXPECT_EQ(out, c.packed) << c.what;
    const Pattern p = Pattern::FromCells(1, 1, {c.cell});
    // FromCells drops the block when every cell is empty, so this case differs from what PackCell
    // writes.
    if (c.packed == Bytes{0x80}) {
      EXPECT_TRUE(p.packed.empty()) << c.what;
    } else {
      EXPECT_EQ(p.packed, c.packed) << c.what;
    }
  }
}

TEST(XmBuilderCells, FromCellsIsRowMajorAndPadsMissingCells) {
  const Pattern p = Pattern::FromCells(3, 2, {{}, {.note = 2}, {.note = 3}});
  EXPECT_EQ(p.rows, 3);
  // The grid has 3 * 2 = 6 cells and three are given. Row 0 is 0x80 and note 2, row 1 is note 3
  // and a padded cell, and row 2 is two padded cells.
  EXPECT_EQ(p.packed, (Bytes{0x80, 0x81, 2, 0x81, 3, 0x80, 0x80, 0x80}));
}

TEST(XmBuilderCells, AnEmptyPatternHasNoBlock) {
  // Packed one by one, these 64 * 4 cells would take 256 bytes of 0x80. The row count must survive
  // without them.
  const Pattern p = Pattern::FromCells(64, 4, std::vector<Cell>(256));
  EXPECT_EQ(p.rows, 64);
  EXPECT_TRUE(p.packed.empty());
}

TEST(XmBuilderCells, RefusesMoreCellsThanTheGridHolds) {
  // The grid holds 2 * 2 = 4 cells, so the fifth has no place.
  EXPECT_THROW(Pattern::FromCells(2, 2, std::vector<Cell>(5)), std::invalid_argument);
  // No cell is given here, so it is the channel count of 0 itself that is refused.
  EXPECT_THROW(Pattern::FromCells(2, 0, {}), std::invalid_argument);
}

}  // namespace
}  // namespace slimtune::testing
