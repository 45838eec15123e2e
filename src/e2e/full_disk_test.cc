// A disk that is really full: a small tmpfs that the optimised module does not fit on, and one
// with no inode left for the temporary file. The run stops with the failing step's code, and
// the module is untouched (no temporary file left).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/example_module.h"
#include "testing/optimise.h"
#include "testing/run_binary.h"
#include "testing/tmpfs.h"
#include "testing/xm_builder.h"

namespace slimtune {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::ReadFile;
using testing::Tmpfs;
using testing::WriteFile;

// A module of one long unlooped sample that is played: nothing of it can be dropped, so the
// optimised module is nearly as large as the original. Only a pattern that is never played
// goes, so that the module changes.
Bytes OneLongSample(std::size_t bytes) {
  testing::Module m;
  m.channels = 2;
  m.orders = {0};
  m.patterns = {testing::Pattern::FromCells(4, 2, {testing::Cell{49, 1}}),
                testing::Pattern::FromCells(1, 2, {})};
  testing::Instrument instrument;
  instrument.name = "long";
  testing::Sample sample;
  sample.data.resize(bytes);
  std::uint32_t state = 12345;
  for (std::uint8_t& b : sample.data)
    b = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  instrument.samples.push_back(sample);
  m.instruments = {instrument};
  return testing::Build(m);
}

// Writes until `bytes` are written or the disk is full; returns what was written.
std::size_t Fill(const std::string& path, std::size_t bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 0;
  const std::vector<char> block(4096, 'f');
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = write(fd, block.data(), std::min(block.size(), bytes - done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return done;
}

TEST(FullDisk, OnASmallTmpfsTheWriteFailsAndTheModuleIsUntouched) {
  const Tmpfs disk("size=512k,mode=0755");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  const std::string& dir = disk.path();

  // A small module fits twice over: the program works on this disk.
  const Bytes small = testing::Build(testing::ExampleModule());
  WriteFile(dir + "/SMALL.XM", small);
  const testing::BinaryRun fits = testing::RunBinary(SLIMTUNE_BINARY, {"SMALL.XM"}, dir);
  ASSERT_TRUE(fits.exited) << fits.Describe();
  ASSERT_EQ(fits.status, 0) << fits.output;
  EXPECT_TRUE(ReadFile(dir + "/SMALL.XM") == testing::Optimise(small).output);
  fs::remove(dir + "/SMALL.XM");
  fs::remove(dir + "/SMALL.BAK");

  // This one fits once, not twice.
  const Bytes module = OneLongSample(300000);
  const Bytes optimised = testing::Optimise(module).output;
  ASSERT_NE(optimised, module);
  ASSERT_GT(optimised.size() + 100, module.size());
  WriteFile(dir + "/M.XM", module);
  // Less and less room, down to none at all.
  for (std::size_t filler :
       {std::size_t{0}, std::size_t{60000}, std::size_t{120000}, std::size_t{180000}, std::size_t{1} << 20}) {
    const std::size_t filled = Fill(dir + "/FILL", filler);
    for (const std::vector<std::string>& switches :
         {std::vector<std::string>{}, std::vector<std::string>{"-NB"}}) {
      SCOPED_TRACE("filler " + std::to_string(filled) + (switches.empty() ? "" : " -NB"));
      std::vector<std::string> arguments = {"M.XM"};
      arguments.insert(arguments.end(), switches.begin(), switches.end());
      const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, arguments, dir);
      ASSERT_TRUE(run.exited) << run.Describe();
      EXPECT_GE(run.status, 10) << run.output;
      EXPECT_LE(run.status, 18) << run.output;
      EXPECT_NE(run.output.find("M.XM: ERROR (" + std::to_string(run.status) + ") : Can't "),
                std::string::npos)
          << run.output;
      EXPECT_NE(run.output.find(": No space left on device\n"), std::string::npos) << run.output;
      EXPECT_EQ(disk.Names(), (std::vector<std::string>{"FILL", "M.XM"}));
      EXPECT_TRUE(ReadFile(dir + "/M.XM") == module) << "the module was changed";
      EXPECT_EQ(fs::file_size(dir + "/FILL"), filled);
    }
    fs::remove(dir + "/FILL");
  }
}

// The directory and the module take the only two inodes: the temporary file can't be made.
TEST(FullDisk, WithNoInodeLeftTheTemporaryFileCantBeCreated) {
  const Tmpfs disk("size=512k,nr_inodes=2,mode=0755");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  const Bytes module = testing::Build(testing::ExampleModule());
  WriteFile(disk.path() + "/M.XM", module);
  for (const char* switches : {"", "-NB"}) {
    SCOPED_TRACE(switches);
    const testing::BinaryRun run = testing::RunBinary(
        SLIMTUNE_BINARY,
        *switches ? std::vector<std::string>{"M.XM", switches} : std::vector<std::string>{"M.XM"},
        disk.path());
    ASSERT_TRUE(run.exited) << run.Describe();
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_NE(run.output.find("M.XM: ERROR (3) : Can't create tempfile: No space left on device\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(disk.Names(), std::vector<std::string>{"M.XM"});
    EXPECT_TRUE(ReadFile(disk.path() + "/M.XM") == module);
  }
}

}  // namespace
}  // namespace slimtune
