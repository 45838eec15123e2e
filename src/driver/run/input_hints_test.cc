// The hints for inputs that matched nothing: which inputs get one, and how each names the way out.
#include "driver/run/input_hints.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;

TEST(InputHints, NameTheWayOutForEachInputThatMatchedNothing) {
  testing::TempDir dir;
  const std::string& d = dir.path();
  fs::create_directory(d + "/music");
  fs::create_directory(d + "/it's here");
  fs::create_directory(d + "/esc\x1b");
  fs::create_directory(d + "/empty");
  testing::WriteFile(d + "/music/SONG.XM", {1});
  testing::WriteFile(d + "/music/.hidden.xm", {1});
  testing::WriteFile(d + "/music/OLD.BAK.xm", {1});
  fs::create_symlink(d + "/music", d + "/linked");
  const struct {
    std::vector<std::string> inputs;
    bool recursive;
    bool none_matched;
    std::string hints;
  } cases[] = {
      // A folder named alone, also with its "/", through a link, or as ".".
      {{d + "/music"},
       false,
       true,
       "slimtune: " + d + "/music is a folder: slimtune '" + d + "/music/*.xm', or slimtune " + d +
           "/music --recursive\n"},
      {{d + "/music/"},
       false,
       true,
       "slimtune: " + d + "/music/ is a folder: slimtune '" + d + "/music/*.xm', or slimtune " + d +
           "/music/ --recursive\n"},
      {{d + "/linked"},
       false,
       false,
       "slimtune: " + d + "/linked is a folder: slimtune '" + d + "/linked/*.xm', or slimtune " + d +
           "/linked --recursive\n"},
      {{d + "/music/."},
       false,
       true,
       "slimtune: " + d + "/music/. is a folder: slimtune '" + d + "/music/./*.xm', or slimtune " + d +
           "/music/. --recursive\n"},
      // With --recursive a folder stands for its tree.
      {{d + "/empty"}, true, true, ""},
      // Names the shell would not read back as typed are quoted; control characters escaped.
      {{d + "/it's here"},
       false,
       true,
       "slimtune: " + d + "/it's here is a folder: slimtune '" + d + "/it'\\''s here/*.xm', or slimtune '" +
           d + "/it'\\''s here' --recursive\n"},
      {{d + "/esc\x1b"},
       false,
       true,
       "slimtune: " + d + "/esc\\x1b is a folder: slimtune '" + d + "/esc\\x1b/*.xm', or slimtune '" + d +
           "/esc\\x1b' --recursive\n"},
      // A name: in any letter case it is there; a file of no module gets none either.
      {{d + "/music/nosuch.xm"}, false, true, "slimtune: " + d + "/music/nosuch.xm: no such file\n"},
      {{d + "/nowhere/nosuch.xm"}, true, true, "slimtune: " + d + "/nowhere/nosuch.xm: no such file\n"},
      {{d + "/music/song.xm"}, false, false, ""},
      {{d + "/music/.hidden.xm"}, false, true, ""},
      // A pattern: the hidden file and the backup are no modules, so "*.xm" matches only SONG.XM.
      {{d + "/music/*.xm"}, false, false, ""},
      {{d + "/music/.*"}, false, false, "slimtune: " + d + "/music/.*: matches nothing\n"},
      {{d + "/music/x*.xm"}, false, false, "slimtune: " + d + "/music/x*.xm: matches nothing\n"},
      {{d + "/nowhere/*.xm"}, false, false, "slimtune: " + d + "/nowhere/*.xm: matches nothing\n"},
      // With --recursive a pattern is told of only when nothing matched at all.
      {{d + "/music/x*.xm"}, true, false, ""},
      {{d + "/music/*.xm"}, true, true, "slimtune: " + d + "/music/*.xm: matches nothing\n"},
      // Several inputs: a line for each that matched nothing, in their order.
      {{d + "/music/*.xm", d + "/empty", d + "/x.xm", d + "/empty/*.xm"},
       false,
       false,
       "slimtune: " + d + "/empty is a folder: slimtune '" + d + "/empty/*.xm', or slimtune " + d +
           "/empty --recursive\nslimtune: " + d + "/x.xm: no such file\nslimtune: " + d +
           "/empty/*.xm: matches nothing\n"},
  };
  for (const auto& [inputs, recursive, none_matched, hints] : cases) {
    SCOPED_TRACE(inputs.front());
    platform::RealFileSystem files;
    EXPECT_EQ(InputHints(files, inputs, recursive, none_matched), hints);
  }
}

}  // namespace
}  // namespace slimtune::driver
