// The closing lines of a run that sums up: what they say of the modules and folders left.
#include "driver/report/run_totals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace slimtune::driver {
namespace {

// Feeds Add one report for each way a module or folder can end, then compares the whole struct, so
// a count that lands in a wrong field fails as well as one that is missing.
TEST(RunTotals, TheReportsCountInTheirPlaces) {
  RunTotals totals;
  // Designated initializers must follow the order in which ModuleReport declares its fields, so
  // moving a field there breaks these lines.
  totals.Add({.path = "a/X.XM", .done = true, .before = 100, .after = 80, .error = {}});
  // An unchanged module is still a module done: it adds to `modules` and puts its 50 bytes on both
  // sides.
  totals.Add({.path = "a/Y.XM", .done = true, .before = 50, .after = 50, .error = {}, .unchanged = true});
  totals.Add({.path = "a/BAD.XM", .error = "ERROR (4) : Can't read XM header", .passed_by = true});
  totals.Add({.path = "b/",
              .error = "ERROR (26) : Can't read directory",
              .passed_by = true,
              .folder = true,
              .code = 26});
  // Code 3 on a folder counts twice over, in folders_left and in folders_unwritten; the 26 above
  // counts in folders_left alone.
  totals.Add({.path = "c/",
              .error = "ERROR (3) : Can't create tempfile",
              .passed_by = true,
              .folder = true,
              .code = 3});
  // A module's own temporary file that could not be made is the module's, not its folder's.
  totals.Add({.path = "a/W.XM", .error = "ERROR (3) : Can't create tempfile", .passed_by = true, .code = 3});
  // The module that stops a run counts for nothing.
  totals.Add({.path = "a/Z.XM", .error = "ERROR (18) : Can't write sample data"});
  // The two modules done give 100 + 50 = 150 and 80 + 50 = 130 bytes, and BAD.XM and W.XM are the
  // two left. `folders` stays 0 because Add does not touch it.
  EXPECT_EQ(totals, (RunTotals{.modules = 2,
                               .left = 2,
                               .folders = 0,
                               .folders_left = 2,
                               .folders_unwritten = 1,
                               .before = 150,
                               .after = 130}));
}

TEST(RunTotals, TheClosingLinesSayWhatWasLeft) {
  struct Case {
    // folders_left includes the unwritten ones, so {1, 3, 2} stands for one module left, 3 - 2 = 1
    // folder unread and two unwritten.
    std::int64_t left, folders_left, folders_unwritten;
    const char* done;
    const char* log_end;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, "   All files done !", ", 0 left as they were\n"},
      {1, 0, 0, "   Done, 1 module left as it was !", ", 1 left as they were\n"},
      {2, 0, 0, "   Done, 2 modules left as they were !", ", 2 left as they were\n"},
      {0, 1, 0, "   Done, 1 folder could not be read !", ", 0 left as they were, 1 folder not read\n"},
      {3, 2, 0, "   Done, 3 modules left as they were, 2 folders could not be read !",
       ", 3 left as they were, 2 folders not read\n"},
      {0, 1, 1, "   Done, 1 folder could not be written !", ", 0 left as they were, 1 folder not written\n"},
      {1, 3, 2,
       "   Done, 1 module left as it was, 1 folder could not be read, 2 folders could not be written !",
       ", 1 left as they were, 1 folder not read, 2 folders not written\n"},
  };
  for (const Case& c : cases) {
    // Names the case by its expected line when one of the three checks below fails.
    SCOPED_TRACE(c.done);
    // The modules, folders and bytes are the same in every case, so the summary stays put and only
    // the words about what was left vary.
    const RunTotals totals{.modules = 4,
                           .left = c.left,
                           .folders = 2,
                           .folders_left = c.folders_left,
                           .folders_unwritten = c.folders_unwritten,
                           .before = 10,
                           .after = 7};
    // The {} is a Closing with nothing_written false, which gives the "saved" wording and no
    // closing remark.
    EXPECT_EQ(DoneLine(totals, {}), c.done);
    EXPECT_EQ(SummaryLine(totals, {}), "   4 modules in 2 folders : 10 -> 7 bytes (3 saved)");
    EXPECT_EQ(SummaryLogLine(totals, {}),
              std::string("slimtune: 4 modules in 2 folders: 10 -> 7 bytes (3 saved)") + c.log_end);
  }
}

}  // namespace
}  // namespace slimtune::driver
