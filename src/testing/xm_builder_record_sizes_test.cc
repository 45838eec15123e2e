// The builder's record sizes: a module written with other sizes than FastTracker 2's still
// holds every record's bytes where its size fields say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/xm_builder.h"
#include "testing/xm_builder_test_support.h"

#ifdef SLIMTUNE_HAVE_OPENMPT
#include "testing/render.h"
#endif

namespace slimtune::testing {
namespace {

// ---------------------------------------------------------------------------------------------
// Record sizes. Each variant changes some size fields of one base module; the file is then
// walked by the sizes its fields declare, and every record must hold the bytes of the same
// record in the FastTracker 2 layout, cut or extended as its size says.

Module VariantBase() {
  Module m;
  m.name = "variants";
  m.channels = 2;
  m.orders = {0, 1, 0};
  std::vector<Cell> cells(32);
  cells[0] = {.note = 49, .instrument = 1};
  cells[1] = {.note = 37, .instrument = 3, .volume = 0x30};
  cells[8] = {.note = 53, .instrument = 1};
  cells[16] = {.note = 56, .instrument = 1, .effect = 0x0C, .parameter = 0x20};
  cells[17] = {.note = 44, .instrument = 3};
  m.patterns.push_back(Pattern::FromCells(16, 2, cells));
  m.patterns.push_back(Pattern{.rows = 8});
  Instrument lead;
  lead.name = "lead";
  lead.samples.push_back(MakeSample(Wave::kSquare, 256, 32, false, 32, 192));
  lead.samples.back().name = "square";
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
  std::size_t header = 0;  // bytes
  struct Record {
    std::size_t at = 0, size = 0;
  };
  std::vector<Record> patterns;     // the header; the block follows it
  std::vector<Record> instruments;  // the record without sample headers
  std::vector<std::vector<Record>> sample_headers;
  std::vector<std::vector<Record>> sample_data;
  std::size_t end = 0;
};

Walk WalkModule(const Bytes& b) {
  Walk w;
  const std::uint32_t header_size = Le32(b, 60);
  w.header = 60 + (header_size < 20 ? 276 : header_size);
  std::size_t at = w.header;
  for (std::uint32_t p = 0; p < Le16(b, 70); ++p) {
    const std::uint32_t length = Le32(b, at);
    const std::size_t size = length < 9 ? 9 : length;
    w.patterns.push_back({at, size});
    at += size + Le16(b, at + 7);
  }
  for (std::uint32_t i = 0; i < Le16(b, 72); ++i) {
    const std::uint32_t size_field = Le32(b, at);
    const std::uint32_t count = Le16(b, at + 27);
    const std::size_t size = size_field >= 29 ? size_field : count ? 263 : 33;
    const std::uint32_t sh_field = size >= 33 ? Le32(b, at + 29) : 0;
    const std::size_t sh_size = sh_field < 40 ? 40 : sh_field;
    w.instruments.push_back({at, size});
    at += size;
    w.sample_headers.emplace_back();
    w.sample_data.emplace_back();
    for (std::uint32_t s = 0; s < count; ++s) {
      w.sample_headers.back().push_back({at, sh_size});
      at += sh_size;
    }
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
  for (std::size_t i : {0, 1, 2, 3, 29, 30, 31, 32}) {
    if (i < r.size()) r[i] = 0;
  }
  return r;
}

struct Variant {
  const char* name;
  std::function<void(Module&)> change;
  std::size_t header, pattern_header, instrument, empty_instrument, sample_header;
  // libopenmpt reads the variant as the base module and plays it the same. It does not for
  // sizes that it takes literally (below the minimum) or ignores (SampleHeaderSize), nor for
  // order entries that a short header lacks (it reads SongLength entries from offset 80 on).
  bool libopenmpt_agrees = true;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

void ForSampledInstruments(Module& m, const std::function<void(Instrument&)>& f) {
  for (Instrument& ins : m.instruments) {
    if (!ins.samples.empty()) f(ins);
  }
}

const std::vector<Variant>& Variants() {
  static const std::vector<Variant> variants = {
      {"Ft2Sizes", [](Module&) {}, 336, 9, 263, 33, 40},
      {"OpenMptShortHeader", [](Module& m) { m.header_size = 20 + 3; }, 83, 9, 263, 33, 40},
      {"HeaderHoldingOneOrder", [](Module& m) { m.header_size = 21; }, 81, 9, 263, 33, 40, false},
      {"HeaderSizeBelowMinimum", [](Module& m) { m.header_size = 19; }, 336, 9, 263, 33, 40, false},
      {"HeaderSizeZero", [](Module& m) { m.header_size = 0; }, 336, 9, 263, 33, 40, false},
      {"HeaderWithoutOrderTable", [](Module& m) { m.header_size = 20; }, 80, 9, 263, 33, 40, false},
      {"HeaderWithExtraBytesThenZeros",
       [](Module& m) {
         m.header_size = 284;
         m.header_extra = {1, 2, 3, 4};
       },
       344, 9, 263, 33, 40},
      {"LongHeaderZeroFilled", [](Module& m) { m.header_size = 300; }, 360, 9, 263, 33, 40},
      {"PatternHeaderLengthZero",
       [](Module& m) {
         for (Pattern& p : m.patterns) p.header_length = 0;
       },
       336, 9, 263, 33, 40, false},
      {"PatternHeaderWithExtraBytes",
       [](Module& m) {
         for (Pattern& p : m.patterns) {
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
           i.size = 266;
           i.extra = {0x11, 0x22, 0x33};
         });
       },
       336, 9, 266, 33, 40},
      {"SampleHeaderSizeZero",
       [](Module& m) {
         for (Instrument& i : m.instruments) i.sample_header_size = 0;
       },
       336, 9, 263, 33, 40},
      {"SampleHeaderWithExtraBytes",
       [](Module& m) {
         ForSampledInstruments(m, [](Instrument& i) {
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
  const std::size_t known_header = std::min<std::size_t>(w.header, 336);
  EXPECT_EQ(Slice(b, 0, 60), Slice(base, 0, 60));
  EXPECT_EQ(Slice(b, 64, known_header - 64), Slice(base, 64, known_header - 64));
  Bytes header_tail = module.header_extra;
  header_tail.resize(w.header - known_header, 0);
  EXPECT_EQ(Slice(b, known_header, w.header - known_header), header_tail);

  ASSERT_EQ(w.patterns.size(), module.patterns.size());
  for (std::size_t p = 0; p < w.patterns.size(); ++p) {
    SCOPED_TRACE("pattern " + std::to_string(p));
    const auto [at, size] = w.patterns[p];
    ASSERT_EQ(size, v.pattern_header);
    EXPECT_EQ(Le32(b, at), module.patterns[p].header_length);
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
    const std::size_t fixed = ins.samples.empty() ? 33 : 263;
    ASSERT_EQ(size, ins.samples.empty() ? v.empty_instrument : v.instrument);
    EXPECT_EQ(Le32(b, at), ins.size.value_or(fixed));
    const std::size_t known = std::min(size, fixed);
    if (known >= 33) {
      EXPECT_EQ(Le32(b, at + 29), ins.sample_header_size.value_or(40));
    }
    EXPECT_EQ(WithoutSizeFields(b, at, known), WithoutSizeFields(base, bw.instruments[i].at, known));
    Bytes extra = ins.extra;
    extra.resize(size - known, 0);
    EXPECT_EQ(Slice(b, at + known, size - known), extra);

    ASSERT_EQ(w.sample_headers[i].size(), ins.samples.size());
    for (std::size_t s = 0; s < ins.samples.size(); ++s) {
      SCOPED_TRACE("sample " + std::to_string(s + 1));
      const auto [sh_at, sh_size] = w.sample_headers[i][s];
      ASSERT_EQ(sh_size, v.sample_header);
      EXPECT_EQ(Slice(b, sh_at, 40), Slice(base, bw.sample_headers[i][s].at, 40));
      Bytes sh_extra = ins.samples[s].header_extra;
      sh_extra.resize(sh_size - 40, 0);
      EXPECT_EQ(Slice(b, sh_at + 40, sh_size - 40), sh_extra);
      const auto [data_at, data_size] = w.sample_data[i][s];
      EXPECT_EQ(Slice(b, data_at, data_size), ins.samples[s].data);
    }
  }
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
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE(Render(Build(module), 60).has_value());
  if (!v.libopenmpt_agrees) return;
  EXPECT_EQ(info->title, "variants");
  EXPECT_EQ(info->channels, 2);
  EXPECT_EQ(info->patterns, 2);
  EXPECT_EQ(info->pattern_rows, (std::vector<int>{16, 8}));
  EXPECT_EQ(info->instrument_names, (std::vector<std::string>{"lead", "nothing", "bass"}));
  EXPECT_EQ(info->sample_names, (std::vector<std::string>{"square", "saw", "sine"}));
  EXPECT_EQ(info->orders, (std::vector<int>{0, 1, 0}));
  const std::optional<std::vector<float>> audio = Render(Build(module), 60);
  EXPECT_GT(Peak(*audio), 0.01f);
  EXPECT_TRUE(*audio == *Render(Build(base_module), 60));
}
#endif

INSTANTIATE_TEST_SUITE_P(Variants, RecordSizes, ::testing::ValuesIn(Variants()),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace slimtune::testing
