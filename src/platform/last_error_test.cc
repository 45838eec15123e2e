// A call of the file layer that fails keeps its reason: the errno of the system call that
// failed, or 0 where none did. What the call returns stays as it was.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "testing/file_size_limit.h"
#include "testing/files_test_support.h"
#include "testing/temp_dir.h"
#include "testing/tmpfs.h"

namespace slimtune::platform {
namespace {

// Gives the errno as text, so that a failed comparison prints two reasons rather than two numbers.
// Zero is kept apart as "0", because strerror would describe it as a success, while here it means
// that no system call failed.
std::string ErrorName(int error) { return error == 0 ? "0" : std::strerror(error); }

// A name too long for any folder: the call before each case fails with ENAMETOOLONG, which no
// case expects, so that a case that keeps no reason of its own shows.
const std::string kTooLong(300, 'x');

// One call of RealFileSystem that must fail. It runs in a new folder holding the files a.xm and
// b.xm and the directory sub, on an object whose reason was just set to ENAMETOOLONG.
struct FileSystemCase {
  const char* name;
  // Makes the call; true when it returned its failure, as it did before it kept a reason.
  std::function<bool(RealFileSystem& files, const testing::TempDir& dir)> fails;
  // What LastError must give after the call. 0 is a real expectation: the call failed without a
  // failing system call, so it has to clear the ENAMETOOLONG left by the call before it.
  int error;
};

const FileSystemCase kFileSystemCases[] = {
    {"OpenRead of a missing file",
     [](RealFileSystem& f, const testing::TempDir& d) { return f.OpenRead(d / "missing.xm") == nullptr; },
     ENOENT},
    {"OpenRead through a file",
     [](RealFileSystem& f, const testing::TempDir& d) { return f.OpenRead(d / "a.xm/b.xm") == nullptr; },
     ENOTDIR},
    {"OpenRead of a directory: no call failed",
     [](RealFileSystem& f, const testing::TempDir& d) { return f.OpenRead(d / "sub") == nullptr; }, 0},
    {"CreateTemp in a missing folder",
     [](RealFileSystem& f, const testing::TempDir& d) { return f.CreateTemp(d / "none/t", 0644) == nullptr; },
     ENOENT},
    {"CreateTemp over a directory",
     [](RealFileSystem& f, const testing::TempDir& d) { return f.CreateTemp(d / "sub", 0644) == nullptr; },
     EEXIST},
    {"Erase of a missing file",
     [](RealFileSystem& f, const testing::TempDir& d) { return !f.Erase(d / "gone"); }, ENOENT},
    {"Erase of a directory", [](RealFileSystem& f, const testing::TempDir& d) { return !f.Erase(d / "sub"); },
     EISDIR},
    {"EraseOwn of a missing file",
     [](RealFileSystem& f, const testing::TempDir& d) { return !f.EraseOwn(d / "gone", {}); }, ENOENT},
    {"EraseOwn of another file: no call failed",
     [](RealFileSystem& f, const testing::TempDir& d) { return !f.EraseOwn(d / "a.xm", {}); }, 0},
    {"Rename onto a file",
     [](RealFileSystem& f, const testing::TempDir& d) { return !f.Rename(d / "a.xm", d / "b.xm"); }, EEXIST},
    {"Rename over a directory",
     [](RealFileSystem& f, const testing::TempDir& d) { return !f.Rename(d / "a.xm", d / "sub"); }, EEXIST},
    {"Rename of a missing file",
     [](RealFileSystem& f, const testing::TempDir& d) { return !f.Rename(d / "gone", d / "c.xm"); }, ENOENT},
    {"Replace of names that changed: no call failed",
     [](RealFileSystem& f, const testing::TempDir& d) {
       // Default identities match neither file, so the names count as changed and the exchange is
       // refused. No system call failed on the way, hence the reason 0.
       return f.Replace(d / "a.xm", {}, d / "b.xm", {}) == ReplaceResult::kChanged;
     },
     0},
    {"List of a missing folder",
     [](RealFileSystem& f, const testing::TempDir& d) { return !f.List(d / "none", "*").has_value(); },
     ENOENT},
    {"List of a file",
     [](RealFileSystem& f, const testing::TempDir& d) { return !f.List(d / "a.xm", "*").has_value(); },
     ENOTDIR},
    {"OpenFolder of a missing folder",
     [](RealFileSystem& f, const testing::TempDir& d) {
       return f.OpenFolder(d / "none", platform::FolderUse::kWork) == FolderResult::kMissing;
     },
     ENOENT},
    {"OpenFolder of a file",
     [](RealFileSystem& f, const testing::TempDir& d) {
       // The result is kMissing here too, as for a folder that does not exist. Only the reason
       // tells the two apart: ENOTDIR here, ENOENT there.
       return f.OpenFolder(d / "a.xm", platform::FolderUse::kWork) == FolderResult::kMissing;
     },
     ENOTDIR},
    {"OpenFolder of a folder another run holds",
     [](RealFileSystem& f, const testing::TempDir& d) {
       // The second object takes the folder first, and the left side of the && runs before the
       // right, so f meets a lock that is held. Both live in one process: the lock has to keep out
       // another object, not just another process. It must outlive f's call, which it does as a
       // local of the lambda.
       RealFileSystem other;
       return other.OpenFolder(d.path(), platform::FolderUse::kWork) == FolderResult::kLocked &&
              f.OpenFolder(d.path(), platform::FolderUse::kWork) == FolderResult::kBusy;
     },
     EWOULDBLOCK},
};

TEST(LastError, EachFailedFileSystemCallKeepsItsReason) {
  for (const FileSystemCase& c : kFileSystemCases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    Put(dir / "a.xm", "A");
    Put(dir / "b.xm", "B");
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    // A new object for each case: its reason starts at 0, and it holds no folder that an earlier
    // case opened.
    RealFileSystem files;
    EXPECT_EQ(files.LastError(), 0);
    // Sets the old reason that the case must replace. It is asserted, since without it a case
    // expecting 0 would pass on an untouched object.
    ASSERT_EQ(files.OpenRead(dir / kTooLong), nullptr);
    ASSERT_EQ(files.LastError(), ENAMETOOLONG);
    EXPECT_TRUE(c.fails(files, dir));
    EXPECT_EQ(ErrorName(files.LastError()), ErrorName(c.error));
  }
}

// Success differs from a failure without an errno: the latter sets the reason to 0, while a call
// that succeeds leaves the earlier reason standing. A caller may therefore read LastError only
// after a call that reported failure.
TEST(LastError, CallsThatSucceedLeaveItAsItWas) {
  testing::TempDir dir;
  Put(dir / "a.xm", "A");
  RealFileSystem files;
  ASSERT_EQ(files.OpenRead(dir / "missing.xm"), nullptr);
  std::unique_ptr<File> file = files.OpenRead(dir / "a.xm");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(files.List(dir.path(), "*").has_value());
  EXPECT_TRUE(files.Rename(dir / "a.xm", dir / "c.xm"));
  // Still the ENOENT of the missing file, after an open, a listing and a rename that all worked.
  EXPECT_EQ(files.LastError(), ENOENT);

  // The name c.xm is taken, by this very file since the rename, so the link fails with EEXIST.
  // That reason belongs to the File; the file system object keeps its own.
  ASSERT_EQ(file->Link(dir / "c.xm"), LinkResult::kFailed);
  EXPECT_EQ(ErrorName(file->LastError()), ErrorName(EEXIST));
  char byte;
  EXPECT_EQ(file->Read(&byte, 1), 1u);
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(ErrorName(file->LastError()), ErrorName(EEXIST));
}

// A folder where nothing may be made, erased or renamed, holding A.XM and B.XM: read-only to
// the test's user (EACCES), or, for root, whom permission bits do not stop, a tmpfs remounted
// read-only (EROFS).
class ReadOnlyFolder {
 public:
  // Leaves either a usable folder, with error set and why_not empty, or a why_not that says what
  // could not be set up. A test has to look at why_not before it uses the folder.
  ReadOnlyFolder() {
    if (geteuid() == 0) {
      tmpfs_.emplace("size=64k,mode=0755");
      if (!tmpfs_->mounted()) {
        why_not = tmpfs_->why_not();
        return;
      }
    }
    // The files have to be made before the folder turns read-only, as nothing can be added
    // afterwards.
    for (const char* name : {"A.XM", "B.XM"}) Put(path() + "/" + name, name);
    if (tmpfs_) {
      error = EROFS;
      // A remount sets the flags anew, so nosuid and nodev are given along with read-only; those
      // left out would be dropped.
      if (mount(nullptr, path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) !=
          0) {
        why_not = std::string("can't remount the tmpfs read-only: ") + std::strerror(errno);
      }
    } else {
      error = EACCES;
      // Reading and searching stay allowed, so the files can still be opened. Without the write
      // bit, making, erasing and renaming entries fail with EACCES.
      chmod(path().c_str(), 0555);
    }
  }
  // The write permission comes back before the members are destroyed, which happens after this
  // body, so that the entries of dir_ can be removed again. A tmpfs had no chmod to undo.
  ~ReadOnlyFolder() {
    if (!tmpfs_) chmod(path().c_str(), 0755);
  }

