// The real modules: every one must come back byte for byte when there is nothing to do, and
// play exactly the same after optimisation, to the end of its song, in every player.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "testing/optimise.h"
#include "testing/render.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::xm {
namespace {

std::string Name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

TEST(Corpus, NothingToDoGivesEveryModuleBackByteForByte) {
  const std::vector<std::string> modules = testing::CorpusModules();
  if (modules.empty()) GTEST_SKIP() << "no corpus at ../shared/corpus (set SLIMTUNE_CORPUS)";
  for (const std::string& path : modules) {
    const std::vector<std::uint8_t> bytes = testing::ReadFile(path);
    testing::Optimised result = testing::ForcedRewrite(bytes, testing::kNothing);
    ASSERT_EQ(result.status, 0) << Name(path);
    EXPECT_TRUE(result.output == bytes) << Name(path);
  }
}

// Rendering whole songs twice per module takes a while, so the corpus is split into shards
// that ctest runs side by side: one case per player, switch set and shard.
constexpr int kShards = 3;

struct Playing {
  testing::Player player;
  const char* switches_name;
  testing::Switches switches;
  int shard;
};

std::string CaseName(const Playing& p) {
  return std::string(testing::PlayerName(p.player)) + p.switches_name + "Shard" + std::to_string(p.shard);
}
std::string ParamName(const ::testing::TestParamInfo<Playing>& info) { return CaseName(info.param); }
void PrintTo(const Playing& p, std::ostream* os) { *os << CaseName(p); }

std::vector<Playing> AllPlayings() {
  std::vector<Playing> all;
  for (testing::Player player : {testing::Player::kOpenmpt, testing::Player::kXmp}) {
    for (int shard = 0; shard < kShards; ++shard) {
      all.push_back({player, "Defaults", {}, shard});
      all.push_back({player, "KeepSamples", {.remove_samples = false}, shard});
    }
  }
  return all;
}

class CorpusPlays : public ::testing::TestWithParam<Playing> {};

TEST_P(CorpusPlays, OptimisedModulesPlayBitIdentically) {
  const Playing& p = GetParam();
  if (!testing::PlayerAvailable(p.player))
    GTEST_SKIP() << testing::PlayerName(p.player) << " is not built in";
  const std::vector<std::string> modules = testing::CorpusModules();
  if (modules.empty()) GTEST_SKIP() << "no corpus at ../shared/corpus (set SLIMTUNE_CORPUS)";
  int compared = 0;
  std::ostringstream skipped;
  for (std::size_t m = static_cast<std::size_t>(p.shard); m < modules.size(); m += kShards) {
    const std::string& path = modules[m];
    const std::vector<std::uint8_t> bytes = testing::ReadFile(path);
    testing::Optimised result = testing::Optimise(bytes, p.switches);
    ASSERT_EQ(result.status, 0) << Name(path);
    const testing::Comparison comparison = testing::Compare(p.player, bytes, result.output);
    if (comparison.playback == testing::Playback::kOriginalUnplayable) {
      skipped << " " << Name(path);
      continue;
    }
    EXPECT_EQ(comparison.playback, testing::Playback::kSame)
        << Name(path) << ": " << testing::Describe(comparison.playback);
    ++compared;
  }
  std::printf("[ corpus   ] %s: %d modules compared\n", std::string(testing::PlayerName(p.player)).c_str(),
              compared);
  if (!skipped.str().empty()) {
    std::printf("[ corpus   ] not loaded by %s, skipped:%s\n",
                std::string(testing::PlayerName(p.player)).c_str(), skipped.str().c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Players, CorpusPlays, ::testing::ValuesIn(AllPlayings()), ParamName);

}  // namespace
}  // namespace slimtune::xm
