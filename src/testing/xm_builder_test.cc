/*
 * Checks the XM module builder from the outside: tests describe a Module, turn it into bytes with
 * Build and compare those bytes with offsets and values worked out by hand. The record size tests
 * change one base module per variant, walk both files by their own size fields and compare them
 * record by record; with libopenmpt available, the variants are also loaded and rendered. The
 * remaining tests cover cell packing, sample and note helpers, file access and the example song.
 * Each test builds its own modules, and the only shared state is the constant variant table.
 */
#include "testing/example_module.h"
#include "testing/xm_builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef SLIMTUNE_HAVE_OPENMPT
#include "testing/render.h"
#endif

namespace slimtune::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a little-endian value. Because at() throws beyond the end, a module that is too short
// fails the test instead of giving stray bytes.
std::uint32_t Le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at) | b.at(at + 1) << 8);
}
// Le16 returns an unsigned 32-bit value, so shifting the upper half by 16 keeps its top bit
// without touching a sign.
std::uint32_t Le32(const Bytes& b, std::size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }
// Unlike Slice, this does not check the range; at + width must not exceed the size of b.
std::string Text(const Bytes& b, std::size_t at, std::size_t width) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + width));
}
// A range beyond the end records a failure and gives an empty result, so the calling test goes on
// and can report its other mismatches too.
Bytes Slice(const Bytes& b, std::size_t at, std::size_t length) {
  EXPECT_LE(at + length, b.size());
  if (at + length > b.size()) return {};
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
               b.begin() + static_cast<std::ptrdiff_t>(at + length));
}
// Gives the zero-filled form of a text field. s must fit into width, because the unsigned
// subtraction would wrap otherwise.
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
  // The list is row-major with two channels: row 0 holds the full cell and an empty one, row 1 an
  // empty one and {50, 2}.
  m.patterns.push_back(Pattern::FromCells(2, 2, {{49, 1, 0x40, 0x0C, 0x20}, {}, {}, {50, 2}}));
  m.patterns.push_back(Pattern{.rows = 32});
  Instrument a;
  a.name = "with samples";
  a.type = 7;
  // Both ends are included, and the 1 is a zero-based sample index, so these notes play s2.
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
  // The size counts from offset 60, where the field itself lies: 20 bytes of fields plus 256 order
  // entries. 60 + 276 = 336 is where the patterns begin.
  EXPECT_EQ(Le32(b, 60), 276u);
  EXPECT_EQ(Le16(b, 64), 3u);  // song length
  EXPECT_EQ(Le16(b, 66), 1u);
  EXPECT_EQ(Le16(b, 68), 2u);
  EXPECT_EQ(Le16(b, 70), 2u);  // patterns
  EXPECT_EQ(Le16(b, 72), 2u);  // instruments
  EXPECT_EQ(Le16(b, 74), 1u);
  EXPECT_EQ(Le16(b, 76), 5u);
  EXPECT_EQ(Le16(b, 78), 140u);
  EXPECT_EQ(Slice(b, 80, 4), (Bytes{1, 0, 1, 0}));
  // The order table keeps its full 256 slots however few orders there are, and the unused ones are
  // zero.
  EXPECT_EQ(Slice(b, 84, 336 - 84), Bytes(336 - 84, 0));

  // Pattern 0: all five fields in five bytes, empty cells as 0x80, note and instrument behind
  // the flag byte 0x83.
  const Bytes packed0 = {49, 1, 0x40, 0x0C, 0x20, 0x80, 0x80, 0x83, 50, 2};
  // at is the start of the record being checked. It advances by the expected sizes and not by the
  // fields read, so a record of the wrong length shows up in every later check.
  std::size_t at = 336;
  EXPECT_EQ(Le32(b, at), 9u);
  EXPECT_EQ(b[at + 4], 0);
  EXPECT_EQ(Le16(b, at + 5), 2u);
  EXPECT_EQ(Le16(b, at + 7), packed0.size());
  EXPECT_EQ(Slice(b, at + 9, packed0.size()), packed0);
  // The pattern takes its 9-byte header and 10 packed bytes, so the next one starts at 336 + 19 =
  // 355.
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
  // The 96 keymap bytes start at offset 33 and note n is at index n - 1. These three checks cover
  // both sides of the lower edge of the mapped range and its upper end.
  EXPECT_EQ(b[at + 33 + 47], 0);  // note 48
  EXPECT_EQ(b[at + 33 + 48], 1);  // note 49
  EXPECT_EQ(b[at + 33 + 95], 1);  // note 96
  // The patch starts right after the keymap, at 33 + 96 = 129, and the patch constants are offsets
  // from there.
  EXPECT_EQ(Le16(b, at + 129 + patch::kFadeout), 0x1234u);
  EXPECT_EQ(b[at + 129 + patch::kVolumeType], 0);  // envelopes off by default
  at += 263;
  EXPECT_EQ(Le32(b, at), 5u);
  EXPECT_EQ(Le32(b, at + 4), 1u);
  EXPECT_EQ(Le32(b, at + 8), 3u);
  EXPECT_EQ(b[at + 12], 50);
  // -16 as a two's complement byte. The relative note of -12 appears as 0xF4 in the same way.
  EXPECT_EQ(b[at + 13], 0xF0);
  EXPECT_EQ(b[at + 14], kLoopForward);
  EXPECT_EQ(b[at + 15], 99);
  EXPECT_EQ(b[at + 16], 0xF4);
  EXPECT_EQ(b[at + 17], 0xAD);
  EXPECT_EQ(Text(b, at + 18, 22), Padded("first", 22));
  at += 40;
  // The declared length goes into the header unchanged, although only two bytes of data follow for
  // this sample.
  EXPECT_EQ(Le32(b, at), 7u);
  EXPECT_EQ(Text(b, at + 18, 22), Padded("second", 22));
  at += 40;
  // Five bytes of s1 and two of s2 follow each other directly. A builder that trusted the declared
  // length of 7 would have padded the second sample.
  EXPECT_EQ(Slice(b, at, 7), (Bytes{1, 2, 3, 4, 5, 9, 8}));
  at += 7;

  // The empty instrument: 33 bytes, no keymap.
  EXPECT_EQ(Le32(b, at), 33u);
  EXPECT_EQ(Text(b, at + 4, 22), Padded("empty", 22));
  EXPECT_EQ(Le16(b, at + 27), 0u);
  EXPECT_EQ(Le32(b, at + 29), 40u);
  at += 33;
  EXPECT_EQ(Slice(b, at, 2), (Bytes{0xEE, 0xFF}));
  // The sum of all the sizes must be the file size, so no stray byte can follow the trailing ones.
  EXPECT_EQ(b.size(), at + 2);
}

