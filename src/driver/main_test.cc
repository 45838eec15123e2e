// What the binary itself does around a run: the version line, and the screen as text when
// standard output is not a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/run_binary.h"

namespace slimtune {
namespace {

TEST(Main, VersionAloneIsOneLine) {
  const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, {"--version"});
  ASSERT_TRUE(run.exited) << run.Describe();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "SLIMTUNE 1.0\n");
}

TEST(Main, HelpShowsTheUsageScreenAndSucceeds) {
  for (const char* help : {"--help", "-h", "-?"}) {
    SCOPED_TRACE(help);
    const testing::BinaryRun asked = testing::RunBinary(SLIMTUNE_BINARY, {help});
    const testing::BinaryRun refused = testing::RunBinary(SLIMTUNE_BINARY, {});
    ASSERT_TRUE(asked.exited) << asked.Describe();
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(asked.output, refused.output);
    EXPECT_NE(asked.output.find("\nUSAGE : SLIMTUNE.EXE xmfilename [-NP] [-NS] [-NSL] [-NB]\n"), std::string::npos)
        << asked.output;
  }
}

}  // namespace
}  // namespace slimtune
