// What the binary itself does around a run: the version line, and the screen as text and a
// line per module when standard output is not a terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/example_module.h"
#include "testing/optimise.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/tmux.h"
#include "testing/xm_builder.h"
#include "testing/xm_layout.h"

namespace slimtune {
namespace {

using testing::ReadText;

TEST(Main, VersionAloneIsOneLine) {
  const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, {"--version"});
  ASSERT_TRUE(run.exited) << run.Describe();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "SLIMTUNE 1.0\n");
}

// Help asked for is plain text on standard output, as a GNU tool's; the usage screen stays the
// refused command line's.
TEST(Main, HelpIsPlainTextOnStandardOutputAndSucceeds) {
  testing::TempDir dir;
  const testing::SeparateRun refused = testing::RunSeparately(SLIMTUNE_BINARY, dir.path(), {});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.screen.find("\nUSAGE : SLIMTUNE.EXE xmfilename [-NP] [-NS] [-NSL] [-NB]\n"),
            std::string::npos);
  for (const char* help : {"--help", "-h", "-?"}) {
    SCOPED_TRACE(help);
    const testing::SeparateRun asked = testing::RunSeparately(SLIMTUNE_BINARY, dir.path(), {help});
    ASSERT_TRUE(asked.exited) << asked.Describe();
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.log, "");
    EXPECT_TRUE(asked.screen.starts_with("Usage: slimtune ")) << asked.screen;
    // No banner, no screen and no terminal codes: text a pager or grep takes as it is.
    EXPECT_EQ(asked.screen.find("SLIMTUNE.EXE"), std::string::npos);
    EXPECT_EQ(asked.screen.find('\x1b'), std::string::npos);
    // Where this build's installation puts the full text, as its man page names it.
    EXPECT_NE(asked.screen.find("\n  " SLIMTUNE_DOC_FILE "\n"), std::string::npos) << asked.screen;
    for (const char* named : {"--recursive", "--keep-going", "--jobs=N", "--output=DIR|FILE", "--dry-run",
                              "--json", "--quiet", "--version", "-NSL", "Exit status:"}) {
      EXPECT_NE(asked.screen.find(named), std::string::npos) << named;
    }
  }
  // Help and version only when given alone: otherwise the parameter is what it always was.
  const testing::SeparateRun among = testing::RunSeparately(SLIMTUNE_BINARY, dir.path(), {"*.xm", "--help"});
  EXPECT_EQ(among.status, 1);
}

// Three modules in a folder, done from the last name to the first: C.XM is optimised, B.XM,
// cut short inside its first instrument, stops the run, A.XM is never opened.
class BatchLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "music");
    good_ = testing::Build(testing::ExampleModule());
    std::vector<std::uint8_t> bad = good_;
    for (const testing::XmRecord& record : testing::WalkXm(good_).records) {
      if (record.kind == testing::XmRecord::Kind::kInstrumentHeader) {
        bad.resize(record.position + 10);
        break;
      }
    }
    testing::WriteFile(dir_ / "music/A.XM", good_);
    testing::WriteFile(dir_ / "music/B.XM", bad);
    testing::WriteFile(dir_ / "music/C.XM", good_);
  }

  // The run with its screen and its log each sent to a file; returns the exit status.
  int Run(const std::string& redirections) {
    return testing::RunShell("cd " + testing::ShellQuote(dir_.path()) + " && " +
                             testing::ShellQuote(SLIMTUNE_BINARY) + " 'music/*.xm' " + redirections);
  }

  testing::TempDir dir_;
  std::vector<std::uint8_t> good_;
};

TEST_F(BatchLog, EachModuleLeavesALineOnStandardError) {
  ASSERT_EQ(Run(">screen.txt 2>log.txt"), 9);
  const std::size_t after = testing::Optimise(good_).output.size();
  EXPECT_EQ(ReadText(dir_ / "log.txt"), "music/C.XM: " + std::to_string(good_.size()) + " -> " +
                                            std::to_string(after) + " (" +
                                            std::to_string(good_.size() - after) +
                                            " saved)\n"
                                            "music/B.XM: ERROR (9) : Can't read instrument\n");
  // The screen is what it always was: the last panel and the error line below it.
  const std::string screen = ReadText(dir_ / "screen.txt");
  EXPECT_NE(screen.find(" Optimizing XM file : B.XM "), std::string::npos) << screen;
  EXPECT_NE(screen.find("\n   ERROR (9) : Can't read instrument\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("saved)"), std::string::npos) << screen;
}

TEST_F(BatchLog, TheScreenIsTheSameWhereverTheLogGoes) {
  ASSERT_EQ(Run(">first.txt 2>/dev/null"), 9);
  SetUp();  // the modules as they were
  ASSERT_EQ(Run(">second.txt 2>log.txt"), 9);
  EXPECT_EQ(ReadText(dir_ / "first.txt"), ReadText(dir_ / "second.txt"));
  EXPECT_FALSE(ReadText(dir_ / "log.txt").empty());
}

// Scripts total a log by its columns, counted from the end of the line (a module's name may
// hold spaces): over two runs appended to one log, unchanged modules included, they add up.
TEST_F(BatchLog, ALogsFiguresAddUpByTheirColumns) {
  std::filesystem::remove(dir_ / "music/B.XM");
  ASSERT_EQ(Run(">/dev/null 2>>log.txt"), 0);
  testing::WriteFile(dir_ / "music/D.XM", good_);
  ASSERT_EQ(Run("-NB >/dev/null 2>>log.txt"), 0);  // C.XM and A.XM again, once optimised, and D.XM
  std::string total;
  ASSERT_EQ(testing::RunShell("cd " + testing::ShellQuote(dir_.path()) +
                                  " && awk '$(NF-3) == \"->\" { b += $(NF-4); a += $(NF-2) } "
                                  "END { print b \" -> \" a \" (\" b - a \" saved)\" }' log.txt",
                              &total),
            0);
  const std::size_t after = testing::Optimise(good_).output.size();
  const std::size_t before = 3 * good_.size() + 2 * after, written = 5 * after;
  EXPECT_EQ(total, std::to_string(before) + " -> " + std::to_string(written) + " (" +
                       std::to_string(before - written) + " saved)\n");
}

}  // namespace
}  // namespace slimtune
