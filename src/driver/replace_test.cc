#include "driver/replace.h"

#include <gtest/gtest.h>

namespace slimtune::driver {
namespace {

TEST(BackupNames, Table) {
  struct Case {
    std::vector<std::string> modules;
    std::vector<std::string> backups;
  } cases[] = {
      {{"SONG.XM"}, {"SONG.BAK"}},
      {{"song.xm"}, {"song.BAK"}},
      {{"a.b.xm"}, {"a.b.BAK"}},
      {{"noext"}, {"noext.BAK"}},
      // The temporary file's name is never a backup's.
      {{"~temp~.xm"}, {"~temp~.xm.BAK"}},
      // Modules that would share a backup each get one of their own.
      {{"tune.xm", "tune.XM2"}, {"tune.xm.BAK", "tune.XM2.BAK"}},
      {{"Tune.xm", "TUNE.xm"}, {"Tune.xm.BAK", "TUNE.xm.BAK2"}},
      {{"tune", "tune.xm"}, {"tune.BAK2", "tune.xm.BAK"}},
      // The program's own files are never a backup's, in any letter case.
      {{"~BACKUP~.xm", "b"}, {"~BACKUP~.xm.BAK", "b.BAK"}},
      // A name made from a whole module name that is another module's.
      {{"a.BAK", "a.xm", "a.b"}, {"a.BAK.BAK", "a.xm.BAK", "a.b.BAK"}},
      {{"x.xm", "x.mod", "x.xm.BAK"}, {"x.xm.BAK2", "x.mod.BAK", "x.xm.BAK.BAK"}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string_view> modules(c.modules.begin(), c.modules.end());
    EXPECT_EQ(BackupNames(modules), c.backups) << c.modules[0];
  }
}

}  // namespace
}  // namespace slimtune::driver