  const std::string& path() const { return tmpfs_ ? tmpfs_->path() : dir_.path(); }
  std::string operator/(const std::string& name) const { return path() + "/" + name; }

  // The errno that every refused change must report: EROFS on the tmpfs, EACCES otherwise.
  int error = 0;
  std::string why_not;

 private:
  testing::TempDir dir_;
  // Filled only for root; whether it holds a value decides which of the two folders path() names.
  std::optional<testing::Tmpfs> tmpfs_;
};

TEST(LastError, WhatCantBeMadeInAReadOnlyFolderSaysWhy) {
  ReadOnlyFolder folder;
  if (!folder.why_not.empty()) GTEST_SKIP() << folder.why_not;
  RealFileSystem files;
  // A read-only folder can still be opened and locked. From here on plain names such as A.XM are
  // looked up in it.
  ASSERT_EQ(files.OpenFolder(folder.path(), platform::FolderUse::kWork), FolderResult::kLocked);
  // Opened for their identities: EraseOwn and Replace must be given the true ones to get as far as
  // the system call that fails. With default ones they would stop earlier, with the reason 0, as
  // in the table above.
  std::unique_ptr<File> a = files.OpenRead("A.XM");
  std::unique_ptr<File> b = files.OpenRead("B.XM");
  ASSERT_TRUE(a && b);

  struct Case {
    const char* name;
    std::function<bool()> fails;
  };
  const Case cases[] = {
      {"CreateTemp", [&] { return files.CreateTemp("~temp~.bak", 0644) == nullptr; }},
      {"CreateUnnamed", [&] { return files.CreateUnnamed(0644) == nullptr; }},
      {"Erase", [&] { return !files.Erase("A.XM"); }},
      {"EraseOwn", [&] { return !files.EraseOwn("A.XM", a->Identity()); }},
      {"Rename", [&] { return !files.Rename("A.XM", "C.XM"); }},
      {"Replace",
       [&] { return files.Replace("A.XM", a->Identity(), "B.XM", b->Identity()) == ReplaceResult::kFailed; }},
  };
  // The cases share one folder, which works because each of them must fail and so leaves A.XM and
  // B.XM in place for the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(files.OpenRead(kTooLong), nullptr);
    EXPECT_TRUE(c.fails());
    EXPECT_EQ(ErrorName(files.LastError()), ErrorName(folder.error));
  }
  // Link is a call of the file, so its reason is kept in a and not in files.
  EXPECT_EQ(a->Link("A.BAK"), LinkResult::kFailed);
  EXPECT_EQ(ErrorName(a->LastError()), ErrorName(folder.error));
}

// A call of one file: the case makes the file (and the source of a copy) and calls it.
struct FileCase {
  const char* name;
  // True when the call returned its failure, as it did before it kept a reason.
  std::function<bool(RealFileSystem& files, const testing::TempDir& dir, std::unique_ptr<File>& file,
                     std::unique_ptr<File>& source)>
      fails;
  // Expected of file, which for a copy is the destination; the source's reason is not looked at.
  int error;
};

// A module of 16 bytes, opened for reading, its reason primed to EEXIST: a case that keeps no
// reason of its own shows.
std::unique_ptr<File> Module(RealFileSystem& files, const testing::TempDir& dir) {
  Put(dir / "module.xm", "0123456789abcdef");
  std::unique_ptr<File> file = files.OpenRead(dir / "module.xm");
  // The link fails because the name exists, and its result is dropped: only the EEXIST it leaves
  // behind is wanted.
  if (file) file->Link(dir / "module.xm");
  return file;
}

// A file of the run's own, its reason primed as Module's.
std::unique_ptr<File> Written(RealFileSystem& files, const testing::TempDir& dir) {
  std::unique_ptr<File> file = files.CreateTemp(dir / "written", 0644);
  Put(dir / "taken", "");
  if (file) file->Link(dir / "taken");
  return file;
}

// 2 << 20 is 2,097,152 bytes: more than the limits and the small disk used below, and more than a
// File's buffer takes. Cases that want a buffered write pass only its first part.
const std::string kTwoMegabytes(std::size_t{2} << 20, 'x');

using Owned = std::unique_ptr<File>;

const FileCase kFileCases[] = {
    {"Read at the end of the file: no call failed",
     [](RealFileSystem& f, const testing::TempDir& d, Owned& file, Owned&) {
       file = Module(f, d);
       char buffer[32];
       // 32 bytes are asked for and 16 exist. The short count is the failure, and as the end of a
       // file is no error, the primed EEXIST must give way to 0.
       return file->Read(buffer, sizeof buffer) == 16;
     },
     0},
    {"Read of a closed file",
     [](RealFileSystem& f, const testing::TempDir& d, Owned& file, Owned&) {
       file = Module(f, d);
       char buffer[4];
       return file->Close() && file->Read(buffer, sizeof buffer) == 0;
     },
     0},
    {"Write to a file opened for reading",
     [](RealFileSystem& f, const testing::TempDir& d, Owned& file, Owned&) {
       file = Module(f, d);
       return file->Write("x", 1) == 0;
     },
     0},
    {"Seek past the largest position",
     [](RealFileSystem& f, const testing::TempDir& d, Owned& file, Owned&) {
       file = Module(f, d);
       // 1 << 63 is one more than a signed 64-bit offset can hold. The expected 0 means the
       // position is refused before any system call sees it.
       return !file->Seek(std::uint64_t{1} << 63);
     },
     0},
    {"Link onto a name that is taken",
     [](RealFileSystem& f, const testing::TempDir& d, Owned& file, Owned&) {
       // Module is not used here: it primes the reason to EEXIST, the very one this case expects,
       // so the case would pass without the Link keeping anything.
       Put(d / "module.xm", "M");
       Put(d / "taken", "");
       file = f.OpenRead(d / "module.xm");
       return file->Link(d / "taken") == LinkResult::kFailed;
     },
     EEXIST},
    {"a buffered write past the file size limit, at Flush",
     [](RealFileSystem& f, const testing::TempDir& d, Owned& file, Owned&) {
       file = Written(f, d);
       testing::FileSizeLimit limit(1000);
       // All 5000 bytes are accepted because they only go to the buffer. The limit of 1000 is met
       // when Flush writes them out, so the failure shows there and not at Write.
       return file->Write(kTwoMegabytes.data(), 5000) == 5000 && !file->Flush();
     },
     EFBIG},
    {"the same at Sync, and at Close",
     [](RealFileSystem& f, const testing::TempDir& d, Owned& file, Owned&) {
       file = Written(f, d);
       testing::FileSizeLimit limit(1000);
       return file->Write(kTwoMegabytes.data(), 5000) == 5000 && !file->Sync() && !file->Close();
     },
     EFBIG},
    {"Flush and Close after writes that failed, and another failure since: the writes' reason",
     [](RealFileSystem& f, const testing::TempDir& d, Owned& file, Owned&) {
       file = Written(f, d);
       testing::FileSizeLimit limit(1000);
       constexpr std::uint64_t kPastTheLargest = std::uint64_t{1} << 63;
       // A failed write stays with the file. The first Flush fails with EFBIG, the bad Seek then
       // sets the reason to 0, and the second Flush must fail again and bring EFBIG back. Another
       // bad Seek clears it once more, so the EFBIG checked after the case can only come from
       // Close.
       return file->Write(kTwoMegabytes.data(), 5000) == 5000 && !file->Flush() &&
              !file->Seek(kPastTheLargest) && file->LastError() == 0 && !file->Flush() &&
              file->LastError() == EFBIG && !file->Seek(kPastTheLargest) && !file->Close();
     },
     EFBIG},
    {"SetAttributes after writes that failed, and another failure since",
     [](RealFileSystem& f, const testing::TempDir& d, Owned& file, Owned&) {
       file = Written(f, d);
       testing::FileSizeLimit limit(1000);
       // The Seek has set the reason to 0, so the EFBIG expected afterwards must come from
       // SetAttributes, which refuses a file whose writes failed and names their reason.
       return file->Write(kTwoMegabytes.data(), 5000) == 5000 && !file->Flush() &&
              !file->Seek(std::uint64_t{1} << 63) && !file->SetAttributes(FileAttributes{});
     },
     EFBIG},
    {"a write larger than the buffer past the limit",
     [](RealFileSystem& f, const testing::TempDir& d, Owned& file, Owned&) {
       file = Written(f, d);
       testing::FileSizeLimit limit(1 << 20);
       // Too large for the buffer, the write meets the limit within Write itself. It returns the
       // 1,048,576 bytes that fitted out of 2,097,152, and the reason is there without a Flush.
       return file->Write(kTwoMegabytes.data(), kTwoMegabytes.size()) == std::size_t{1} << 20;
     },
     EFBIG},
    {"a copy that the limit cuts short",
     [](RealFileSystem& f, const testing::TempDir& d, Owned& file, Owned& source) {
       Put(d / "big.xm", kTwoMegabytes);
       source = f.OpenRead(d / "big.xm");
       file = Written(f, d);
       testing::FileSizeLimit limit(1000);
       const std::optional<File::Moved> moved = file->CopyFrom(*source, kTwoMegabytes.size());
       // A copy cut short still returns a value, with the count it managed. source_ended is what
       // tells a destination that took no more from a source that ran out.
       return moved && moved->written == 1000 && !moved->source_ended;
     },
     EFBIG},
    {"a copy whose source ends: no call failed",
     [](RealFileSystem& f, const testing::TempDir& d, Owned& file, Owned& source) {
       source = Module(f, d);
       file = Written(f, d);
       // 100 bytes are asked for and the source has 16: the copy ends with written 16 and
       // source_ended true. That is no error, so the primed EEXIST becomes 0.
       const std::optional<File::Moved> moved = file->CopyFrom(*source, 100);
       return moved && moved->written == 16 && moved->source_ended;
     },
     0},
};

TEST(LastError, EachFailedFileCallKeepsItsReason) {
  for (const FileCase& c : kFileCases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    RealFileSystem files;
    // Owned by the test, not the case, so that the file is still there to be asked for its reason.
    // Declared after dir, they are closed before the folder goes.
    std::unique_ptr<File> file, source;
    EXPECT_TRUE(c.fails(files, dir, file, source));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ErrorName(file->LastError()), ErrorName(c.error));
  }
}

