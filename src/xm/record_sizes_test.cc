// Modules as real trackers write them: records at the sizes their own fields declare.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "testing/optimise.h"
#include "testing/render.h"
#include "testing/xm_builder.h"
#include "testing/xm_layout.h"
#include "xm/format_error.h"

namespace slimtune::xm {
namespace {

// Two patterns, one unplayed; an empty instrument between two with looped samples, one of
// which no note reaches.
testing::Module Base() {
  testing::Module small;
  small.channels = 2;
  small.orders = {1, 1};
  std::vector<testing::Cell> cells(8 * 2);
  cells[0] = {49, 1};
  cells[4] = {52, 3};
  cells[8] = {56, 1};
  cells[13] = {61};  // a bare note: instrument 3 is current in channel 2
  small.patterns = {testing::Pattern::FromCells(8, 2, {{50, 3}}), testing::Pattern::FromCells(8, 2, cells)};
  testing::Instrument lead;
  lead.name = "lead";
  lead.samples = {testing::MakeSample(testing::Wave::kSquare, 400, 40, false, 0, 200),
                  testing::MakeSample(testing::Wave::kSaw, 300, 30, true, 100, 100)};
  lead.MapNotes(1, 96, 0);
  testing::Instrument bass;
  bass.name = "bass";
  bass.samples = {testing::MakeSample(testing::Wave::kSine, 600, 60, true, 0, 300)};
  small.instruments = {lead, testing::Instrument{}, bass};
  return small;
}

struct Variant {
  const char* name;
  std::function<void(testing::Module&)> edit;
  // Sizes that players take literally where the program reads FastTracker 2's sizes, or ignore
  // where the program honours them: such a module is refused with this code when it is to be
  // optimised, and left as it is.
  std::optional<FormatError> refused = std::nullopt;
  bool is_refused() const { return refused.has_value(); }
};

const Variant kVariants[] = {
    {"FastTracker 2 sizes", [](testing::Module&) {}},
    {"OpenMPT short header", [](testing::Module& m) { m.header_size = 22; }},
    {"header size below 20", [](testing::Module& m) { m.header_size = 4; },
     FormatError::kHeaderSizeBelowMinimum},
    {"long header",
     [](testing::Module& m) {
       m.header_size = 290;
       m.header_extra.assign(14, 0xEE);
     }},
    {"MilkyTracker 29-byte empty instrument", [](testing::Module& m) { m.instruments[1].size = 29; }},
    {"263-byte empty instrument", [](testing::Module& m) { m.instruments[1].size = 263; }},
    {"instrument size 0 with samples", [](testing::Module& m) { m.instruments[0].size = 0; }},
    {"instrument size below 29",
     [](testing::Module& m) {
       m.instruments[0].size = 0;
       m.instruments[1].size = 3;
     },
     FormatError::kInstrumentHeaderTooShort},
    {"long instrument",
     [](testing::Module& m) {
       m.instruments[0].size = 270;
       m.instruments[0].extra.assign(7, 0x77);
     }},
    {"short instrument with samples", [](testing::Module& m) { m.instruments[2].size = 243; }},
    {"instrument too short for libxmp's patch", [](testing::Module& m) { m.instruments[0].size = 200; }},
    {"sample header size 0", [](testing::Module& m) { m.instruments[0].sample_header_size = 0; }},
    {"long sample headers",
     [](testing::Module& m) {
       m.instruments[0].sample_header_size = 44;
       for (auto& s : m.instruments[0].samples) s.header_extra = {1, 2, 3, 4};
     },
     FormatError::kLongSampleHeaders},
    {"pattern header length 0", [](testing::Module& m) { m.patterns[1].header_length = 0; },
     FormatError::kPatternHeaderTooShort},
    {"long pattern header",
     [](testing::Module& m) {
       m.patterns[1].header_length = 12;
       m.patterns[1].header_extra = {9, 8, 7};
     }},
    {"bytes after the module", [](testing::Module& m) { m.trailing = {'T', 'E', 'X', 'T', 0, 1}; }},
};

// Refused layouts too: with nothing to change, nothing depends on how they are read.
TEST(RealWorldLayouts, NothingToDoGivesTheModuleBackByteForByte) {
  for (const Variant& v : kVariants) {
    testing::Module m = Base();
    v.edit(m);
    const std::vector<std::uint8_t> bytes = Build(m);
    testing::Optimised result = testing::Optimise(bytes, testing::kNothing);
    ASSERT_EQ(result.status, 0) << v.name;
    EXPECT_EQ(result.output, bytes) << v.name;
  }
}

TEST(RealWorldLayouts, OptimisedModulesAreSmallerAndLoadAgain) {
  for (const Variant& v : kVariants) {
    testing::Module m = Base();
    v.edit(m);
    const std::vector<std::uint8_t> bytes = Build(m);
    testing::Optimised result = testing::Optimise(bytes);
    if (v.is_refused()) {
      EXPECT_EQ(result.status, static_cast<int>(*v.refused)) << v.name;
      continue;
    }
    ASSERT_EQ(result.status, 0) << v.name;
    EXPECT_LT(result.output.size(), bytes.size()) << v.name;
    // Optimising again finds nothing more to do.
    testing::Optimised again = testing::Optimise(result.output);
    ASSERT_EQ(again.status, 0) << v.name;
    EXPECT_EQ(again.output, result.output) << v.name;
  }
}

TEST(RealWorldLayouts, OptimisedModulesPlayTheSameInEveryPlayer) {
  for (testing::Player player : {testing::Player::kOpenmpt, testing::Player::kXmp}) {
    if (!testing::PlayerAvailable(player)) {
      std::printf("[ layouts  ] %s is not built in\n", std::string(testing::PlayerName(player)).c_str());
      continue;
    }
    for (const Variant& v : kVariants) {
      if (v.is_refused()) continue;
      testing::Module m = Base();
      v.edit(m);
      const std::vector<std::uint8_t> bytes = Build(m);
      testing::Optimised result = testing::Optimise(bytes);
      ASSERT_EQ(result.status, 0) << v.name;
      const testing::Comparison comparison = testing::Compare(player, bytes, result.output);
      if (comparison.playback == testing::Playback::kOriginalUnplayable) {
        std::printf("[ layouts  ] %s does not load \"%s\": skipped\n",
                    std::string(testing::PlayerName(player)).c_str(), v.name);
        continue;
      }
      EXPECT_EQ(comparison.playback, testing::Playback::kSame)
          << v.name << " in " << testing::PlayerName(player) << ": "
          << testing::Describe(comparison.playback);
      EXPECT_GT(comparison.original_peak, 0.01f) << v.name << " is silent in " << testing::PlayerName(player);
    }
  }
}

// What error 33 rests on: each player reads 40 bytes of every sample header whatever the
// instrument's SampleHeaderSize says, so a module plays as it would with the field saying 40;
// libxmp refuses a size above 256.
TEST(RealWorldLayouts, PlayersReadFortyBytesOfEverySampleHeader) {
  for (std::uint32_t size : {0u, 18u, 39u, 41u, 44u, 256u, 257u}) {
    testing::Module m = Base();
    // The last instrument, so that what follows its sample headers is its own data.
    m.instruments[2].sample_header_size = size;
    for (testing::Sample& s : m.instruments[2].samples) s.header_extra.assign(size > 40 ? size - 40 : 0, 0);
    const std::vector<std::uint8_t> bytes = Build(m);
    std::vector<std::uint8_t> forty = bytes;
    const testing::XmLayout layout = testing::WalkXm(bytes);
    const auto field = std::find_if(layout.fields.rbegin(), layout.fields.rend(),
                                    [](const testing::XmField& f) { return f.name == "SampleHeaderSize"; });
    ASSERT_NE(field, layout.fields.rend());
    testing::SetField(forty, field->offset, field->width, 40);
    for (testing::Player player : {testing::Player::kOpenmpt, testing::Player::kXmp}) {
      if (!testing::PlayerAvailable(player)) continue;
      const std::string name = std::to_string(size) + " in " + std::string(testing::PlayerName(player));
      const auto as_read = testing::Render(player, bytes);
      if (size > 256 && player == testing::Player::kXmp) {
        EXPECT_FALSE(as_read.has_value()) << name;
        continue;
      }
      ASSERT_TRUE(as_read.has_value()) << name;
      EXPECT_TRUE(as_read == testing::Render(player, forty)) << name;
    }
  }
}

}  // namespace
}  // namespace slimtune::xm
