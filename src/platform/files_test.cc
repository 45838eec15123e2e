#include "platform/files.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/coarse_fs.h"
#include "testing/file_size_limit.h"
#include "testing/temp_dir.h"

namespace slimtune::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

unsigned ModeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777u) : ~0u;
}

class FilesTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  RealFileSystem files;
};

TEST_F(FilesTest, WriteThenReadBackInPieces) {
  const Bytes data = Pattern(700'000, 1);
  const std::string path = dir / "out.xm";
  {
    auto file = files.CreateTemp(path, 0644);
    ASSERT_NE(file, nullptr);
    // A header in small pieces, sample data in 8 KiB chunks, then one block larger than any buffer.
    std::size_t at = 0;
    for (std::size_t piece : {60u, 4u, 2u, 2u, 256u}) at += file->Write(data.data() + at, piece);
    ASSERT_EQ(at, 324u);
    EXPECT_EQ(file->Size(), 324);  // still in the buffer, but counted
    for (; at + 8192 <= 400'000; at += 8192) ASSERT_EQ(file->Write(data.data() + at, 8192), 8192u);
    ASSERT_EQ(file->Write(data.data() + at, data.size() - at), data.size() - at);
    EXPECT_EQ(file->Position(), data.size());
    EXPECT_EQ(file->Size(), static_cast<std::int64_t>(data.size()));
    EXPECT_TRUE(file->Close());
  }
  ASSERT_EQ(Get(path), std::string(data.begin(), data.end()));

  auto file = files.OpenRead(path);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size(), static_cast<std::int64_t>(data.size()));
  Bytes back(data.size());
  std::size_t at = 0;
  // Reads that straddle the buffer's edges, and one larger than the buffer.
  for (std::size_t piece : {17u, 60u, 131'000u, 8192u, 8192u, 300'000u}) {
    ASSERT_EQ(file->Read(back.data() + at, piece), piece);
    at += piece;
  }
  EXPECT_EQ(file->Read(back.data() + at, back.size()), data.size() - at);  // short at the end
  EXPECT_EQ(back, data);
  EXPECT_EQ(file->Read(back.data(), 1), 0u);

  ASSERT_TRUE(file->Seek(131'070));
  std::uint8_t four[4];
  ASSERT_EQ(file->Read(four, 4), 4u);
  EXPECT_EQ(Bytes(four, four + 4), Bytes(data.begin() + 131'070, data.begin() + 131'074));
  ASSERT_TRUE(file->Seek(10));
  ASSERT_EQ(file->Read(four, 4), 4u);
  EXPECT_EQ(Bytes(four, four + 4), Bytes(data.begin() + 10, data.begin() + 14));
  EXPECT_EQ(file->Position(), 14u);

  ASSERT_TRUE(file->Seek(data.size() + 5000));  // past the end is a position like any other
  EXPECT_EQ(file->Position(), data.size() + 5000);
  EXPECT_EQ(file->Read(four, 4), 0u);
  EXPECT_EQ(file->Size(), static_cast<std::int64_t>(data.size()));
}

TEST_F(FilesTest, MixedReadsWritesSeeksAndCopiesMatchAModel) {
  const Bytes source_data = Pattern(2'000'000, 99);
  Put(dir / "source", std::string(source_data.begin(), source_data.end()));
  auto source = files.OpenRead(dir / "source");
  ASSERT_NE(source, nullptr);
  auto file = files.CreateTemp(dir / "t", 0600);
  ASSERT_NE(file, nullptr);
  Bytes model;
  std::uint64_t position = 0;
  std::mt19937 random(7);
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    const unsigned op = random() % 10;
    // Mostly small sizes, sometimes more than the read buffer, now and then more than the write one.
    const unsigned kind = random() % 32;
    const std::size_t size =
        kind == 0 ? random() % 1'500'000 : kind < 4 ? random() % 300'000 : random() % 9000;
    if (op < 4) {
      const Bytes data = Pattern(size, static_cast<unsigned>(step));
      ASSERT_EQ(file->Write(data.data(), size), size);
      if (model.size() < position + size) model.resize(position + size);
      std::copy(data.begin(), data.end(), model.begin() + static_cast<std::ptrdiff_t>(position));
      position += size;
    } else if (op < 7) {
      Bytes back(size);
      const std::size_t expected =
          position >= model.size() ? 0 : std::min<std::size_t>(size, model.size() - position);
      ASSERT_EQ(file->Read(back.data(), size), expected);
      ASSERT_TRUE(std::equal(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(expected),
                             model.begin() + static_cast<std::ptrdiff_t>(position)));
      position += expected;
    } else if (op < 9) {
      position = random() % (model.size() + 20'000);  // sometimes past the end
      ASSERT_TRUE(file->Seek(position));
    } else if (random() % 2 == 0) {
      ASSERT_EQ(file->Size(), static_cast<std::int64_t>(model.size()));
    } else {
      // Bytes of another file, from anywhere in it (sometimes past its end).
      const std::uint64_t from = random() % (source_data.size() + 20'000);
      ASSERT_TRUE(source->Seek(from));
      const std::size_t expected = from >= source_data.size() ? 0 : std::min(size, source_data.size() - from);
      const auto moved = file->CopyFrom(*source, size);
      ASSERT_TRUE(moved.has_value());
      ASSERT_EQ(moved->written, expected);
      ASSERT_EQ(moved->source_ended, expected < size);
      ASSERT_EQ(source->Position(), from + expected);
      if (model.size() < position + expected) model.resize(position + expected);
      std::copy_n(source_data.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(from, source_data.size())),
                  expected, model.begin() + static_cast<std::ptrdiff_t>(position));
      position += expected;
    }
    ASSERT_EQ(file->Position(), position);
  }
  ASSERT_TRUE(file->Close());
  const std::string on_disk = Get(dir / "t");
  EXPECT_EQ(on_disk, std::string(model.begin(), model.end()));  // holes read as zero in both
}

TEST_F(FilesTest, CloseFlushesOnceAndClosedFilesMoveNothing) {
  const std::string path = dir / "f";
  auto file = files.CreateTemp(path, 0644);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->Write("abc", 3), 3u);
  EXPECT_EQ(Get(path), "");  // buffered
  EXPECT_TRUE(file->Flush());
  EXPECT_EQ(Get(path), "abc");
  ASSERT_EQ(file->Write("de", 2), 2u);
  EXPECT_TRUE(file->Sync());
  EXPECT_EQ(Get(path), "abcde");
  ASSERT_EQ(file->Write("f", 1), 1u);
  EXPECT_TRUE(file->Close());
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(Get(path), "abcdef");
  char c;
  EXPECT_EQ(file->Write("x", 1), 0u);
  EXPECT_EQ(file->Read(&c, 1), 0u);
  EXPECT_FALSE(file->Seek(0));
  EXPECT_EQ(file->Size(), -1);

  // The destructor flushes too.
  {
    auto other = files.CreateTemp(dir / "g", 0644);
    ASSERT_EQ(other->Write("xyz", 3), 3u);
  }
  EXPECT_EQ(Get(dir / "g"), "xyz");
}

using testing::FileSizeLimit;

TEST_F(FilesTest, FailedWritesReportWhatWasMovedAndCloseFails) {
  // Both larger than a write buffer.
  constexpr std::size_t kLimit = 2'000'000;
  const Bytes data = Pattern(4'000'000, 3);
  {
    auto file = files.CreateTemp(dir / "big", 0644);
    ASSERT_NE(file, nullptr);
    FileSizeLimit limit(kLimit);
    // One write larger than the buffer goes to the file directly and says how far it got.
    EXPECT_EQ(file->Write(data.data(), data.size()), kLimit);
    EXPECT_EQ(file->Position(), kLimit);
    EXPECT_FALSE(file->Close());
  }
  EXPECT_EQ(Get(dir / "big"), std::string(data.begin(), data.begin() + kLimit));

  auto file = files.CreateTemp(dir / "chunks", 0644);
  ASSERT_NE(file, nullptr);
  FileSizeLimit limit(kLimit);
  std::size_t moved = 0;
  bool short_write = false;
  for (std::size_t at = 0; at < data.size() && !short_write; at += 8192) {
    const std::size_t n = file->Write(data.data() + at, 8192);
    moved += n;
    short_write = n < 8192;
  }
  EXPECT_TRUE(short_write);
  EXPECT_LE(moved, 2 * kLimit);
  EXPECT_FALSE(file->Flush());
  EXPECT_FALSE(file->Close());
  EXPECT_FALSE(file->Close());
  EXPECT_EQ(Get(dir / "chunks"), std::string(data.begin(), data.begin() + kLimit));
}

TEST_F(FilesTest, CopyFromTakesWhatWasAskedAndSaysWhichSideFellShort) {
  const Bytes data = Pattern(3'000'000, 5);
  const std::string module = dir / "module.xm";
  Put(module, std::string(data.begin(), data.end()));
  auto in = files.OpenRead(module);
  ASSERT_NE(in, nullptr);

  // After bytes of its own still in the buffer; partly from what the source read ahead.
  auto out = files.CreateTemp(dir / "out", 0644);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->Write(data.data(), 100), 100u);
  std::uint8_t header[60];
  ASSERT_TRUE(in->Seek(100));
  ASSERT_EQ(in->Read(header, sizeof header), sizeof header);
  ASSERT_EQ(out->Write(header, sizeof header), sizeof header);
  auto moved = out->CopyFrom(*in, 2'500'000);  // more than the write buffer holds
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->written, 2'500'000u);
  EXPECT_FALSE(moved->source_ended);
  EXPECT_EQ(in->Position(), 2'500'160u);
  EXPECT_EQ(out->Position(), 2'500'160u);
  EXPECT_TRUE(out->CopyFrom(*in, 0).has_value());

  // Nothing beyond the bytes asked for is read: a change behind the file's back shows.
  const int writer = open(module.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(pwrite(writer, "zz", 2, 2'500'160), 2);
  close(writer);
  std::uint8_t two[2];
  ASSERT_EQ(in->Read(two, 2), 2u);
  EXPECT_EQ(std::string(two, two + 2), "zz");

  // The source ends before the count: all it had was written, and the source is to blame.
  ASSERT_TRUE(in->Seek(2'999'000));
  moved = out->CopyFrom(*in, 5000);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->written, 1000u);
  EXPECT_TRUE(moved->source_ended);
  ASSERT_TRUE(out->Close());
  Bytes expected(data.begin(), data.begin() + 2'500'160);
  expected.insert(expected.end(), data.end() - 1000, data.end());
  EXPECT_EQ(Get(dir / "out"), std::string(expected.begin(), expected.end()));

  // The destination can't take it all: `written` falls short, the source is not to blame,
  // and the file says so when closed.
  {
    auto limited = files.CreateTemp(dir / "limited", 0644);
    ASSERT_NE(limited, nullptr);
    FileSizeLimit limit(1'500'000);
    ASSERT_TRUE(in->Seek(0));
    moved = limited->CopyFrom(*in, 2'500'000);
    ASSERT_TRUE(moved.has_value());
    EXPECT_LE(moved->written, 1'500'000u);
    EXPECT_FALSE(moved->source_ended);
    EXPECT_EQ(limited->Position(), moved->written);
    EXPECT_FALSE(limited->Close());
  }
  EXPECT_EQ(Get(dir / "limited"), std::string(data.begin(), data.begin() + 1'500'000));
  // The same when what was buffered before, elsewhere in the file, can't be written.
  {
    auto limited = files.CreateTemp(dir / "buffered", 0644);
    ASSERT_NE(limited, nullptr);
    FileSizeLimit limit(1'500'000);
    ASSERT_TRUE(limited->Seek(2'000'000));
    ASSERT_EQ(limited->Write(data.data(), 100), 100u);  // only buffered so far
    ASSERT_TRUE(limited->Seek(0));
    ASSERT_TRUE(in->Seek(0));
    moved = limited->CopyFrom(*in, 1000);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->written, 0u);
    EXPECT_FALSE(moved->source_ended);
  }

  // A file copying from itself declines; a closed file takes nothing.
  EXPECT_FALSE(in->CopyFrom(*in, 10).has_value());
  auto closed = files.CreateTemp(dir / "closed", 0644);
  ASSERT_TRUE(closed->Close());
  moved = closed->CopyFrom(*in, 10);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->written, 0u);
}

