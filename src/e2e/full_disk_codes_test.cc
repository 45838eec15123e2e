// A real disk that fills up while the optimised module is written: writes are gathered in a
// buffer and reach the disk long after the writer handed them over, and still the run stops
// with the code of the record whose byte first found no room.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "testing/example_module.h"
#include "testing/optimise.h"
#include "testing/run_binary.h"
#include "testing/temp_dir.h"
#include "testing/tmpfs.h"
#include "testing/xm_builder.h"
#include "testing/xm_layout.h"

namespace slimtune {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = testing::XmRecord::Kind;

constexpr std::uint64_t kPage = 4096;  // a tmpfs gives room a page at a time

// The example song with `pad` bytes more in its header, which shifts every later record.
Bytes Padded(std::uint64_t pad) {
  testing::Module m = testing::ExampleModule();
  m.header_size += static_cast<std::uint32_t>(pad);
  m.header_extra.assign(pad, 0x5A);
  return testing::Build(m);
}

// Fills the disk, then gives back all but `room` bytes (whole pages).
bool LeaveRoom(const testing::Tmpfs& disk, std::uint64_t room) {
  const std::string path = disk.path() + "/FILL";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const std::vector<char> block(kPage, 'f');
  std::uint64_t size = 0;
  while (write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) size += kPage;
  const bool ok = size >= room && ftruncate(fd, static_cast<off_t>(size - room)) == 0;
  close(fd);
  return ok && disk.FreeBytes() == room;
}

// The file layer alone: tagged writes of every size, some buffered, one too large for the
// buffer, and the disk full at a page inside each.
TEST(FullDiskCodes, TheFileTellsTheTagOfTheFirstByteWithoutRoom) {
  const testing::Tmpfs disk("size=4m,mode=0755");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  const struct {
    int tag;
    std::size_t bytes;
  } writes[] = {{1, 100}, {2, 5000}, {3, 3u << 20}, {4, 10000}};  // tag 3 ends at 3,150,828
  const struct {
    std::uint64_t room;
    int tag;  // 0: everything fits
  } cases[] = {
      {0, 1}, {kPage, 2}, {2 * kPage, 3}, {std::uint64_t{2} << 20, 3}, {770 * kPage, 4}, {772 * kPage, 0},
  };
  platform::RealFileSystem files;
  for (const auto& c : cases) {
    SCOPED_TRACE("room " + std::to_string(c.room));
    for (const std::string& name : disk.Names()) unlink((disk.path() + "/" + name).c_str());
    ASSERT_TRUE(LeaveRoom(disk, c.room)) << disk.FreeBytes();
    std::unique_ptr<platform::File> file = files.CreateTemp(disk.path() + "/T", 0644);
    ASSERT_TRUE(file);
    for (const auto& w : writes) {
      file->TagWrites(w.tag);
      const std::vector<std::uint8_t> bytes(w.bytes, static_cast<std::uint8_t>(w.tag));
      file->Write(bytes.data(), bytes.size());
    }
    EXPECT_EQ(file->Close(), c.tag == 0);
    EXPECT_EQ(file->FailedTag(), c.tag);
  }
}

// A module whose written form meets a full disk at a page's edge, `at` bytes into it, inside a
// record: the run stops with that record's `code`.
struct Edge {
  std::string what;
  Bytes module;
  std::uint64_t at;
  int code;
};

// For every record the writer writes: the disk full at a page's edge, with the record's first
// byte put there, and then with the record before it made to end one byte past it.
std::vector<Edge> RecordEdges() {
  const testing::XmLayout unpadded = testing::WalkXm(testing::Optimise(Padded(0)).output);
  EXPECT_TRUE(unpadded.complete);
  std::vector<Edge> edges;
  for (const testing::XmRecord& record : unpadded.records) {
    if (record.size == 0) continue;
    for (std::uint64_t past : {std::uint64_t{0}, std::uint64_t{1}}) {
      if (record.position == 0 && past == 1) continue;
      const std::uint64_t edge = (record.position + kPage - 1) / kPage * kPage;
      const std::uint64_t pad = record.position == 0 ? 0 : edge - record.position + past;
      Edge e{"the disk full at byte " + std::to_string(edge) + " of the written module, " +
                 std::to_string(past) + " past the record's start",
             Padded(pad), edge, 0};
      for (const testing::XmRecord& written : testing::WalkXm(testing::Optimise(e.module).output).records) {
        if (written.position <= edge && edge < written.end()) e.code = testing::WriteCode(written.kind);
      }
      EXPECT_NE(e.code, 0) << "no record at byte " << edge;
      edges.push_back(std::move(e));
    }
  }
  return edges;
}

void Clear(const testing::Tmpfs& disk) {
  for (const std::string& name : disk.Names()) std::filesystem::remove_all(disk.path() + "/" + name);
}

TEST(FullDiskCodes, AtEachRecordsEdgeTheRunStopsWithThatRecordsCode) {
  const testing::Tmpfs disk("size=1m,mode=0755");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();

  int runs = 0;
  std::vector<int> codes_seen;
  for (const Edge& edge : RecordEdges()) {
    for (const bool backups : {true, false}) {
      SCOPED_TRACE(edge.what + (backups ? "" : ", -NB"));
      Clear(disk);
      testing::WriteFile(disk.path() + "/M.XM", edge.module);
      ASSERT_TRUE(LeaveRoom(disk, edge.at)) << disk.FreeBytes();
      const testing::BinaryRun run = testing::RunBinary(
          SLIMTUNE_BINARY,
          backups ? std::vector<std::string>{"M.XM"} : std::vector<std::string>{"M.XM", "-NB"}, disk.path());
      ASSERT_TRUE(run.exited) << run.Describe();
      EXPECT_EQ(run.status, edge.code) << run.output;
      EXPECT_NE(run.output.find("M.XM: ERROR (" + std::to_string(edge.code) + ") : Can't write "),
                std::string::npos)
          << run.output;
      EXPECT_NE(run.output.find(": No space left on device\n"), std::string::npos) << run.output;
      EXPECT_EQ(disk.Names(), (std::vector<std::string>{"FILL", "M.XM"}));
      EXPECT_TRUE(testing::ReadFile(disk.path() + "/M.XM") == edge.module) << "the module was changed";
      ++runs;
      codes_seen.push_back(run.status);
    }
  }
  // Every kind of record the writer writes met the full disk.
  for (int code : {10, 11, 12, 14, 15, 16, 18}) {
    EXPECT_NE(std::find(codes_seen.begin(), codes_seen.end(), code), codes_seen.end()) << code;
  }
  EXPECT_GT(runs, 40);
}

// A run over four folders with a small module in each, whose third folder also holds the module
// that meets the full disk (done after the small one there): the run stops with the record's
// code, the folders before are done, and so is the small module of the third (without backups
// it waited, and takes its place before the run stops); the large module and the last folder
// are untouched.
TEST(FullDiskCodes, InTheThirdOfFourFoldersTheRunStopsWithTheRecordsCodeThere) {
  const testing::Tmpfs disk("size=1m,mode=0755");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  // The small module takes as many pages as its optimised form: without backups the folders
  // done then give back what they took.
  const Bytes small = Padded(3900);
  const Bytes optimised = testing::Optimise(small).output;
  ASSERT_NE(optimised, small);
  const std::uint64_t pages = (optimised.size() + kPage - 1) / kPage * kPage;
  ASSERT_EQ((small.size() + kPage - 1) / kPage * kPage, pages);
  const std::vector<std::string> folders = {"a", "b", "c", "d"};
  std::vector<int> codes_seen;
  for (const Edge& edge : RecordEdges()) {
    for (const bool backups : {true, false}) {
      SCOPED_TRACE(edge.what + (backups ? "" : ", -NB"));
      Clear(disk);
      std::vector<std::string> arguments;
      for (const std::string& folder : folders) {
        std::filesystem::create_directory(disk.path() + "/" + folder);
        testing::WriteFile(disk.path() + "/" + folder + "/S.XM", small);
        arguments.push_back(folder + "/*.xm");
      }
      testing::WriteFile(disk.path() + "/c/M.XM", edge.module);
      if (!backups) arguments.push_back("-NB");
      // Room for the small modules' new files that are still there when the large one is
      // written: with backups all three (the originals stay as the backups), without only the
      // one that waits in c/.
      ASSERT_TRUE(LeaveRoom(disk, edge.at + (backups ? 3 : 1) * pages)) << disk.FreeBytes();
      const testing::BinaryRun run = testing::RunBinary(SLIMTUNE_BINARY, arguments, disk.path());
      ASSERT_TRUE(run.exited) << run.Describe();
      EXPECT_EQ(run.status, edge.code) << run.output;
      EXPECT_NE(run.output.find("c/M.XM: ERROR (" + std::to_string(edge.code) + ") : Can't write "),
                std::string::npos)
          << run.output;
      EXPECT_NE(run.output.find(": No space left on device\n"), std::string::npos) << run.output;
      codes_seen.push_back(run.status);
      const std::vector<std::string> done =
          backups ? std::vector<std::string>{"S.BAK", "S.XM"} : std::vector<std::string>{"S.XM"};
      for (const std::string folder : {"a", "b", "c"}) {
        SCOPED_TRACE(folder);
        std::vector<std::string> names = done;
        if (folder == "c") names.insert(names.begin(), "M.XM");
        EXPECT_EQ(testing::TempDir::NamesIn(disk.path() + "/" + folder), names);
        EXPECT_TRUE(testing::ReadFile(disk.path() + "/" + folder + "/S.XM") == optimised);
        if (backups) {
          EXPECT_TRUE(testing::ReadFile(disk.path() + "/" + folder + "/S.BAK") == small);
        }
      }
      EXPECT_TRUE(testing::ReadFile(disk.path() + "/c/M.XM") == edge.module) << "the module was changed";
      EXPECT_EQ(testing::TempDir::NamesIn(disk.path() + "/d"), std::vector<std::string>{"S.XM"});
      EXPECT_TRUE(testing::ReadFile(disk.path() + "/d/S.XM") == small);
    }
  }
  for (int code : {10, 11, 12, 14, 15, 16, 18}) {
    EXPECT_NE(std::find(codes_seen.begin(), codes_seen.end(), code), codes_seen.end()) << code;
  }
}

}  // namespace
}  // namespace slimtune
