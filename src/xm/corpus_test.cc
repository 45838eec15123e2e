// The real modules: every one must come back byte for byte when there is nothing to do, and
// play exactly the same after optimisation.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/optimise.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"
#ifdef SLIMTUNE_HAVE_OPENMPT
#include "testing/render.h"
#endif

namespace slimtune::xm {
namespace {

std::string Name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

TEST(Corpus, NothingToDoGivesEveryModuleBackByteForByte) {
  const std::vector<std::string> modules = testing::CorpusModules();
  if (modules.empty()) GTEST_SKIP() << "no corpus at ../shared/corpus (set SLIMTUNE_CORPUS)";
  for (const std::string& path : modules) {
    const std::vector<std::uint8_t> bytes = testing::ReadFile(path);
    testing::Optimised result = testing::Optimise(bytes, testing::kNothing);
    ASSERT_EQ(result.status, 0) << Name(path);
    EXPECT_TRUE(result.output == bytes) << Name(path);
  }
}

#ifdef SLIMTUNE_HAVE_OPENMPT
TEST(Corpus, OptimisedModulesPlayBitIdentically) {
  const std::vector<std::string> modules = testing::CorpusModules();
  if (modules.empty()) GTEST_SKIP() << "no corpus at ../shared/corpus (set SLIMTUNE_CORPUS)";
  int optimised = 0;
  std::uint64_t saved = 0;
  for (const std::string& path : modules) {
    const std::vector<std::uint8_t> bytes = testing::ReadFile(path);
    testing::Optimised result = testing::Optimise(bytes);
    ASSERT_EQ(result.status, 0) << Name(path);
    const auto before = testing::Render(bytes);
    const auto after = testing::Render(result.output);
    ASSERT_TRUE(before.has_value()) << Name(path);
    ASSERT_TRUE(after.has_value()) << Name(path);
    EXPECT_TRUE(*before == *after) << Name(path) << " plays differently";
    ++optimised;
    saved += bytes.size() - result.output.size();
  }
  std::printf("[ corpus   ] %d modules optimised, %llu bytes saved\n", optimised,
              static_cast<unsigned long long>(saved));
}
#endif

}  // namespace
}  // namespace slimtune::xm