TEST_F(FilesTest, OpenReadTakesRegularFilesOnly) {
  Put(dir / "module.xm", "Extended Module: ");
  ASSERT_EQ(symlink((dir / "module.xm").c_str(), (dir / "link.xm").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "sub.xm").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir / "fifo.xm").c_str(), 0644), 0);

  EXPECT_NE(files.OpenRead(dir / "module.xm"), nullptr);
  EXPECT_NE(files.OpenRead(dir / "link.xm"), nullptr);  // a link to a module reads the module
  EXPECT_EQ(files.OpenRead(dir / "missing.xm"), nullptr);
  EXPECT_EQ(files.OpenRead(dir / "sub.xm"), nullptr);
  EXPECT_EQ(files.OpenRead(dir / "fifo.xm"), nullptr);  // and does not wait for a writer

  auto file = files.OpenRead(dir / "module.xm");
  EXPECT_EQ(file->Write("x", 1), 0u);
  char back[17];
  EXPECT_EQ(file->Read(back, 17), 17u);
  EXPECT_TRUE(file->Close());
}

TEST_F(FilesTest, CreateTempReplacesAPlantedLinkAndNotItsTarget) {
  testing::TempDir elsewhere;
  const std::string target = elsewhere / "precious";
  Put(target, "keep me");
  const std::string missing_target = elsewhere / "not-there";
  struct Case {
    std::string link_to;
    std::string name;
  };
  for (const Case& c : {Case{target, "~temp~.bak"}, Case{missing_target, "dangling"}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    ASSERT_EQ(symlink(c.link_to.c_str(), path.c_str()), 0);
    auto file = files.CreateTemp(path, 0644);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->Write("new", 3), 3u);
    ASSERT_TRUE(file->Close());
    EXPECT_TRUE(IsRegularFile(path));
    EXPECT_EQ(Get(path), "new");
  }
  EXPECT_EQ(Get(target), "keep me");
  EXPECT_EQ(elsewhere.Names(), std::vector<std::string>{"precious"});
}

