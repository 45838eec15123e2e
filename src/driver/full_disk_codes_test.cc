// A real disk that fills up while the optimised module is written: writes are gathered in a
// buffer and reach the disk long after the writer handed them over, and still the run stops
// with the code of the record whose byte first found no room.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "testing/optimise.h"
#include "testing/example_module.h"
#include "testing/run_binary.h"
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

TEST(FullDiskCodes, AtEachRecordsEdgeTheRunStopsWithThatRecordsCode) {
  const testing::Tmpfs disk("size=1m,mode=0755");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();

  const testing::XmLayout unpadded = testing::WalkXm(testing::Optimise(Padded(0)).output);
  ASSERT_TRUE(unpadded.complete);
  int runs = 0;
  std::vector<int> codes_seen;
  for (const testing::XmRecord& record : unpadded.records) {
    if (record.size == 0) continue;
    // The disk is full at a page's edge: the record's first byte is put there, and then the
    // record before it is made to end one byte past it.
    for (std::uint64_t past : {std::uint64_t{0}, std::uint64_t{1}}) {
      if (record.position == 0 && past == 1) continue;
      const std::uint64_t edge = (record.position + kPage - 1) / kPage * kPage;
      const std::uint64_t pad = record.position == 0 ? 0 : edge - record.position + past;
      const Bytes module = Padded(pad);
      const Bytes optimised = testing::Optimise(module).output;
      int expected = 0;
      for (const testing::XmRecord& written : testing::WalkXm(optimised).records) {
        if (written.position <= edge && edge < written.end()) expected = testing::WriteCode(written.kind);
      }
      ASSERT_NE(expected, 0) << "no record at byte " << edge;
      for (const bool backups : {true, false}) {
        SCOPED_TRACE("the disk full at byte " + std::to_string(edge) + " of the written module, " +
                     std::to_string(past) + " past the record's start" + (backups ? "" : ", -NB"));
        for (const std::string& name : disk.Names()) unlink((disk.path() + "/" + name).c_str());
        testing::WriteFile(disk.path() + "/M.XM", module);
        ASSERT_TRUE(LeaveRoom(disk, edge)) << disk.FreeBytes();
        const testing::BinaryRun run = testing::RunBinary(
            SLIMTUNE_BINARY,
            backups ? std::vector<std::string>{"M.XM"} : std::vector<std::string>{"M.XM", "-NB"},
            disk.path());
        ASSERT_TRUE(run.exited) << run.Describe();
        EXPECT_EQ(run.status, expected) << run.output;
        EXPECT_EQ(disk.Names(), (std::vector<std::string>{"FILL", "M.XM"}));
        EXPECT_TRUE(testing::ReadFile(disk.path() + "/M.XM") == module) << "the module was changed";
        ++runs;
        codes_seen.push_back(run.status);
      }
    }
  }
  // Every kind of record the writer writes met the full disk.
  for (int code : {10, 11, 12, 14, 15, 16, 18}) {
    EXPECT_NE(std::find(codes_seen.begin(), codes_seen.end(), code), codes_seen.end()) << code;
  }
  EXPECT_GT(runs, 40);
}

}  // namespace
}  // namespace slimtune
