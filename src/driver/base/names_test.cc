/*
 * Checks where SplitFolder cuts a path: the slash stays with the folder, and either part may be
 * empty, as both are for an empty path.
 */
#include "driver/base/names.h"

#include <gtest/gtest.h>

namespace slimtune::driver {
namespace {

TEST(SplitFolder, AtTheLastSlash) {
  struct Case {
    std::string_view path, folder, name;
  } cases[] = {
      {"song.xm", "", "song.xm"},
      {"music/song.xm", "music/", "song.xm"},
      {"a/b/*.xm", "a/b/", "*.xm"},
      {"/song.xm", "/", "song.xm"},
      {"music/", "music/", ""},
      {"a//b", "a//", "b"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const FolderAndName split = SplitFolder(c.path);
    // The path labels a failing row.
    EXPECT_EQ(split.folder, c.folder) << c.path;
    EXPECT_EQ(split.name, c.name) << c.path;
  }
}

}  // namespace
}  // namespace slimtune::driver
