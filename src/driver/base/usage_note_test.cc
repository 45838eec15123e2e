#include "driver/base/usage_note.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

TEST(LeftOverLine, SaysWhatWasLeftOverAndWhenToQuote) {
  testing::TempDir dir;
  testing::WriteFile(dir / "b.xm", {1});
  testing::WriteFile(dir / "c\x1b.xm", {1});
  testing::WriteFile(dir / "x-nb.xm", {1});
  const std::string quote =
      " (names of files here: quote the pattern, as in slimtune '*.xm', so that the shell does not expand "
      "it)\n";
  const struct {
    std::vector<std::string> parameters;
    std::string line;
  } cases[] = {
      {{}, ""},
      {{dir / "a.xm", "-NP", "/nb"}, ""},
      {{"a.xm", "-NX"}, "slimtune: left over after the module name a.xm: -NX\n"},
      {{"a.xm", "-NP", "-NP"}, "slimtune: left over after the module name a.xm: -NP\n"},
      {{"a\\x.xm", "-no\nsuch"}, "slimtune: left over after the module name a\\\\x.xm: -no\\nsuch\n"},
      // The shell's expansion of an unquoted pattern: names of files, which are inputs now.
      {{dir / "a.xm", dir / "b.xm", "-NB"}, ""},
      {{"1", "2", "3", "4", "5", "6", "7", "8"}, ""},
      // Of several inputs, only what is neither a switch nor an input is told.
      {{"a.xm", "-X", dir / "c\x1b.xm"}, "slimtune: left over after the module name a.xm: -X\n"},
      {{"a.xm", "-NPX", "-Y", "-1", "-2", "-3", "-4", "b.xm"},
       "slimtune: left over after the module name a.xm: -NPX -Y -1 -2 -3 and 1 more\n"},
      // A name that holds a switch is neither, and the shell may have made it.
      {{"a.xm", dir / "x-nb.xm"},
       "slimtune: left over after the module name a.xm: " + dir / "x-nb.xm" + quote},
  };
  platform::RealFileSystem files;
  for (const auto& c : cases) {
    EXPECT_EQ(LeftOverLine(c.parameters, files), c.line) << (c.parameters.empty() ? "" : c.parameters.back());
  }
}

}  // namespace
}  // namespace slimtune::driver
