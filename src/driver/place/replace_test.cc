#include "driver/place/replace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>

#include "driver/base/names.h"
#include "driver/base/options.h"
#include "driver/base/run_error.h"
#include "driver/place/new_file.h"
#include "platform/fatal_error.h"
#include "testing/faulty_file_system.h"
#include "testing/interrupts.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

// The names the modules of one folder get, in their order.
std::vector<std::string> BackupNames(const std::vector<std::string_view>& modules) {
  const std::vector<std::uint32_t> numbers = BackupNumbers(modules);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < modules.size(); ++i) names.push_back(BackupName(modules[i], numbers[i]));
  return names;
}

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

// The numbers as the program gave them before they were found in one pass: every module of a
// group tried every number from 1. Backup names are what users and earlier runs go by, so the
// numbers must stay these for every folder.
std::vector<std::uint32_t> EarlierBackupNumbers(const std::vector<std::string_view>& modules) {
  auto folded = [](std::string_view text) { return Folded(text); };
  auto stem = [](std::string_view module) {
    const auto dot = module.rfind('.');
    return dot == std::string_view::npos ? module : module.substr(0, dot);
  };
  std::map<std::string, int> primaries, names;
  for (const std::string_view module : modules) {
    ++primaries[folded(stem(module)) + ".BAK"];
    ++names[folded(module)];
  }
  auto count = [](const std::map<std::string, int>& in, const std::string& name) {
    const auto found = in.find(name);
    return found == in.end() ? 0 : found->second;
  };
  auto taken = [&](const std::string& name) {
    return name == "~TEMP~.BAK" || name == "~BACKUP~.BAK" || count(names, name) != 0;
  };
  std::set<std::string> made;
  std::vector<std::uint32_t> numbers;
  for (const std::string_view module : modules) {
    const std::string primary = folded(stem(module)) + ".BAK";
    if (count(primaries, primary) == 1 && !taken(primary)) {
      numbers.push_back(0);
      continue;
    }
    const std::string base = folded(module) + ".BAK";
    for (std::uint32_t n = 1;; ++n) {
      const std::string name = n == 1 ? base : base + std::to_string(n);
      if (!taken(name) && count(primaries, name) == 0 && made.insert(name).second) {
        numbers.push_back(n);
        break;
      }
    }
  }
  return numbers;
}

void ExpectEarlierNumbers(const std::vector<std::string>& folder) {
  const std::vector<std::string_view> modules(folder.begin(), folder.end());
  const std::vector<std::uint32_t> numbers = BackupNumbers(modules);
  const std::vector<std::uint32_t> earlier = EarlierBackupNumbers(modules);
  ASSERT_EQ(numbers.size(), earlier.size());
  for (std::size_t i = 0; i < folder.size(); ++i) {
    EXPECT_EQ(numbers[i], earlier[i]) << folder[i] << " gets " << BackupName(folder[i], numbers[i])
                                      << " where it got " << BackupName(folder[i], earlier[i]);
  }
}

// Every letter-case variant of `name` up to `count`, in an order of their own.
std::vector<std::string> CaseVariants(const std::string& name, std::size_t count) {
  std::vector<std::string> variants;
  for (std::uint32_t bits = 0; variants.size() < count && bits < (1u << 20); ++bits) {
    std::string variant = name;
    int letter = 0;
    for (char& c : variant) {
      if (c < 'a' || c > 'z') continue;
      if ((bits >> letter++) & 1) c = static_cast<char>(c - 'a' + 'A');
    }
    if (bits >> letter) break;  // every variant made
    variants.push_back(variant);
  }
  return variants;
}

TEST(BackupNames, AsEarlierRunsGaveThemInTrickyFolders) {
  const std::vector<std::vector<std::string>> folders = {
      CaseVariants("notes.xm", 300),
      CaseVariants("a.x", 8),
      // Names that already look like backups the run would make.
      {"a.xm", "A.xm", "A.XM.BAK2", "a.XM.BAK", "A.xm.bak3", "a.xm.BAK.BAK"},
      {"a.xm", "A.XM", "a.XM", "A.XM.BAK2", "a.xm.BAK4", "A.xm.BAK22"},
      // One stem, many extensions, and the stem's backup as a module of its own.
      {"song.xm", "song.mod", "SONG.S3M", "song", "SONG.BAK", "song.BAK2", "Song.Xm"},
      // The program's own names, and names whose backup would be one of them.
      {"~temp~.bak", "~TEMP~.BAK", "~backup~.bak", "~temp~", "~backup~", "~Temp~.xm", "~BACKUP~.mod"},
      {"~temp~.xm", "~temp~.xm.BAK", "~TEMP~.XM", "~backup~.xm"},
      // Without dots, one dot at an end, several dots.
      {"noext", "NOEXT", "noext.xm", "NoExt.", ".xm", ".XM", "BAK", "bak", "x..xm", "x.", "X."},
      {"a.b.c", "A.B.C", "a.b", "A.B", "a", "A.b.C.BAK"},
      // Names ending in digits, which a number after ".BAK" must not be taken for.
      {"t.xm1", "T.XM1", "t.xm", "T.XM", "t.xm.BAK1", "T.XM.BAK12", "t.xm1.BAK2"},
  };
  for (const std::vector<std::string>& folder : folders) {
    SCOPED_TRACE(folder[0] + " and " + std::to_string(folder.size() - 1) + " more");
    ExpectEarlierNumbers(folder);
  }
}