// A disk that is full: the bytes were taken into the buffer, and it is the flush that finds
// no room.
TEST(LastError, AFullDiskIsTheReasonOfTheFlush) {
  testing::Tmpfs disk("size=64k,mode=0755");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  RealFileSystem files;
  std::unique_ptr<File> out = files.CreateTemp(disk.path() + "/out", 0644);
  ASSERT_NE(out, nullptr);
  // 200,000 bytes are far more than the 65,536 the disk holds, yet few enough for the buffer, so
  // Write takes them all and no reason is set yet.
  ASSERT_EQ(out->Write(kTwoMegabytes.data(), 200'000), 200'000u);
  EXPECT_EQ(out->LastError(), 0);
  EXPECT_FALSE(out->Flush());
  EXPECT_EQ(ErrorName(out->LastError()), ErrorName(ENOSPC));
  // Close reports the lost bytes as well, so a caller that skips Flush still learns of them.
  EXPECT_FALSE(out->Close());
  EXPECT_EQ(ErrorName(out->LastError()), ErrorName(ENOSPC));

  // A copy onto the full disk falls short for the same reason.
  testing::TempDir dir;
  Put(dir / "big.xm", kTwoMegabytes);
  std::unique_ptr<File> in = files.OpenRead(dir / "big.xm");
  std::unique_ptr<File> copy = files.CreateTemp(disk.path() + "/copy", 0644);
  ASSERT_TRUE(in && copy);
  const std::optional<File::Moved> moved = copy->CopyFrom(*in, kTwoMegabytes.size());
  ASSERT_TRUE(moved.has_value());
  // The exact count is left open, as it depends on the room the first file left. 64k can't hold
  // two megabytes in any case.
  EXPECT_LT(moved->written, kTwoMegabytes.size());
  EXPECT_FALSE(moved->source_ended);
  EXPECT_EQ(ErrorName(copy->LastError()), ErrorName(ENOSPC));
}

}  // namespace
}  // namespace slimtune::platform
