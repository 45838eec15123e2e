// The real binary started as cron jobs, daemons and pipelines start programs: with standard
// streams closed, or with a log that nobody reads any more. No module ever takes a standard
// stream's number (the log would be written into it), and a log that can't be written changes
// neither the work nor the status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/module_batch.h"
#include "testing/process.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"

namespace slimtune::driver {
namespace {

using namespace std::chrono_literals;

// Modules of 20 to 120 KB: with backups and without, each flushed group holds all of them.
const testing::ModuleBatch& Batch() {
  static const testing::ModuleBatch batch = testing::ModuleBatch::InProcess(6, 0.02);
  return batch;
}

std::vector<std::string> Arguments(bool backups) {
  if (backups) return {"*.xm"};
  return {"*.xm", "-NB"};
}

// Every module optimised, its backup the original (with backups), nothing else in the folder.
void ExpectAllDone(const std::string& dir, bool backups) {
  const testing::DiskState state = Batch().Inspect(dir);
  EXPECT_EQ(testing::ReplacedCount(state), Batch().modules().size()) << testing::Describe(Batch(), state);
  EXPECT_EQ(testing::Violations(Batch(), state, {.backups = backups}), std::vector<std::string>{});
}

TEST(ClosedStreams, NoModuleTakesTheirNumbers) {
  const struct {
    const char* shell;  // as a shell would say it
    std::vector<int> closed;
  } cases[] = {
      {">&- 2>&-", {1, 2}}, {"<&- 2>&-", {0, 2}}, {"<&- >&- 2>&-", {0, 1, 2}}, {"2>&-", {2}}, {"<&-", {0}},
  };
  for (const bool backups : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(backups ? "" : "-NB ") + c.shell);
      testing::TempDir dir;
      Batch().WriteOriginals(dir.path());
      const testing::BinaryRun run =
          testing::RunBinary(SLIMTUNE_BINARY, Arguments(backups), dir.path(), 60s, {.closed = c.closed});
      EXPECT_TRUE(run.exited && run.status == 0) << run.Describe() << "\n" << run.output;
      ExpectAllDone(dir.path(), backups);
    }
  }
}

// Standard output, error or both a pipe whose reader has gone: every write to it fails
// (EPIPE), which would be SIGPIPE, the end of the run, if the program let it.
TEST(ClosedStreams, OutputNobodyReadsChangesNothing) {
  constexpr int kOutput = 1, kError = 2;
  for (const bool backups : {true, false}) {
    for (const int gone : {kOutput, kError, kOutput | kError}) {
      SCOPED_TRACE(std::string(backups ? "" : "-NB ") + (gone & kOutput ? "stdout " : "") +
                   (gone & kError ? "stderr" : ""));
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      close(ends[0]);
      testing::TempDir dir;
      Batch().WriteOriginals(dir.path());
      const testing::BinaryRun run = testing::RunBinary(
          SLIMTUNE_BINARY, Arguments(backups), dir.path(), 60s,
          {.output = gone & kOutput ? ends[1] : -1, .error = gone & kError ? ends[1] : -1});
      close(ends[1]);
      EXPECT_TRUE(run.exited && run.status == 0) << run.Describe() << "\n" << run.output;
      // What still reaches a reader: the screen, or the log.
      const std::string seen = gone & kOutput ? Batch().modules().back().name + ": " : "   All files done !";
      if (gone != (kOutput | kError)) {
        EXPECT_NE(run.output.find(seen), std::string::npos) << run.output;
      }
      ExpectAllDone(dir.path(), backups);
    }
  }
}

}  // namespace
}  // namespace slimtune::driver