TEST_F(FilesTest, CreateTempStartsAFreshFile) {
  const std::string path = dir / "~temp~.bak";
  Put(path, "old contents");
  ASSERT_EQ(link(path.c_str(), (dir / "second-name").c_str()), 0);
  auto file = files.CreateTemp(path, 0644);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size(), 0);
  ASSERT_TRUE(file->Close());
  EXPECT_EQ(Get(path), "");
  EXPECT_EQ(Get(dir / "second-name"), "old contents");  // another name of the old file is left alone
}

TEST_F(FilesTest, CreateTempOverADirectoryFailsAndLeavesIt) {
  const std::string path = dir / "~temp~.bak";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  Put(path + "/inside", "x");
  EXPECT_EQ(files.CreateTemp(path, 0644), nullptr);
  EXPECT_EQ(Get(path + "/inside"), "x");
  EXPECT_EQ(files.CreateTemp(dir / "no-such-dir/t", 0644), nullptr);
}

TEST_F(FilesTest, CreateTempKeepsThePermissionBitsDespiteTheUmask) {
  const mode_t saved = umask(0077);
  for (unsigned bits : {0644u, 0664u, 0755u, 0444u, 0600u}) {
    SCOPED_TRACE(bits);
    const std::string path = dir / ("t" + std::to_string(bits));
    auto file = files.CreateTemp(path, bits);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ModeOf(path), bits);
    EXPECT_EQ(file->Permissions(), bits);
    // A read-only module's copy is still written through the open file.
    EXPECT_EQ(file->Write("data", 4), 4u);
    EXPECT_TRUE(file->Close());
    EXPECT_EQ(Get(path), "data");
  }
  umask(saved);

  Put(dir / "plain", "");
  ASSERT_EQ(chmod((dir / "plain").c_str(), 0640), 0);
  EXPECT_EQ(files.OpenRead(dir / "plain")->Permissions(), 0640u);
}

