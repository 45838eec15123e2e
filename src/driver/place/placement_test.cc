#include "driver/place/placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace slimtune::driver {
namespace {

using Kind = Placement::Kind;
using platform::FolderUse;

// Every mix of -NB, --output and --dry-run: where the results go, how the folders are opened,
// and what the panels say of backups.
TEST(Placement, DecidedOnceFromTheCommandLine) {
  const struct {
    std::vector<std::string> parameters;
    Kind kind;
    bool nowhere;
    FolderUse use;
    bool backups;
  } cases[] = {
      {{"*.xm"}, Kind::kInPlaceWithBackup, false, FolderUse::kWork, true},
      {{"*.xm", "-NB"}, Kind::kInPlaceFlushedFirst, false, FolderUse::kWork, false},
      {{"*.xm", "--output=out"}, Kind::kAnotherFolder, false, FolderUse::kWriteElsewhere, false},
      // -NB changes nothing of a run that writes elsewhere.
      {{"*.xm", "-NB", "--output=out"}, Kind::kAnotherFolder, false, FolderUse::kWriteElsewhere, false},
      // A dry run stands for the run without it, and only looks at the folders.
      {{"*.xm", "--dry-run"}, Kind::kInPlaceWithBackup, true, FolderUse::kLook, true},
      {{"*.xm", "--dry-run", "-NB"}, Kind::kInPlaceFlushedFirst, true, FolderUse::kLook, false},
      {{"*.xm", "--output=out", "--dry-run"}, Kind::kAnotherFolder, true, FolderUse::kLook, false},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.parameters);
    const Placement placement = Placement::Of(line.options, line.run);
    const std::string name = ::testing::PrintToString(c.parameters);
    EXPECT_EQ(placement.kind(), c.kind) << name;
    EXPECT_EQ(placement.nowhere(), c.nowhere) << name;
    EXPECT_EQ(placement.folder_use(), c.use) << name;
    EXPECT_EQ(placement.makes_backups(), c.backups) << name;
    EXPECT_EQ(placement.output(), c.kind == Kind::kAnotherFolder ? "out" : "") << name;
  }
}

}  // namespace
}  // namespace slimtune::driver