TEST(BackupNames, AsEarlierRunsGaveThemInRandomFolders) {
  // Few pieces, so that names collide often: letter cases, dots, the program's own names,
  // ".BAK" and digits after it.
  const std::vector<std::string> pieces = {"a",    "A",    "b", "B", ".",      ".",        "xm",   "XM",
                                           ".BAK", ".bak", "2", "1", "~temp~", "~BACKUP~", ".bak2"};
  std::mt19937 random(20260419);
  for (int folder_index = 0; folder_index < 3000; ++folder_index) {
    std::set<std::string> names;
    const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 40)(random);
    while (names.size() < size) {
      std::string name;
      const int count = std::uniform_int_distribution<int>(1, 5)(random);
      for (int i = 0; i < count; ++i) name += pieces[random() % pieces.size()];
      names.insert(name);
    }
    std::vector<std::string> folder(names.begin(), names.end());
    std::shuffle(folder.begin(), folder.end(), random);
    SCOPED_TRACE("folder " + std::to_string(folder_index));
    ExpectEarlierNumbers(folder);
    if (HasFailure()) break;
  }
}

// Anyone who may write to a folder decides how many names there are: a signal stops the run
// while the names are made.
TEST(BackupNames, ASignalStopsTheRunWhileTheNamesAreMade) {
  const std::vector<std::string> folder = CaseVariants("abcdefghij.xm", 1024);
  const std::vector<std::string_view> modules(folder.begin(), folder.end());
  platform::RaiseInterruptForTest(SIGINT);
  try {
    BackupNumbers(modules);
    ADD_FAILURE() << "the names were made to the end";
  } catch (const FatalError& error) {
    EXPECT_EQ(error.kind(), FatalError::Kind::kSignal);
    EXPECT_EQ(error.code(), 128 + SIGINT);
  }
  platform::ClearInterrupt();
}

// The one road of a new file, named or not yet, to the module's place: wherever it stops, the
// module's name holds the original and the new file is gone at once, before its owner is; the
// failure carries the reason of the very call that failed (each fault its own errno, so that
// another call's shows), whether it was a file's call or the file system's.
using Bytes = std::vector<std::uint8_t>;
const Bytes kOriginal{'o', 'l', 'd'}, kOptimised{'n', 'e', 'w'}, kSaved{'s', 'a', 'v', 'e', 'd'};
constexpr char kModule[] = "SONG.XM";

struct Road {
  const char* what;
  bool unnamed;
  const char* backup;
  testing::SetFaults faults;
  bool saved_meanwhile;  // another program saves the module anew before the road
  std::optional<RunError> stop;
  int system_error;  // the errno the failure carries
  std::vector<std::string> left;
  const Bytes* module_holds;
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.what; }