TEST_F(FilesTest, RenameRefusesToReplace) {
  Put(dir / "a", "A");
  Put(dir / "b", "B");
  EXPECT_FALSE(files.Rename(dir / "a", dir / "b"));
  EXPECT_EQ(Get(dir / "a"), "A");
  EXPECT_EQ(Get(dir / "b"), "B");

  EXPECT_TRUE(files.Rename(dir / "a", dir / "c"));
  EXPECT_FALSE(files.Exists(dir / "a"));
  EXPECT_EQ(Get(dir / "c"), "A");
  EXPECT_FALSE(files.Rename(dir / "a", dir / "d"));  // nothing by that name any more

  // A dangling link is an entry like any other.
  ASSERT_EQ(symlink("nowhere", (dir / "e").c_str()), 0);
  EXPECT_FALSE(files.Rename(dir / "c", dir / "e"));
  EXPECT_EQ(Get(dir / "c"), "A");
}

// Replace puts the new file in the module's place only while both names hold what the run
// made and read; anything another program did to either name in between is left as it is.
TEST_F(FilesTest, ReplaceTakesOnlyTheFileThatWasRead) {
  struct Case {
    const char* what;
    std::function<void(const testing::TempDir& at)> meddle;  // after the run read "to" and wrote "from"
    ReplaceResult result;
    std::vector<std::string> left;  // the folder's entries afterwards
    const char* to;                 // what "to" holds afterwards
  };
  const std::vector<Case> cases = {
      {"nobody meddles", [](const testing::TempDir&) {}, ReplaceResult::kDone, {"backup", "to"}, "T"},
      {"the module saved anew under its name",
       [](const testing::TempDir& at) {
         Put(at / "new", "N");
         ASSERT_EQ(rename((at / "new").c_str(), (at / "to").c_str()), 0);
       },
       ReplaceResult::kChanged, {"backup", "from", "to"}, "N"},
      {"bytes appended to the module",
       [](const testing::TempDir& at) { std::ofstream(at / "to", std::ios::app | std::ios::binary) << "+"; },
       ReplaceResult::kChanged, {"backup", "from", "to"}, "M+"},
      {"the module made a link",
       [](const testing::TempDir& at) {
         ASSERT_EQ(unlink((at / "to").c_str()), 0);
         ASSERT_EQ(symlink("backup", (at / "to").c_str()), 0);
       },
       ReplaceResult::kChanged, {"backup", "from", "to"}, "M"},
      // Nothing written, and size and change time as they were: the read lease tells.
      {"the module opened for writing",
       [](const testing::TempDir& at) {
         const int fd = open((at / "to").c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         close(fd);
       },
       ReplaceResult::kChanged, {"backup", "from", "to"}, "M"},
      {"the module gone", [](const testing::TempDir& at) { ASSERT_EQ(unlink((at / "to").c_str()), 0); },
       ReplaceResult::kChanged, {"backup", "from"}, nullptr},
      {"the temporary file replaced by another",
       [](const testing::TempDir& at) {
         ASSERT_EQ(unlink((at / "from").c_str()), 0);
         Put(at / "from", "X");
       },
       ReplaceResult::kChanged, {"backup", "from", "to"}, "M"},
      {"a directory in the module's place",
       [](const testing::TempDir& at) {
         ASSERT_EQ(unlink((at / "to").c_str()), 0);
         ASSERT_EQ(mkdir((at / "to").c_str(), 0700), 0);
       },
       ReplaceResult::kChanged, {"backup", "from", "to"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir at;
    Put(at / "to", "M");
    ASSERT_EQ(link((at / "to").c_str(), (at / "backup").c_str()), 0);
    auto module = files.OpenRead(at / "to");
    auto temp = files.CreateTemp(at / "from", 0644);
    ASSERT_TRUE(module && temp);
    ASSERT_EQ(temp->Write("T", 1), 1u);
    ASSERT_TRUE(temp->Close());
    c.meddle(at);

    EXPECT_EQ(files.Replace(at / "from", temp->Identity(), at / "to", module->Identity()), c.result);

    EXPECT_EQ(at.Names(), c.left);
    if (c.to != nullptr) {
      EXPECT_EQ(Get(at / "to"), c.to);
    }
    if (c.result == ReplaceResult::kDone) {
      EXPECT_EQ(Get(at / "backup"), "M");
      struct stat backup;
      ASSERT_EQ(lstat((at / "backup").c_str(), &backup), 0);
      EXPECT_EQ(backup.st_nlink, 1u);  // the old file kept no other name
    }
  }
}

TEST_F(FilesTest, LinkNamesTheOpenFileEvenAfterItsNameMoved) {
  Put(dir / "module", "M");
  Put(dir / "temp", "T");
  auto module = files.OpenRead(dir / "module");
  ASSERT_NE(module, nullptr);
  const FileIdentity read = module->Identity();
  EXPECT_EQ(module->Link(dir / "backup"), LinkResult::kDone);
  EXPECT_EQ(Get(dir / "backup"), "M");
  EXPECT_EQ(module->Link(dir / "temp"), LinkResult::kFailed);  // exists
  EXPECT_EQ(Get(dir / "temp"), "T");
  // The new name changed the file's change time only, and the file knows it.
  EXPECT_TRUE(module->Identity().SameFile(read));
  EXPECT_TRUE(files.Holds(dir / "module", module->Identity()));

  // Saved anew by another program: the link still names what was read.
  Put(dir / "new", "N");
  ASSERT_EQ(rename((dir / "new").c_str(), (dir / "module").c_str()), 0);
  EXPECT_FALSE(files.Holds(dir / "module", module->Identity()));
  EXPECT_EQ(module->Link(dir / "second"), LinkResult::kDone);
  EXPECT_EQ(Get(dir / "second"), "M");
}

// A kernel that won't link a file from its descriptor (before Linux 6.10, or for a file opened
// under other credentials, without CAP_DAC_READ_SEARCH) gets the same link through /proc. A
// forked child has credentials of its own, and drops the capability where it runs as root.
TEST_F(FilesTest, LinkNamesTheOpenFileWhereTheKernelRefusesADescriptorsLink) {
  Put(dir / "module", "M");
  auto module = files.OpenRead(dir / "module");
  ASSERT_NE(module, nullptr);
  const int probe = open((dir / "module").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (syscall(SYS_capget, &header, caps) != 0) _exit(10);
    caps[0].effective &= ~(1u << CAP_DAC_READ_SEARCH);
    if (syscall(SYS_capset, &header, caps) != 0) _exit(11);
    if (linkat(probe, "", AT_FDCWD, (dir / "probe").c_str(), AT_EMPTY_PATH) == 0) {
      _exit(12);  // the kernel took it: nothing here to show
    }
    if (module->Link(dir / "backup") != LinkResult::kDone) _exit(13);
    Put(dir / "new", "N");
    if (rename((dir / "new").c_str(), (dir / "module").c_str()) != 0) _exit(14);
    _exit(module->Link(dir / "second") == LinkResult::kDone ? 0 : 15);
  }
  close(probe);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 12) << "a descriptor's link made under other credentials";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Get(dir / "backup"), "M");
  EXPECT_EQ(Get(dir / "second"), "M");
  EXPECT_EQ(Get(dir / "module"), "N");
}

// The file system's own changes to the names of a file it has open for reading (a name given,
// a name erased, an exchange) move the file's change time on, and its identity with it, for
// every open file it is; but not over a change another program made before.
TEST_F(FilesTest, ItsOwnChangesToAModulesNamesAreNoChange) {
  Put(dir / "a", "M");
  ASSERT_EQ(link((dir / "a").c_str(), (dir / "b").c_str()), 0);
  ASSERT_EQ(link((dir / "a").c_str(), (dir / "temp").c_str()), 0);  // a killed run's leftover
  auto a = files.OpenRead(dir / "a");
  auto b = files.OpenRead(dir / "b");
  ASSERT_TRUE(a && b);
  auto both_held = [&] { return files.Holds(dir / "a", a->Identity()) && files.Holds(dir / "b", b->Identity()); };
  EXPECT_EQ(a->Link(dir / "a.bak"), LinkResult::kDone);
  EXPECT_TRUE(both_held());
  EXPECT_TRUE(files.Erase(dir / "a.bak"));
  EXPECT_TRUE(both_held());
  auto temp = files.CreateTemp(dir / "temp", 0644);  // erases the name that was a's
  ASSERT_NE(temp, nullptr);
  EXPECT_TRUE(both_held());
  ASSERT_TRUE(temp->Close());
  EXPECT_EQ(files.Replace(dir / "temp", temp->Identity(), dir / "a", a->Identity()), ReplaceResult::kDone);
  EXPECT_TRUE(files.Holds(dir / "b", b->Identity()));

  // Another program's change first, and then one of the file system's own.
  testing::WaitForClockTick();
  ASSERT_EQ(chmod((dir / "b").c_str(), 0600), 0);
  EXPECT_EQ(b->Link(dir / "b.bak"), LinkResult::kDone);
  EXPECT_FALSE(files.Holds(dir / "b", b->Identity()));
}

TEST_F(FilesTest, EraseOwnErasesOnlyTheSameFile) {
  auto temp = files.CreateTemp(dir / "temp", 0600);
  ASSERT_NE(temp, nullptr);
  const FileIdentity mine = temp->Identity();
  ASSERT_TRUE(temp->Close());
  ASSERT_EQ(unlink((dir / "temp").c_str()), 0);
  Put(dir / "temp", "theirs");
  EXPECT_FALSE(files.EraseOwn(dir / "temp", mine));
  EXPECT_EQ(Get(dir / "temp"), "theirs");

  auto again = files.CreateTemp(dir / "temp", 0600);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(files.EraseOwn(dir / "temp", again->Identity()));
  EXPECT_FALSE(files.Exists(dir / "temp"));
}

// Until the file object goes, a file it wrote and closed keeps its inode: no file made
// meanwhile, under its old name or another, takes the identity the run checks names against.
TEST_F(FilesTest, AClosedWrittenFileKeepsItsInodeUntilItGoes) {
  auto count_descriptors = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const std::size_t before = count_descriptors();
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    auto temp = named ? files.CreateTemp(dir / "temp", 0644) : files.CreateUnnamed(0644);
    if (!temp) continue;  // no unnamed files on this file system
    ASSERT_EQ(temp->Write("abc", 3), 3u);
    const FileIdentity mine = temp->Identity();
    ASSERT_TRUE(temp->Close());
    if (named) {
      ASSERT_EQ(unlink((dir / "temp").c_str()), 0);
    }
    for (int i = 0; i < 20; ++i) {
      const std::string other = dir / ("other" + std::to_string(i));
      Put(other, "x");
      struct stat info;
      ASSERT_EQ(stat(other.c_str(), &info), 0);
      EXPECT_FALSE(info.st_dev == mine.device && info.st_ino == mine.inode) << other;
      unlink(other.c_str());
    }
    temp.reset();
    EXPECT_EQ(count_descriptors(), before);  // and no descriptor is left behind
  }
}

