// The line under the panel that tells how far the run is.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "driver/run/live_screen.h"

namespace slimtune::driver {
namespace {

using namespace std::chrono_literals;

// Each row gives a run's state and the exact line expected, so spacing and the place of the time
// left are checked too.
TEST(ProgressLineTest, CountsFolderAndTimeLeftOnceItCanBeTold) {
  struct Case {
    std::size_t done, listed;
    const char* folder;
    std::chrono::seconds elapsed;
    const char* line;
  };
  // The time left is elapsed / done * (listed - done): 20 s for 10 modules is 2 s each, so 30 more
  // take 1:00; 3 s for one leaves 4999 * 3 = 14997 s, or 4:09:57.
  const Case cases[] = {
      {0, 40, "", 0s, "0 of 40 modules   ./"},
      {0, 40, "music/", 10s, "0 of 40 modules   music/"},   // nothing done: no guess
      {10, 40, "music/", 1s, "10 of 40 modules   music/"},  // too early to tell
      {10, 40, "music/", 20s, "10 of 40 modules   music/   about 1:00 left"},
      {1, 5000, "a/", 3s, "1 of 5000 modules   a/   about 4:09:57 left"},
      {40, 40, "music/", 90s, "40 of 40 modules   music/"},  // all done
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressLine(c.done, c.listed, c.folder, c.elapsed), c.line);
  }
}

TEST(ProgressLineTest, ALongFolderKeepsItsEndWithin79Columns) {
  const std::string folder = "archive/" + std::string(100, 'x') + "/ünïcode/";
  // One second is too short for a time left, so the line ends with the folder.
  const std::string line = ProgressLine(3, 12, folder, 1s);
  std::size_t columns = 0;
  // UTF-8 continuation bytes (10xxxxxx) are skipped, so the two-byte ü and ï count as one column
  // each.
  for (const char byte : line) columns += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  EXPECT_EQ(columns, 79u) << line;
  // rfind from position 0 can match only at the start.
  EXPECT_EQ(line.rfind("3 of 12 modules   ...x", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.size() - std::string("/ünïcode/").size()), "/ünïcode/") << line;
}

}  // namespace
}  // namespace slimtune::driver
