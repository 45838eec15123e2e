// The faulty file system's byte limits: short reads, a read limit and a full disk over all its
// files, and copies that meet them.
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/faulty_file_system.h"
#include "testing/faulty_file_system_test_support.h"
#include "testing/memory_file.h"

namespace slimtune::testing {
namespace {

TEST_F(FaultyFileSystemTest, TheNthReadComesBackShort) {
  files.faults.short_read_call = 2;
  auto file = files.OpenRead(dir / "a.xm");
  ASSERT_NE(file, nullptr);
  char buffer[16];
  EXPECT_EQ(file->Read(buffer, 4), 4u);
  EXPECT_EQ(file->Read(buffer, 4), 2u);
  EXPECT_EQ(std::string(buffer, 2), "45");
  EXPECT_EQ(file->Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");  // the file goes on where the short read stopped
  EXPECT_EQ(files.read_calls(), 3);
  EXPECT_EQ(files.bytes_read(), 10u);
  file.reset();
  EXPECT_EQ(Log(), (std::vector<std::string>{"OpenRead a.xm", "Read a.xm failed"}));
}

TEST_F(FaultyFileSystemTest, ReadsStopAtTheLimitOverAllFiles) {
  files.faults.read_limit = 10;
  auto a = files.OpenRead(dir / "a.xm");
  auto b = files.OpenRead(dir / "b.xm");
  char buffer[16];
  EXPECT_EQ(a->Read(buffer, 8), 8u);
  EXPECT_EQ(b->Read(buffer, 1), 1u);
  EXPECT_EQ(a->Read(buffer, 8), 1u);
  EXPECT_EQ(buffer[0], '8');
  EXPECT_EQ(a->Read(buffer, 8), 0u);
  EXPECT_TRUE(a->Seek(0));  // seeking does not give anything back
  EXPECT_EQ(a->Read(buffer, 8), 0u);
}

TEST_F(FaultyFileSystemTest, WritesStopAtTheLimitLikeAFullDisk) {
  files.faults.write_limit = 10;
  auto first = files.CreateTemp(dir / "one", 0644);
  auto second = files.CreateTemp(dir / "two", 0644);
  EXPECT_EQ(first->Write("abcdef", 6), 6u);
  EXPECT_EQ(second->Write("ghijkl", 6), 4u);
  EXPECT_EQ(second->Write("m", 1), 0u);
  EXPECT_TRUE(first->Close());
  EXPECT_TRUE(second->Close());
  EXPECT_EQ(Get(dir / "one"), "abcdef");
  EXPECT_EQ(Get(dir / "two"), "ghij");
  EXPECT_EQ(files.bytes_written(), 10u);
  EXPECT_EQ(files.write_calls(), 3);
  EXPECT_EQ(files.Count("Write"), 2);  // the two short ones
}

// A copy between two of its files meets the faults a Read of the source and a Write would:
// the source's limits end it early (source_ended), the disk's cut it short, and each file
// tells why as after that Read or Write (the copied-to file the source's reason where it ended).
TEST_F(FaultyFileSystemTest, CopiesMeetTheFaultsOfReadsAndWrites) {
  struct Case {
    const char* name;
    std::function<void(Faults&)> set;
    std::uint64_t count;
    std::uint64_t written;
    bool source_ended;
    int out_error, in_error;  // LastError of the copied-to file and of the source
  };
  const Case cases[] = {
      {"no fault", [](Faults&) {}, 10, 10, false, 0, 0},
      {"full disk", [](Faults& f) { f.write_limit = 6; }, 10, 6, false, ENOSPC, 0},
      {"read limit", [](Faults& f) { f.read_limit = 4; }, 10, 4, true, EBADMSG, EBADMSG},
      {"the short read", [](Faults& f) { f.short_read_call = 1; }, 10, 5, true, EBADMSG, EBADMSG},
      {"both at once: the source is read first", [](Faults& f) { f.read_limit = f.write_limit = 5; }, 10, 5,
       true, EBADMSG, EBADMSG},
      {"the disk before the source", [](Faults& f) { f.read_limit = 8, f.write_limit = 3; }, 10, 3, false,
       ENOSPC, 0},
      {"the module itself ends", [](Faults&) {}, 20, 16, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyFileSystem faulty;
    faulty.faults.read_error = EBADMSG;
    c.set(faulty.faults);
    auto in = faulty.OpenRead(dir / "a.xm");
    auto out = faulty.CreateTemp(dir / "out", 0644);
    const std::optional<platform::File::Moved> moved = out->CopyFrom(*in, c.count);
    ASSERT_TRUE(moved.has_value()) << "the real files did not copy";
    EXPECT_EQ(moved->written, c.written);
    EXPECT_EQ(moved->source_ended, c.source_ended);
    EXPECT_EQ(out->Position(), c.written);
    EXPECT_EQ(out->LastError(), c.out_error);
    EXPECT_EQ(in->LastError(), c.in_error);
    ASSERT_TRUE(out->Close());
    EXPECT_EQ(Get(dir / "out"), std::string("0123456789abcdef").substr(0, c.written));
    // One read of the source and one write, as the copy buffer's would be.
    EXPECT_EQ(faulty.bytes_read(), c.written);
    EXPECT_EQ(faulty.bytes_written(), c.written);
    EXPECT_EQ(faulty.bytes_copied(), c.written);
    EXPECT_EQ(faulty.read_calls(), 1);
    EXPECT_EQ(faulty.write_calls(), 1);
    EXPECT_EQ(faulty.copy_calls(), 1);
    const std::string failure = "CopyFrom " + (dir / "out") + " -> " + (dir / "a.xm") + " failed";
    EXPECT_EQ(faulty.Log().at(2) == failure, c.written < c.count) << faulty.Log().at(2);
  }
}

// Limits are over all calls: what Read and Write moved counts against a copy, and what it
// moved against them.
TEST_F(FaultyFileSystemTest, CopiesCountWithReadsAndWrites) {
  files.faults.read_limit = 9;
  files.faults.write_limit = 7;
  auto in = files.OpenRead(dir / "a.xm");
  auto out = files.CreateTemp(dir / "out", 0644);
  char buffer[16];
  ASSERT_EQ(in->Read(buffer, 2), 2u);
  ASSERT_EQ(out->Write("xy", 2), 2u);
  auto moved = out->CopyFrom(*in, 4);
  ASSERT_TRUE(moved && moved->written == 4 && !moved->source_ended);
  moved = out->CopyFrom(*in, 4);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->written, 1u);  // the disk is full at 7
  EXPECT_FALSE(moved->source_ended);
  EXPECT_EQ(in->Read(buffer, 8), 2u);  // 9 read in all
  EXPECT_TRUE(out->Close());
  EXPECT_EQ(Get(dir / "out"), "xy23456");
  EXPECT_EQ(files.read_calls(), 4);
  EXPECT_EQ(files.write_calls(), 3);
  EXPECT_EQ(files.copy_calls(), 2);
}

// A source that is not one of its files can't be copied from: nothing is done or counted,
// and the caller goes through its buffer.
TEST_F(FaultyFileSystemTest, NoCopyFromAFileOfAnotherKind) {
  MemoryFile memory({1, 2, 3});
  auto out = files.CreateTemp(dir / "out", 0644);
  EXPECT_FALSE(out->CopyFrom(memory, 3).has_value());
  EXPECT_EQ(files.copy_calls(), 0);
  EXPECT_EQ(files.write_calls(), 0);
  EXPECT_EQ(out->Position(), 0u);
}

}  // namespace
}  // namespace slimtune::testing