TEST_F(FilesTest, EraseAndExists) {
  Put(dir / "module", "M");
  ASSERT_EQ(symlink((dir / "module").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  EXPECT_TRUE(files.Exists(dir / "dangling"));
  EXPECT_TRUE(files.Exists(dir.path()));
  EXPECT_TRUE(files.Erase(dir / "link"));  // the link goes, the module stays
  EXPECT_EQ(Get(dir / "module"), "M");
  EXPECT_FALSE(files.Erase(dir / "link"));
  EXPECT_FALSE(files.Exists(dir / "link"));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"dangling", "module"}));
}

// The working folder: names are looked up through it wherever it goes, and a second file
// system (another run) can't have it at the same time.
TEST_F(FilesTest, TheWorkingFolderFollowsItsFolderAndIsLocked) {
  ASSERT_EQ(mkdir((dir / "music").c_str(), 0755), 0);
  Put(dir / "music/SONG.XM", "M");
  EXPECT_EQ(files.OpenFolder(dir / "music"), FolderResult::kLocked);

  {
    RealFileSystem second;
    EXPECT_EQ(second.OpenFolder(dir / "music"), FolderResult::kBusy);
    EXPECT_EQ(second.OpenFolder(dir / "music/"), FolderResult::kBusy);  // another path, one folder
    EXPECT_EQ(second.OpenFolder(dir.path()), FolderResult::kLocked);    // another folder
    EXPECT_EQ(second.OpenFolder(dir / "missing"), FolderResult::kMissing);
    EXPECT_EQ(second.OpenFolder(dir / "music/SONG.XM"), FolderResult::kMissing);
    // A run that writes nothing there opens it beside the lock, and takes none.
    EXPECT_EQ(second.OpenFolderWithoutLock(dir / "music"), FolderResult::kUnlocked);
    EXPECT_EQ(second.OpenFolderWithoutLock(dir / "missing"), FolderResult::kMissing);
  }
  {
    RealFileSystem unlocked;
    EXPECT_EQ(unlocked.OpenFolderWithoutLock(dir.path()), FolderResult::kUnlocked);
    RealFileSystem other;
    EXPECT_EQ(other.OpenFolder(dir.path()), FolderResult::kLocked);
  }

  ASSERT_EQ(rename((dir / "music").c_str(), (dir / "music.old").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "music").c_str(), 0755), 0);
  auto module = files.OpenRead("SONG.XM");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->Link("SONG.BAK"), LinkResult::kDone);
  EXPECT_NE(files.CreateTemp("~temp~.bak", 0644), nullptr);
  const auto listed = files.List("", "*");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 3u);
  EXPECT_TRUE(files.Erase("~temp~.bak"));
  EXPECT_EQ(Get(dir / "music.old/SONG.BAK"), "M");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "music"));

  // The lock goes with the file system that took it, and stays with the folder, not its name.
  RealFileSystem third;
  EXPECT_EQ(third.OpenFolder(dir.path()), FolderResult::kLocked);
  EXPECT_EQ(third.OpenFolder(dir / "music"), FolderResult::kLocked);
  EXPECT_EQ(third.OpenFolder(dir / "music.old"), FolderResult::kBusy);
}