const std::vector<Road>& Roads() {
  using testing::Both;
  using testing::Fail;
  using testing::FailFor;
  using testing::Faults;
  using testing::NoHardLinks;
  static const std::vector<Road> roads = {
      {"with a backup", false, "SONG.BAK", {}, false, std::nullopt, 0, {"SONG.BAK", kModule}, &kOptimised},
      {"without a name yet", true, "", {}, false, std::nullopt, 0, {kModule}, &kOptimised},
      // The backup is then a copy of the module.
      {"without hard links",
       false,
       "SONG.BAK",
       NoHardLinks(),
       false,
       std::nullopt,
       0,
       {"SONG.BAK", kModule},
       &kOptimised},
      {"the exchange fails, with a backup",
       false,
       "SONG.BAK",
       Fail(&Faults::replace, EROFS),
       false,
       RunError::kRenameOptimized,
       EROFS,
       {"SONG.BAK", kModule},
       &kOriginal},
      {"the exchange fails, without a name yet",
       true,
       "",
       Fail(&Faults::replace, EROFS),
       false,
       RunError::kRenameOptimized,
       EROFS,
       {kModule},
       &kOriginal},
      {"the temporary name can't be given",
       true,
       "",
       Fail(&Faults::link, EDQUOT),
       false,
       RunError::kCreateTempFile,
       EDQUOT,
       {kModule},
       &kOriginal},
      {"the backup can't be made",
       false,
       "SONG.BAK",
       Fail(&Faults::link, EDQUOT),
       false,
       RunError::kMakeBackup,
       EDQUOT,
       {kModule},
       &kOriginal},
      {"without hard links, the module can't be read for the copy",
       false,
       "SONG.BAK",
       Both(NoHardLinks(),
            [](Faults& f) {
              f.read_limit = 1;
              f.read_error = EBADMSG;
            }),
       false,
       RunError::kMakeBackup,
       EBADMSG,
       {kModule},
       &kOriginal},
      {"without hard links, the copy can't be created",
       false,
       "SONG.BAK",
       Both(NoHardLinks(), Fail(&Faults::create_temp, EDQUOT)),
       false,
       RunError::kMakeBackup,
       EDQUOT,
       {kModule},
       &kOriginal},
      // The new file's three bytes are written already.
      {"without hard links, the disk is full in the copy",
       false,
       "SONG.BAK",
       Both(NoHardLinks(), [](Faults& f) { f.write_limit = kOptimised.size() + 1; }),
       false,
       RunError::kMakeBackup,
       ENOSPC,
       {kModule},
       &kOriginal},
      {"without hard links, the copy can't be given the module's attributes",
       false,
       "SONG.BAK",
       Both(NoHardLinks(), Fail(&Faults::set_attributes, EPERM)),
       false,
       RunError::kMakeBackup,
       EPERM,
       {kModule},
       &kOriginal},
      {"without hard links, the copy can't reach the disk",
       false,
       "SONG.BAK",
       Both(NoHardLinks(), Fail(&Faults::sync, EIO)),
       false,
       RunError::kMakeBackup,
       EIO,
       {kModule},
       &kOriginal},
      {"without hard links, closing the copy fails",
       false,
       "SONG.BAK",
       Both(NoHardLinks(), FailFor(&Faults::close, kBackupCopyName, ENOSPC)),
       false,
       RunError::kMakeBackup,
       ENOSPC,
       {kModule},
       &kOriginal},
      {"without hard links, the copy can't take the backup name",
       false,
       "SONG.BAK",
       Both(NoHardLinks(), Fail(&Faults::rename, EACCES)),
       false,
       RunError::kMakeBackup,
       EACCES,
       {kModule},
       &kOriginal},
      {"the module was saved anew",
       false,
       "SONG.BAK",
       {},
       true,
       RunError::kRenameOptimized,
       0,
       {kModule},
       &kSaved},
  };
  return roads;
}

// A case of its own each, so that one the file system here can't have (a file without a name)
// is skipped, saying so, and the others run.
class PutInPlaceRoads : public ::testing::TestWithParam<Road> {};

TEST_P(PutInPlaceRoads, WhereverItStopsItsOwnFileIsGone) {
  const Road& c = GetParam();
  testing::TempDir dir;
  testing::WriteFile(dir / kModule, kOriginal);
  testing::FaultyFileSystem files;
  ASSERT_EQ(files.OpenFolder(dir.path(), platform::FolderUse::kWork), platform::FolderResult::kLocked);
  const std::unique_ptr<platform::File> read = files.OpenRead(kModule);
  ASSERT_TRUE(read);
  NewFile file = c.unnamed ? NewFile::Unnamed(files, 0644) : NewFile::Named(files, kTempName, 0644);
  if (!file) GTEST_SKIP() << "the file system of " << dir.path() << " makes no unnamed files";
  ASSERT_EQ(file->Write(kOptimised.data(), kOptimised.size()), kOptimised.size());
  ASSERT_TRUE(file->Flush());
  if (c.saved_meanwhile) {
    testing::WriteFile(dir / "saving", kSaved);
    ASSERT_EQ(std::rename((dir / "saving").c_str(), (dir / kModule).c_str()), 0);
  }
  if (c.faults) c.faults(files.faults);
  const std::optional<FatalError> stopped = PutInPlace(files, file, *read, kModule, c.backup, getuid());
  EXPECT_EQ(stopped.has_value(), c.stop.has_value());
  if (stopped && c.stop) {
    EXPECT_EQ(stopped->code(), static_cast<int>(*c.stop));
    EXPECT_EQ(stopped->system_error(), c.system_error) << std::strerror(stopped->system_error());
  }
  EXPECT_EQ(dir.Names(), c.left);
  EXPECT_EQ(testing::ReadFile(dir / kModule), *c.module_holds);
  if (!stopped && c.backup[0] != '\0') {
    EXPECT_EQ(testing::ReadFile(dir / c.backup), kOriginal);
  }
}

// The case's words as a name: "the exchange fails, with a backup" is TheExchangeFailsWithABackup.
std::string RoadName(const ::testing::TestParamInfo<Road>& info) {
  std::string name;
  bool word = true;
  for (const char* c = info.param.what; *c != '\0'; ++c) {
    if (*c == '\'') continue;  // "can't" is Cant
    if (!std::isalnum(static_cast<unsigned char>(*c))) {
      word = true;
      continue;
    }
    name += word ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    word = false;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, PutInPlaceRoads, ::testing::ValuesIn(Roads()), RoadName);

}  // namespace
}  // namespace slimtune::driver