TEST(XmBuilderLayout, LiesGoIntoTheFieldsOnly) {
  Module m;
  m.id = "Extended Modulx: ";
  m.eof_mark = 0x00;
  // These three counts are set by hand and contradict the vectors, which hold one entry each.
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
  // 336 + 9 is the start of the instrument, as the default pattern is a bare header, and 27 is the
  // offset of the sample count in it.
  EXPECT_EQ(Le16(b, 336 + 9 + 27), 17u);
  // What was described is written: one pattern, one instrument, one sample.
  EXPECT_EQ(b.size(), 336u + 9 + 263 + 40 + 3);
}

TEST(XmBuilderLayout, TwentyCharacterNamesFillTheirFields) {
  Module m;
  m.name = "12345678901234567890";
  m.tracker = "abcdefghijklmnopqrst";
  const Bytes b = Build(m);
  // Twenty characters leave no room for a terminating zero. The checks around byte 37 show that
  // the name neither loses its last character nor runs into the mark after it.
  EXPECT_EQ(Text(b, 17, 20), m.name);
  EXPECT_EQ(b[37], 0x1A);
  EXPECT_EQ(Text(b, 38, 20), m.tracker);
}

TEST(XmBuilderLayout, RefusesWhatItCannotWrite) {
  // Each entry breaks a single rule. The name limits are 20 bytes for module and tracker and 22
  // for instruments and samples; the id must be exactly 17 bytes and this one has 16. An extra
  // byte is refused because the default record size ends where the known fields end.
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
  for (const auto& [what, change] : cases) {
    Module m;
    m.orders = {0};
    m.patterns.push_back(Pattern{});
    Instrument ins;
    ins.samples.push_back(Sample{.data = {1}});
    m.instruments = {ins, Instrument{}};
    // The unchanged module must build first; otherwise a fault in the common setup could pass as
    // the expected refusal.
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
  // A flag byte is 0x80 plus 1 for the note, 2 for the instrument, 4 for the volume, 8 for the
  // effect and 16 for the parameter, so four fields without volume give 0x80 + 1 + 2 + 8 + 16 =
  // 0x9B. Five fields go without a flag byte, and a reader tells the two forms apart by bit 7 of
  // the first byte. That is why a note of 0x80 needs the flag byte 0x9F before it.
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
    // A pattern made only of empty cells stores no block at all, so the single 0x80 from PackCell
    // must not appear in it.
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
  // Six cells are expected for 3 rows of 2 channels. The given ones end at row 1, channel 0, and
  // the last three 0x80 bytes are padding.
  EXPECT_EQ(p.packed, (Bytes{0x80, 0x81, 2, 0x81, 3, 0x80, 0x80, 0x80}));
}

TEST(XmBuilderCells, AnEmptyPatternHasNoBlock) {
  // All 256 cells are given explicitly here, so it is their emptiness and not their absence that
  // removes the block.
  const Pattern p = Pattern::FromCells(64, 4, std::vector<Cell>(256));
  EXPECT_EQ(p.rows, 64);
  EXPECT_TRUE(p.packed.empty());
}

TEST(XmBuilderCells, RefusesMoreCellsThanTheGridHolds) {
  // Five cells exceed the 2 * 2 grid.
  EXPECT_THROW(Pattern::FromCells(2, 2, std::vector<Cell>(5)), std::invalid_argument);
  // Zero channels are refused even though an empty list would fit into an empty grid.
  EXPECT_THROW(Pattern::FromCells(2, 0, {}), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Record sizes. Each variant changes some size fields of one base module; the file is then
// walked by the sizes its fields declare, and every record must hold the bytes of the same
// record in the FastTracker 2 layout, cut or extended as its size says.

Module VariantBase() {
  // The variants rely on this shape: instrument index 1 has no samples, the other two have some,
  // and the first has two, so that the order of sample headers and data matters.
  Module m;
  m.name = "variants";
  m.channels = 2;
  m.orders = {0, 1, 0};
  // 16 rows of 2 channels. The index is row * 2 + channel, so cells[8] is row 4, channel 0 and
  // cells[17] is row 8, channel 1.
  std::vector<Cell> cells(32);
  cells[0] = {.note = 49, .instrument = 1};
  cells[1] = {.note = 37, .instrument = 3, .volume = 0x30};
  cells[8] = {.note = 53, .instrument = 1};
  cells[16] = {.note = 56, .instrument = 1, .effect = 0x0C, .parameter = 0x20};
  cells[17] = {.note = 44, .instrument = 3};
  m.patterns.push_back(Pattern::FromCells(16, 2, cells));
  // A pattern without a block makes the walk handle a packed size of zero.
  m.patterns.push_back(Pattern{.rows = 8});
  Instrument lead;
  lead.name = "lead";
  lead.samples.push_back(MakeSample(Wave::kSquare, 256, 32, false, 32, 192));
  lead.samples.back().name = "square";
  // The samples mix 8 and 16 bits, so byte and frame counts differ: this one has 128 frames in 256
  // bytes.
  lead.samples.push_back(MakeSample(Wave::kSaw, 128, 32, true, 0, 64));
  lead.samples.back().name = "saw";
  Instrument empty;
  empty.name = "nothing";
  Instrument bass;
  bass.name = "bass";
  bass.samples.push_back(MakeSample(Wave::kSine, 320, 32, true, 64, 128));
  bass.samples.back().name = "sine";
  m.instruments = {lead, empty, bass};
  return m;
}

// Where the records of a module lie, found through its size fields.
struct Walk {
  // Counted from the start of the file, so it includes the 60 bytes before the size field.
  std::size_t header = 0;  // bytes
  struct Record {
    std::size_t at = 0, size = 0;
  };
  std::vector<Record> patterns;     // the header; the block follows it
  std::vector<Record> instruments;  // the record without sample headers
  // The outer index is the instrument and the inner one the sample, here and in sample_data.
  // Instruments without samples have an empty entry.
  std::vector<std::vector<Record>> sample_headers;
  std::vector<std::vector<Record>> sample_data;
  // The offset just after the last record, where trailing bytes begin.
  std::size_t end = 0;
};

// Reads the file front to back with one running offset, using nothing but its own fields. A size
// below a record's minimum is replaced by the FastTracker 2 size, while larger sizes are taken as
// they are. The counts must match the records really present, or the walk reads the wrong bytes as
// size fields.
Walk WalkModule(const Bytes& b) {
  Walk w;
  const std::uint32_t header_size = Le32(b, 60);
  // The 20 fixed bytes from offset 60 are the minimum. A size of 23 puts the first pattern at 83,
  // while 19 falls back to 276 and puts it at 336.
  w.header = 60 + (header_size < 20 ? 276 : header_size);
  std::size_t at = w.header;
  for (std::uint32_t p = 0; p < Le16(b, 70); ++p) {
    const std::uint32_t length = Le32(b, at);
    const std::size_t size = length < 9 ? 9 : length;
    w.patterns.push_back({at, size});
    // The packed size stays at byte 7 even if the header is longer, and the block starts after the
    // whole header, extra bytes included. at must still be the start of the record when this is
    // read.
    at += size + Le16(b, at + 7);
  }
  for (std::uint32_t i = 0; i < Le16(b, 72); ++i) {
    const std::uint32_t size_field = Le32(b, at);
    // The count is needed before the size is known, since the fallback size depends on it. It ends
    // at byte 28, which is why 29 is the smallest size accepted.
    const std::uint32_t count = Le16(b, at + 27);
    // A size of 28 without samples becomes 33 and a size of 0 with samples becomes 263, but 29 is
    // kept in both cases.
    const std::size_t size = size_field >= 29 ? size_field : count ? 263 : 33;
    // The field takes bytes 29 to 32. In a shorter record those bytes already belong to whatever
    // follows, so 0 is used, and that leads to the default of 40 below.
    const std::uint32_t sh_field = size >= 33 ? Le32(b, at + 29) : 0;
    const std::size_t sh_size = sh_field < 40 ? 40 : sh_field;
    w.instruments.push_back({at, size});
    at += size;
    // An entry is added even when count is 0, which keeps both lists in step with instruments.
    w.sample_headers.emplace_back();
    w.sample_data.emplace_back();
    for (std::uint32_t s = 0; s < count; ++s) {
      w.sample_headers.back().push_back({at, sh_size});
      at += sh_size;
    }
    // All headers of an instrument come before its first sample data, so the data can only be
    // placed once the loop above has moved at past the last header.
    for (const Walk::Record& sh : w.sample_headers.back()) {
      const std::uint32_t length = Le32(b, sh.at);
      w.sample_data.back().push_back({at, length});
      at += length;
    }
  }
  w.end = at;
  return w;
}

// The record of `size` bytes at `at`, with its size fields cleared: the record's own size in
// bytes 0 to 3 and, in an instrument, SampleHeaderSize in bytes 29 to 32.
Bytes WithoutSizeFields(const Bytes& b, std::size_t at, std::size_t size) {
  Bytes r = Slice(b, at, size);
  // The variants change these fields on purpose and the tests check them separately; left in, they
  // would make every comparison fail. A pattern header has 9 bytes, so the bound limits the
  // clearing there to bytes 0 to 3.
  for (std::size_t i : {0, 1, 2, 3, 29, 30, 31, 32}) {
    if (i < r.size()) r[i] = 0;
  }
  return r;
}

// One way to change the base module and the record sizes that WalkModule must then find.
struct Variant {
  const char* name;
  std::function<void(Module&)> change;
  // These are the sizes in effect and not the stored fields: a stored header size of 19 is listed
  // as 336. The header counts from the start of the file, the others from the start of their
  // record.
  std::size_t header, pattern_header, instrument, empty_instrument, sample_header;
  // libopenmpt reads the variant as the base module and plays it the same. It does not for
  // sizes that it takes literally (below the minimum) or ignores (SampleHeaderSize), nor for
  // order entries that a short header lacks (it reads SongLength entries from offset 80 on).
  bool libopenmpt_agrees = true;
};

// GoogleTest finds this overload by argument type and uses it to name the parameter in its
// messages, where it would otherwise dump the bytes of the object.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// Leaves instruments without samples alone, because their known part is 33 bytes and not 263, and
// their size is varied separately.
void ForSampledInstruments(Module& m, const std::function<void(Instrument&)>& f) {
  for (Instrument& ins : m.instruments) {
    if (!ins.samples.empty()) f(ins);
  }
}

const std::vector<Variant>& Variants() {
  // The table is built at the first call, so it is ready when the tests are registered, whatever
  // the order of static initialization. The five numbers after each change follow the member order
  // of Variant.
  static const std::vector<Variant> variants = {
      {"Ft2Sizes", [](Module&) {}, 336, 9, 263, 33, 40},
      {"OpenMptShortHeader", [](Module& m) { m.header_size = 20 + 3; }, 83, 9, 263, 33, 40},
      {"HeaderHoldingOneOrder", [](Module& m) { m.header_size = 21; }, 81, 9, 263, 33, 40, false},
      {"HeaderSizeBelowMinimum", [](Module& m) { m.header_size = 19; }, 336, 9, 263, 33, 40, false},
      {"HeaderSizeZero", [](Module& m) { m.header_size = 0; }, 336, 9, 263, 33, 40, false},
      {"HeaderWithoutOrderTable", [](Module& m) { m.header_size = 20; }, 80, 9, 263, 33, 40, false},
      {"HeaderWithExtraBytesThenZeros",
       [](Module& m) {
         // 60 + 284 = 344 is 8 bytes beyond the usual 336. Four of them are given and Build has to
         // fill the other four with zeros.
         m.header_size = 284;
         m.header_extra = {1, 2, 3, 4};
       },
       344, 9, 263, 33, 40},
      {"LongHeaderZeroFilled", [](Module& m) { m.header_size = 300; }, 360, 9, 263, 33, 40},
      {"PatternHeaderLengthZero",
       [](Module& m) {
         // The stored length is 0, but the builder still writes 9 bytes and the walk reads them as
         // 9.
         for (Pattern& p : m.patterns) p.header_length = 0;
       },
       336, 9, 263, 33, 40, false},
      {"PatternHeaderWithExtraBytes",
       [](Module& m) {
         for (Pattern& p : m.patterns) {
           // The 9 known bytes and 2 extra ones fill the header exactly.
           p.header_length = 11;
           p.header_extra = {0xAA, 0xBB};
         }
       },
       336, 11, 263, 33, 40},
      {"MilkyTrackerEmptyInstrument", [](Module& m) { m.instruments[1].size = 29; }, 336, 9, 263, 29, 40},
      {"EmptyInstrumentOf263Bytes", [](Module& m) { m.instruments[1].size = 263; }, 336, 9, 263, 263, 40},
      {"EmptyInstrumentSizeBelowMinimum", [](Module& m) { m.instruments[1].size = 28; }, 336, 9, 263, 33, 40,
       false},
      {"EmptyInstrumentWithExtraBytes",
       [](Module& m) {
         // 33 known bytes plus 7 extra ones make 40.
         m.instruments[1].size = 40;
         m.instruments[1].extra = {7, 6, 5, 4, 3, 2, 1};
       },
       336, 9, 263, 40, 40},
      {"InstrumentSizeZero", [](Module& m) { ForSampledInstruments(m, [](Instrument& i) { i.size = 0; }); },
       336, 9, 263, 33, 40},
      {"InstrumentOf29BytesWithSamples",
       [](Module& m) { ForSampledInstruments(m, [](Instrument& i) { i.size = 29; }); }, 336, 9, 29, 33, 40},
      {"InstrumentCutInItsKeymap",
       [](Module& m) { ForSampledInstruments(m, [](Instrument& i) { i.size = 100; }); }, 336, 9, 100, 33, 40},
      {"InstrumentWithExtraBytes",
       [](Module& m) {
         ForSampledInstruments(m, [](Instrument& i) {
           // The three extra bytes lie behind the full 263 and before the first sample header.
           i.size = 266;
           i.extra = {0x11, 0x22, 0x33};
         });
       },
       336, 9, 266, 33, 40},
      {"SampleHeaderSizeZero",
       [](Module& m) {
         // This includes the empty instrument, which stores the field although no sample header
         // follows it.
         for (Instrument& i : m.instruments) i.sample_header_size = 0;
       },
       336, 9, 263, 33, 40},
      {"SampleHeaderWithExtraBytes",
       [](Module& m) {
         ForSampledInstruments(m, [](Instrument& i) {
           // Each sample header grows from 40 to 42 bytes, and both samples of the first
           // instrument must move accordingly.
           i.sample_header_size = 42;
           for (Sample& s : i.samples) s.header_extra = {0xC0, 0xDE};
         });
       },
       336, 9, 263, 33, 42, false},
      {"BytesAfterTheModule",
       [](Module& m) {
         m.trailing = {'t', 'e', 'x', 't', 0};
       },
       336, 9, 263, 33, 40},
      {"EverythingShortAtOnce",
       [](Module& m) {
         // The header keeps 20 fixed bytes and the three orders in use, so it ends at 60 + 23 =
         // 83. Together with the 29-byte instrument, this shows that two shortened records still
         // line up.
         m.header_size = 23;
         m.instruments[1].size = 29;
       },
       83, 9, 263, 29, 40},
  };
  return variants;
}

class RecordSizes : public ::testing::TestWithParam<Variant> {};

TEST_P(RecordSizes, EveryRecordStoresTheBytesItsSizeDeclares) {
  const Variant& v = GetParam();
  const Module base_module = VariantBase();
  // The change works on a copy, so that the base stays available for comparison.
  Module module = base_module;
  v.change(module);
  const Bytes base = Build(base_module);
  const Bytes b = Build(module);
  const Walk bw = WalkModule(base);
  const Walk w = WalkModule(b);

  // The header: the FastTracker 2 header cut to its size, or followed by the extra bytes and
  // zeros. Its own HeaderSize field lies within the cleared size bytes of neither, so compare
  // the parts around it.
  ASSERT_EQ(w.header, v.header);
  EXPECT_EQ(Le32(b, 60), module.header_size);
  // The part that both layouts have in common: all 336 bytes for a long header, or 81 when only
  // one order is left.
  const std::size_t known_header = std::min<std::size_t>(w.header, 336);
  EXPECT_EQ(Slice(b, 0, 60), Slice(base, 0, 60));
  // Bytes 60 to 63 are skipped because the size differs between the two files. The smallest header
  // in the table is 80 bytes, so the subtraction cannot wrap.
  EXPECT_EQ(Slice(b, 64, known_header - 64), Slice(base, 64, known_header - 64));
  Bytes header_tail = module.header_extra;
  // Zeros make up for extra bytes that were not given: a header of 360 without any expects 24
  // zeros. For a cut header both sides are empty.
  header_tail.resize(w.header - known_header, 0);
  EXPECT_EQ(Slice(b, known_header, w.header - known_header), header_tail);

  // This must stop the test on a mismatch, as the loop uses the same index for both lists.
  ASSERT_EQ(w.patterns.size(), module.patterns.size());
  for (std::size_t p = 0; p < w.patterns.size(); ++p) {
    SCOPED_TRACE("pattern " + std::to_string(p));
    const auto [at, size] = w.patterns[p];
    ASSERT_EQ(size, v.pattern_header);
    // The field must hold the number as it was set, even where the walk uses another: 0 is stored
    // while size is 9.
    EXPECT_EQ(Le32(b, at), module.patterns[p].header_length);
    // The same record is looked up at its own offset in each file, since a changed size before it
    // shifts everything after it.
    EXPECT_EQ(WithoutSizeFields(b, at, 9), WithoutSizeFields(base, bw.patterns[p].at, 9));
    Bytes extra = module.patterns[p].header_extra;
    extra.resize(size - 9, 0);
    EXPECT_EQ(Slice(b, at + 9, size - 9), extra);
    EXPECT_EQ(Slice(b, at + size, module.patterns[p].packed.size()), module.patterns[p].packed);
  }

  ASSERT_EQ(w.instruments.size(), module.instruments.size());
  for (std::size_t i = 0; i < w.instruments.size(); ++i) {
    SCOPED_TRACE("instrument " + std::to_string(i + 1));
    const Instrument& ins = module.instruments[i];
    const auto [at, size] = w.instruments[i];
    // The bytes that the builder has content for: 33 without samples, and 263 with keymap and
    // patch.
    const std::size_t fixed = ins.samples.empty() ? 33 : 263;
    ASSERT_EQ(size, ins.samples.empty() ? v.empty_instrument : v.instrument);
    // An unset size stands for the full known record. A set one must appear as it is, so 28 is
    // expected here even though the walk takes 33.
    EXPECT_EQ(Le32(b, at), ins.size.value_or(fixed));
    const std::size_t known = std::min(size, fixed);
    // A record of 29 bytes ends before this field, and reading it would give bytes of the next
    // record.
    if (known >= 33) {
      EXPECT_EQ(Le32(b, at + 29), ins.sample_header_size.value_or(40));
    }
    EXPECT_EQ(WithoutSizeFields(b, at, known), WithoutSizeFields(base, bw.instruments[i].at, known));
    Bytes extra = ins.extra;
    // An empty instrument of 263 bytes without extra bytes expects 263 - 33 = 230 zeros here, and
    // a cut record expects nothing.
    extra.resize(size - known, 0);
    EXPECT_EQ(Slice(b, at + known, size - known), extra);

    ASSERT_EQ(w.sample_headers[i].size(), ins.samples.size());
    for (std::size_t s = 0; s < ins.samples.size(); ++s) {
      SCOPED_TRACE("sample " + std::to_string(s + 1));
      const auto [sh_at, sh_size] = w.sample_headers[i][s];
      ASSERT_EQ(sh_size, v.sample_header);
      // The known 40 bytes include the data length, which no variant changes, so they can be
      // compared whole.
      EXPECT_EQ(Slice(b, sh_at, 40), Slice(base, bw.sample_headers[i][s].at, 40));
      Bytes sh_extra = ins.samples[s].header_extra;
      sh_extra.resize(sh_size - 40, 0);
      EXPECT_EQ(Slice(b, sh_at + 40, sh_size - 40), sh_extra);
      const auto [data_at, data_size] = w.sample_data[i][s];
      // data_size comes from the header in the file and not from the module, so this checks length
      // and content together.
      EXPECT_EQ(Slice(b, data_at, data_size), ins.samples[s].data);
    }
  }
  // Everything after the walk's end must be the trailing bytes. In variants without any, the walk
  // has to end exactly at the end of the file.
  EXPECT_EQ(Slice(b, w.end, b.size() - w.end), module.trailing);
}

#ifdef SLIMTUNE_HAVE_OPENMPT
// libopenmpt loads every variant; where it reads the sizes as we do, it finds the same module
// and plays it exactly as the FastTracker 2 layout.
TEST_P(RecordSizes, LibopenmptLoadsTheVariant) {
  const Variant& v = GetParam();
  const Module base_module = VariantBase();
  Module module = base_module;
  v.change(module);
  const std::optional<ModuleInfo> info = Inspect(Build(module));
  // Must stop the test here, because the checks below dereference info.
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE(Render(Build(module), 60).has_value());
  // The remaining variants are only required to load and render; the test passes for them at this
  // point.
  if (!v.libopenmpt_agrees) return;
  EXPECT_EQ(info->title, "variants");
  EXPECT_EQ(info->channels, 2);
  EXPECT_EQ(info->patterns, 2);
  EXPECT_EQ(info->pattern_rows, (std::vector<int>{16, 8}));
  EXPECT_EQ(info->instrument_names, (std::vector<std::string>{"lead", "nothing", "bass"}));
  EXPECT_EQ(info->sample_names, (std::vector<std::string>{"square", "saw", "sine"}));
  EXPECT_EQ(info->orders, (std::vector<int>{0, 1, 0}));
  const std::optional<std::vector<float>> audio = Render(Build(module), 60);
  // Two silent renderings would also be equal, so the comparison below needs proof of sound first.
  EXPECT_GT(Peak(*audio), 0.01f);
  // The comparison is exact, without a tolerance, as both files should lead to the same
  // computation.
  EXPECT_TRUE(*audio == *Render(Build(base_module), 60));
}
#endif

INSTANTIATE_TEST_SUITE_P(Variants, RecordSizes, ::testing::ValuesIn(Variants()),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           // GoogleTest allows only letters, digits and underscores in these names
                           // and needs them to be unique, which new variants must respect.
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Sample data helpers.

TEST(XmBuilderSamples, DeltaEncodingStoresDifferences) {
  // The steps are taken modulo 256: -3 - 5 = -8 gives 0xF8, -128 - (-3) = -125 gives 0x83, and 127
  // - (-128) = 255 gives 0xFF.
  EXPECT_EQ(DeltaEncode8({0, 10, 5, -3, -128, 127}), (Bytes{0, 10, 0xFB, 0xF8, 0x83, 0xFF}));
  // Two bytes per step, low byte first, wrapping at 16 bits: 0x7FFF - (-1) = 0x8000 becomes 00 80.
  EXPECT_EQ(DeltaEncode16({0x0100, -1, 0x7FFF}), (Bytes{0x00, 0x01, 0xFF, 0xFE, 0x00, 0x80}));
  EXPECT_TRUE(DeltaEncode8({}).empty());
}

TEST(XmBuilderSamples, MakeSampleCountsLoopsInBytes) {
  const Sample s8 = MakeSample(Wave::kSquare, 100, 20, false, 10, 60);
  EXPECT_EQ(s8.data.size(), 100u);
  EXPECT_EQ(s8.type, kLoopForward);
  EXPECT_EQ(s8.loop_start, 10u);
  EXPECT_EQ(s8.loop_length, 60u);
  // An unset length lets Build declare the size of the data itself.
  EXPECT_FALSE(s8.length.has_value());

  // The same arguments with 16 bits double the data size and both loop fields, because frames are
  // turned into bytes.
  const Sample s16 = MakeSample(Wave::kSine, 100, 20, true, 10, 60);
  EXPECT_EQ(s16.data.size(), 200u);
  EXPECT_EQ(s16.type, kLoopForward | kSixteenBit);
  EXPECT_EQ(s16.loop_start, 20u);
  EXPECT_EQ(s16.loop_length, 120u);

  const Sample unlooped = MakeSample(Wave::kSaw, 50, 10, false, 0, 0);
  EXPECT_EQ(unlooped.type, 0);
  EXPECT_EQ(unlooped.loop_length, 0u);

  // The loop would end at 50 + 51 = 101, one beyond the last of 100 frames.
  EXPECT_THROW(MakeSample(Wave::kSine, 100, 20, false, 50, 51), std::invalid_argument);
}

TEST(XmBuilderSamples, SquareWaveDecodesToItsLevels) {
  // With a period of 4, two frames are high and two are low. The amplitude is on the 16-bit scale,
  // so 0x4000 becomes 64 in an 8-bit sample.
  const Sample s = MakeSample(Wave::kSquare, 8, 4, false, 0, 0, 0x4000);
  std::int8_t level = 0;
  std::vector<int> decoded;
  for (std::uint8_t d : s.data) {
    // Undoes the delta coding with a wrapping sum. The step from -64 up to 64 is 128, which reads
    // as -128, and only the cast back to 8 bits turns -192 into 64.
    level = static_cast<std::int8_t>(level + static_cast<std::int8_t>(d));
    decoded.push_back(level);
  }
  EXPECT_EQ(decoded, (std::vector<int>{64, 64, -64, -64, 64, 64, -64, -64}));
}

TEST(XmBuilderNotes, NamesGiveNoteNumbers) {
  EXPECT_EQ(NoteNumber("C-0"), 1);
  // The number is octave * 12 + semitone + 1: 4 * 12 + 0 + 1 = 49. Sharps and flats that name the
  // same key give the same number.
  EXPECT_EQ(NoteNumber("C-4"), 49);
  EXPECT_EQ(NoteNumber("C#4"), 50);
  EXPECT_EQ(NoteNumber("Db4"), 50);
  EXPECT_EQ(NoteNumber("A-4"), 58);
  EXPECT_EQ(NoteNumber("B-7"), 96);
  EXPECT_EQ(NoteNumber("---"), 0);
  EXPECT_EQ(NoteNumber("==="), kKeyOff);
  // These cover a wrong letter, an octave above 7, a flat that would go below note 1, a missing
  // character, a small letter and an unknown accidental.
  for (const char* bad : {"H-4", "C-8", "Cb0", "C4", "c-4", "C?4"}) {
    EXPECT_THROW(NoteNumber(bad), std::invalid_argument) << bad;
  }
}

// ---------------------------------------------------------------------------------------------
// Files.

std::string TempPath(const char* name) {
  // The process id keeps test programs that run at the same time from using each other's files.
  return ::testing::TempDir() + "slimtune_builder_" + std::to_string(getpid()) + "_" + name;
}

TEST(XmBuilderFiles, WriteThenReadGivesTheSameBytes) {
  const std::string path = TempPath("roundtrip.xm");
  Bytes big(20000);
  // As 7 is odd, i * 7 runs through all 256 byte values, so zeros and line ends are included and
  // any text conversion would show.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  WriteFile(path, big);
  EXPECT_EQ(ReadFile(path), big);
  // Writing nothing over the large file checks that old content is cut off, and that an empty file
  // can be read without an error.
  WriteFile(path, {});
  EXPECT_TRUE(ReadFile(path).empty());
  std::remove(path.c_str());
}

TEST(XmBuilderFiles, FailuresThrow) {
  EXPECT_THROW(ReadFile(TempPath("does-not-exist")), std::runtime_error);
  // The parent directory does not exist, so the file cannot be opened for writing.
  EXPECT_THROW(WriteFile(TempPath("no-such-dir/x.xm"), {1}), std::runtime_error);
}

// ---------------------------------------------------------------------------------------------
// The example song of the demo.

TEST(ExampleModule, HasWhatTheDemoShowsOff) {
  const Module m = ExampleModule();
  ASSERT_NO_THROW(Build(m));
  // A pattern that the order table never plays.
  std::vector<bool> played(m.patterns.size());
  for (std::uint8_t o : m.orders) {
    // Stops before an order that names no pattern could index past the end of played.
    ASSERT_LT(o, m.patterns.size());
    played[o] = true;
  }
  // Exactly one pattern must be left out of the order table, so adding an order for it or another
  // unused pattern breaks this test.
  EXPECT_EQ(std::count(played.begin(), played.end(), false), 1);

  ASSERT_GE(m.instruments.size(), 2u);
  ASSERT_LE(m.instruments.size(), 3u);
  int unreachable = 0;
  for (const Instrument& ins : m.instruments) {
    SCOPED_TRACE(ins.name);
    ASSERT_FALSE(ins.samples.empty());
    for (std::size_t s = 0; s < ins.samples.size(); ++s) {
      const Sample& sample = ins.samples[s];
      // Looped, with data after the loop end.
      EXPECT_NE(sample.type & 3, 0);
      // Both sides are in bytes, so the comparison holds for 8-bit and 16-bit samples alike. It is
      // strict: at least one byte must lie after the loop.
      EXPECT_GT(sample.data.size(), sample.loop_start + sample.loop_length);
      // The keymap holds zero-based sample indices. An index that no note maps to belongs to a
      // sample that cannot be played through this instrument.
      if (std::find(ins.keymap.begin(), ins.keymap.end(), s) == ins.keymap.end()) ++unreachable;
    }
  }
  // The count runs over all instruments together, so only one of them may have such a sample.
  EXPECT_EQ(unreachable, 1);
}

}  // namespace
}  // namespace slimtune::testing