// A module of a folder opened only to look (a dry run's) is never replaced, and not watched: a
// program that opens it to write is not held up by a lease (with O_NONBLOCK, not told to wait).
// Opened without the lock to write elsewhere, it is still watched: it must not change while it
// is read.
TEST_F(FilesTest, ModulesOfAFolderOpenedToLookHoldNoWriterUp) {
  Put(dir / "SONG.XM", "M");
  auto opens_to_write = [&] {
    const int fd = open((dir / "SONG.XM").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const int error = fd >= 0 ? 0 : errno;
    if (fd >= 0) close(fd);
    return error;
  };
  {
    RealFileSystem watching;
    ASSERT_EQ(watching.OpenFolder(dir.path()), FolderResult::kLocked);
    auto module = watching.OpenRead("SONG.XM");
    ASSERT_NE(module, nullptr);
    if (opens_to_write() != EWOULDBLOCK) GTEST_SKIP() << "no read lease granted here: none holds a writer up";
  }
  {
    RealFileSystem elsewhere;
    ASSERT_EQ(elsewhere.OpenFolderWithoutLock(dir.path()), FolderResult::kUnlocked);
    auto module = elsewhere.OpenRead("SONG.XM");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(opens_to_write(), EWOULDBLOCK);
  }
  RealFileSystem looking;
  ASSERT_EQ(looking.OpenFolderToLook(dir.path()), FolderResult::kUnlocked);
  auto module = looking.OpenRead("SONG.XM");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(opens_to_write(), 0);
  char byte = 0;
  EXPECT_EQ(module->Read(&byte, 1), 1u);
  EXPECT_EQ(byte, 'M');
  // Nor does it take the lock.
  RealFileSystem other;
  EXPECT_EQ(other.OpenFolder(dir.path()), FolderResult::kLocked);
}

TEST_F(FilesTest, AFolderThatCantBeListed) {
  if (geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  ASSERT_EQ(mkdir((dir / "locked").c_str(), 0333), 0);
  EXPECT_EQ(files.OpenFolder(dir / "locked"), FolderResult::kUnreadable);
  EXPECT_FALSE(files.List(dir / "locked", "*").has_value());
  chmod((dir / "locked").c_str(), 0755);
}

class ListTest : public FilesTest {
 protected:
  void SetUp() override {
    for (const char* name : {"song.xm", "SONG2.XM", ".hidden.xm", "b.xm", "other.mod", "ro.xm"}) {
      Put(dir / name, "x");
    }
    ASSERT_EQ(chmod((dir / "ro.xm").c_str(), 0444), 0);
    ASSERT_EQ(mkdir((dir / "dir.xm").c_str(), 0755), 0);
    ASSERT_EQ(symlink("song.xm", (dir / "link.xm").c_str()), 0);
  }

  std::vector<std::string> Names(const std::string& directory, const std::string& pattern) {
    std::vector<std::string> names;
    const std::optional<Listing> entries = files.List(directory, pattern);
    if (!entries) return {"(can't be listed)"};
    for (const DirectoryEntry& entry : *entries) names.emplace_back(entry.name);
    return names;
  }
};

TEST_F(ListTest, EntriesCarryTheirKindsInNameOrder) {
  struct Expected {
    const char* name;
    bool hidden, directory, system;
  };
  const Expected expected[] = {
      {".hidden.xm", true, false, false}, {"SONG2.XM", false, false, false}, {"b.xm", false, false, false},
      {"dir.xm", false, true, false},     {"link.xm", false, false, true},   {"ro.xm", false, false, false},
      {"song.xm", false, false, false},
  };
  const std::optional<Listing> listed = files.List(dir.path() + "/", "*.XM");
  ASSERT_TRUE(listed.has_value());
  const Listing& entries = *listed;
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].hidden, expected[i].hidden);
    EXPECT_EQ(entries[i].directory, expected[i].directory);
    EXPECT_EQ(entries[i].system, expected[i].system);
  }
}

