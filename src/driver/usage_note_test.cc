/*
 * Checks the one-line note about command-line parameters left unused after the module name, by
 * comparing the whole text for a table of parameter lists. The lookup for names of files goes to
 * the real file system, so the temporary files must exist before the table is run.
 */
#include "driver/usage_note.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

TEST(LeftOverLine, SaysWhatWasLeftOverAndWhenToQuote) {
  testing::TempDir dir;
  // Only these two exist on disk, so only cases that leave one of them over expect the quoting
  // hint; no\nsuch.xm gets none.
  testing::WriteFile(dir / "b.xm", {1});
  testing::WriteFile(dir / "c\x1b.xm", {1});
  const std::string quote =
      " (names of files here: quote the pattern, as in slimtune '*.xm', so that the shell does not expand it)\n";
  // An empty line means nothing was left over. A repeated -NP counts as left over, and of seven
  // left over five are listed, then "and 2 more".
  const struct {
    std::vector<std::string> parameters;
    std::string line;
  } cases[] = {
      {{}, ""},
      {{dir / "a.xm", "-NP", "/nb"}, ""},
      {{"a.xm", "-NX"}, "slimtune: left over after the module name a.xm: -NX\n"},
      {{"a.xm", "-NP", "-NP"}, "slimtune: left over after the module name a.xm: -NP\n"},
      {{"a\\x.xm", "no\nsuch.xm"}, "slimtune: left over after the module name a\\\\x.xm: no\\nsuch.xm\n"},
      // The shell's expansion of an unquoted pattern: names of files.
      {{dir / "a.xm", dir / "b.xm", "-NB"},
       "slimtune: left over after the module name " + dir / "a.xm" + ": " + dir / "b.xm" + quote},
      {{"a.xm", "-X", dir / "c\x1b.xm"},
       "slimtune: left over after the module name a.xm: -X " + dir / "c\\x1b.xm" + quote},
      {{"1", "2", "3", "4", "5", "6", "7", "8"}, "slimtune: left over after the module name 1: 2 3 4 5 6 and 2 more\n"},
  };
  platform::RealFileSystem files;
  for (const auto& c : cases) {
    // back() on an empty vector is undefined, hence the check for the case without parameters.
    EXPECT_EQ(LeftOverLine(c.parameters, files), c.line) << (c.parameters.empty() ? "" : c.parameters.back());
  }
}

}  // namespace
}  // namespace slimtune::driver
