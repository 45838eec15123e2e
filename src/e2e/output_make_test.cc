// --output as a build step: make -j8 over copies of the corpus with the pattern rule that the
// README gives, eight runs at a time writing into one folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/xm_builder.h"

namespace slimtune::driver {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// What a source is, for a check that nothing of it changed.
struct Stat {
  std::uint64_t inode;
  std::int64_t size;
  unsigned mode;
  std::int64_t modified_seconds, modified_nanoseconds;
  bool operator==(const Stat&) const = default;
};

Stat StatOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return {};
  return {info.st_ino, info.st_size, info.st_mode, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Names make takes in a rule as they are.
bool MakeSafe(const std::string& name) {
  return name.find_first_of(" \t%:$#=;*?[]\\'\"") == std::string::npos;
}

// Where make is; empty when it is not on the machine.
std::string MakeProgram() {
  for (const char* path : {"/usr/bin/make", "/bin/make", "/usr/local/bin/make"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

testing::BinaryRun Make(const std::string& dir, const std::vector<std::string>& arguments) {
  return testing::RunBinary(MakeProgram(), arguments, dir, std::chrono::minutes(5));
}

TEST(OutputMake, EveryTargetIsTheModuleAnInPlaceRunMakesAndTheSourcesStayAsTheyWere) {
  const std::vector<std::string> corpus = testing::CorpusModules();
  if (corpus.empty()) GTEST_SKIP() << "no corpus (SLIMTUNE_CORPUS or ../shared/corpus)";
  if (MakeProgram().empty()) GTEST_SKIP() << "no make (Debian package make)";
  TempDir work;
  fs::create_directory(work / "src");
  fs::create_directory(work / "in-place");
  std::vector<std::string> modules;
  for (const std::string& path : corpus) {
    const std::string name = fs::path(path).filename();
    if (!MakeSafe(name)) continue;
    fs::copy_file(path, work / ("src/" + name));
    fs::copy_file(path, work / ("in-place/" + name));
    modules.push_back(name);
  }
  ASSERT_GT(modules.size(), 100u);
  // The README's rule, the program named by its path.
  std::ofstream(work / "Makefile") << "SLIMTUNE := " << SLIMTUNE_BINARY << "\n"
                                   << "TARGETS := $(patsubst src/%,out/%,$(wildcard src/*.xm))\n"
                                   << "all: $(TARGETS)\n"
                                   << "out:\n\tmkdir -p $@\n"
                                   << "out/%.xm: src/%.xm | out\n\t$(SLIMTUNE) $< --output=$@ >/dev/null\n";

  // What the program makes of each module in place, without backups.
  const testing::BinaryRun in_place = testing::RunBinary(SLIMTUNE_BINARY, {"*.xm", "-NB"}, work / "in-place");
  ASSERT_EQ(in_place.status, 0) << in_place.output;

  std::map<std::string, Stat> sources;
  for (const std::string& name : modules) sources[name] = StatOf(work / ("src/" + name));
  const Stat folder = StatOf(work / "src");

  const testing::BinaryRun build = Make(work.path(), {"-j8"});
  ASSERT_EQ(build.status, 0) << build.output;
  for (const std::string& name : modules) {
    SCOPED_TRACE(name);
    EXPECT_EQ(testing::ReadFile(work / ("out/" + name)), testing::ReadFile(work / ("in-place/" + name)));
    EXPECT_EQ(StatOf(work / ("src/" + name)), sources[name]);
    EXPECT_EQ(StatOf(work / ("out/" + name)).mode, sources[name].mode);
    if (HasFailure()) break;
  }
  // Nothing came into the folders or went, and nothing but the targets is in the output folder.
  EXPECT_EQ(Names(work / "src"), modules);
  EXPECT_EQ(StatOf(work / "src"), folder);
  EXPECT_EQ(Names(work / "out"), modules);

  // Every target is newer than its source: the next make has nothing to do.
  const testing::BinaryRun again = Make(work.path(), {"-q"});
  EXPECT_EQ(again.status, 0) << again.output;
}

}  // namespace
}  // namespace slimtune::driver