TEST_F(ListTest, PatternsMatchIgnoringCase) {
  const std::string d = dir.path() + "/";
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"song.xm", {"song.xm"}},
      {"SONG?.xm", {"SONG2.XM"}},
      {"s*", {"SONG2.XM", "song.xm"}},
      {"[bo]*", {}},  // brackets are no wildcards
      {"*.mod", {"other.mod"}},
      {"*.s3m", {}},
      {"*", {".hidden.xm", "SONG2.XM", "b.xm", "dir.xm", "link.xm", "other.mod", "ro.xm", "song.xm"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(d, c.pattern), c.names) << c.pattern;
  // The directory is used as it is given, with or without its final "/".
  EXPECT_EQ(Names(dir.path(), "B.XM"), std::vector<std::string>{"b.xm"});
}

TEST_F(ListTest, NoDirectoryMeansTheCurrentOne) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const std::vector<std::string> names = Names("", "*.mod");
  const std::vector<std::string> relative = Names("dir.xm/", "*");
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(names, std::vector<std::string>{"other.mod"});
  EXPECT_TRUE(relative.empty());
}

TEST_F(ListTest, AMissingDirectoryCantBeListed) {
  EXPECT_FALSE(files.List(dir / "missing/", "*").has_value());
  EXPECT_FALSE(files.List(dir / "song.xm/", "*").has_value());  // not a directory
}

}  // namespace
}  // namespace slimtune::platform
