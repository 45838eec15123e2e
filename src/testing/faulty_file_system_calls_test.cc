// The faulty file system's calls: each fails on demand, touches nothing when it does, is
// recorded, and gives the errno a real failure would.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/folder_tree.h"
#include "testing/faulty_file_system.h"
#include "testing/faulty_file_system_test_support.h"
#include "testing/temp_dir.h"

namespace slimtune::testing {
namespace {

// One operation per knob: each attempt returns whether it succeeded (a question: whether it
// gave the answer a look that works gives).
struct Operation {
  // Has to match the name the call is recorded under: the tests count and filter the recorded
  // calls by it. That is why opening a folder without a lock has a row of its own, though it
  // shares its knob with OpenFolder.
  const char* name;
  // A pointer to the member, not a Fault: the table is built once, and each round applies it to a
  // FaultyFileSystem of its own.
  Fault Faults::*knob;
  // Attempts count from 1. Rows put the number into file names to keep attempts apart, and some do
  // their setup at attempt 1 only, so a caller can't start later.
  std::function<bool(FaultyFileSystem&, const TempDir&, int attempt)> attempt;
  bool gives_reason = true;  // LastError says why it failed; a question's leaves it as it was
};

// The path has to exist, since only a stat that works fills `info`. Size and change time are part
// of the identity, so take it after the last change to the file.
platform::FileIdentity IdentityOf(const std::string& path) {
  struct stat info;
  stat(path.c_str(), &info);
  platform::FileIdentity id;
  id.device = info.st_dev;
  id.inode = info.st_ino;
  id.size = info.st_size;
  id.change_seconds = info.st_ctim.tv_sec;
  id.change_nanoseconds = info.st_ctim.tv_nsec;
  return id;
}

// Each attempt makes exactly one call recorded under the row's name, as the first test expects a
// count of 3 after three attempts. Setup goes straight to the disk or through a call recorded
// under another name, so it neither counts nor meets the row's fault at the wrong time.
const Operation kOperations[] = {
    {"OpenRead", &Faults::open_read,
     [](FaultyFileSystem& files, const TempDir& dir, int) {
       return files.OpenRead(dir / "a.xm") != nullptr;
     }},
    {"CreateTemp", &Faults::create_temp,
     [](FaultyFileSystem& files, const TempDir& dir, int n) {
       return files.CreateTemp(dir / ("t" + std::to_string(n) + ".xm"), 0644) != nullptr;
     }},
    {"Erase", &Faults::erase,
     [](FaultyFileSystem& files, const TempDir& dir, int n) {
       // A new file for each attempt, because an Erase that works takes its file away. Put is not
       // a call of the faulty file system and so is not recorded.
       Put(dir / ("e" + std::to_string(n) + ".xm"), "");
       return files.Erase(dir / ("e" + std::to_string(n) + ".xm"));
     }},
    {"Rename", &Faults::rename,
     [](FaultyFileSystem& files, const TempDir& dir, int n) {
       Put(dir / ("r" + std::to_string(n) + ".xm"), "");
       // The target must be a new name each time (r1.new, r2.new, r3.new): Rename fails for real
       // where the target exists.
       return files.Rename(dir / ("r" + std::to_string(n) + ".xm"), dir / ("r" + std::to_string(n) + ".new"));
     }},
    {"Link", &Faults::link,
     [](FaultyFileSystem& files, const TempDir& dir, int n) {
       // Static so that the file opened at attempt 1 is still there for attempts 2 and 3; the next
       // round's attempt 1 puts a file of its own file system in its place.
       static std::unique_ptr<platform::File> b;
       if (n == 1) b = files.OpenRead(dir / "b.xm");
       return b->Link(dir / ("l" + std::to_string(n) + ".xm")) == platform::LinkResult::kDone;
     }},
    {"Replace", &Faults::replace,
     [](FaultyFileSystem& files, const TempDir& dir, int n) {
       const std::string from = dir / ("p" + std::to_string(n) + ".xm");
       const std::string to = dir / ("q" + std::to_string(n) + ".xm");
       Put(from, "");
       Put(to, "");
       // Both identities are taken here, after the Puts, so they describe the files as they are
       // when Replace looks at them.
       return files.Replace(from, IdentityOf(from), to, IdentityOf(to)) == platform::ReplaceResult::kDone;
     }},
    {"RenameOver", &Faults::rename_over,
     [](FaultyFileSystem& files, const TempDir& dir, int n) {
       Put(dir / ("v" + std::to_string(n) + ".xm"), "");
       // Unlike Rename's, the target may exist: b.xm is replaced by every attempt that works, and
       // only the source has to be new.
       return files.RenameOver(dir / ("v" + std::to_string(n) + ".xm"), dir / "b.xm");
     }},
    {"OpenFolder", &Faults::open_folder,
     [](FaultyFileSystem& files, const TempDir& dir, int) {
       // For kWork, success means the lock was got. With no fault all three attempts must get it,
       // so opening the same folder again through one file system does not find it busy.
       return files.OpenFolder(dir.path(), platform::FolderUse::kWork) == platform::FolderResult::kLocked;
     }},
    // A folder below a top, reached from it by its name.
    {"OpenFolderWithoutLock", &Faults::open_folder,
     [](FaultyFileSystem& files, const TempDir& dir, int n) {
       const std::string name = "d" + std::to_string(n);
       std::filesystem::create_directory(dir / name);
       platform::FolderTree tree;
       const platform::FolderTree::Node below = tree.AddBelow(tree.AddTop(dir.path()), name);
       // Nothing is locked for kWriteElsewhere, so kUnlocked is the success here, where the row
       // above wants kLocked.
       return files.OpenFolder(tree, below, platform::FolderUse::kWriteElsewhere) ==
              platform::FolderResult::kUnlocked;
     }},
    {"Another", &Faults::another,
     [](FaultyFileSystem& files, const TempDir&, int) { return files.Another() != nullptr; }, false},
    {"Holds", &Faults::holds,
     [](FaultyFileSystem& files, const TempDir& dir, int) {
       return files.Holds(dir / "a.xm", IdentityOf(dir / "a.xm"));
     },
     false},
    {"Exists", &Faults::exists,
     [](FaultyFileSystem& files, const TempDir& dir, int) { return files.Exists(dir / "a.xm"); }, false},
    {"OwnerOf", &Faults::owner_of,
     [](FaultyFileSystem& files, const TempDir& dir, int) {
       // The test made the file, so its owner is the user running it. An empty answer compares
       // unequal and counts as failed.
       return files.OwnerOf(dir / "a.xm") == std::optional<unsigned>(getuid());
     },
     false},
    {"StickyFolder", &Faults::sticky_folder,
     [](FaultyFileSystem& files, const TempDir& dir, int n) {
       // StickyFolder takes no path and answers for the folder opened last, so one must be open
       // before the first question. 01000 is the sticky bit; 0700 leaves the owner full access.
       if (n == 1) {
         chmod(dir.path().c_str(), 01700);
         files.OpenFolder(dir.path(), platform::FolderUse::kLook);
       }
       return files.StickyFolder();
     },
     false},
    {"FolderIdentity", &Faults::folder_identity,
     [](FaultyFileSystem& files, const TempDir& dir, int n) {
       if (n == 1) files.OpenFolder(dir.path(), platform::FolderUse::kLook);
       const std::optional<platform::FileIdentity> identity = files.FolderIdentity();
       // An empty answer counts as failed and is never dereferenced. SameFile rather than a
       // comparison of all the fields.
       return identity && identity->SameFile(IdentityOf(dir.path()));
     },
     false},
    {"List", &Faults::list,
     [](FaultyFileSystem& files, const TempDir& dir, int) {
       return files.List(dir.path(), "a.xm").has_value();
     }},
};

TEST_F(FaultyFileSystemTest, EachFileSystemCallFailsOnDemand) {
  struct Knob {
    const char* what;
    std::function<void(Fault&)> set;
    // "2nd" expects the third attempt to work again: a fault set by nth hits one call and does not
    // stick.
    std::vector<bool> outcomes;  // of three attempts
  };
  const Knob knobs[] = {
      {"none", [](Fault&) {}, {true, true, true}},
      {"all", [](Fault& fault) { fault.all = true; }, {false, false, false}},
      {"2nd", [](Fault& fault) { fault.nth = 2; }, {true, false, true}},
  };
  for (const Operation& operation : kOperations) {
    for (const Knob& knob : knobs) {
      SCOPED_TRACE(std::string(operation.name) + " " + knob.what);
      // A new folder and a new file system for each round, so that files, call counts and the
      // record start from nothing and nth = 2 means this round's second call.
      TempDir scratch;
      Put(scratch / "a.xm", "A");
      Put(scratch / "b.xm", "B");
      FaultyFileSystem faulty;
      knob.set(faulty.faults.*operation.knob);
      std::vector<bool> outcomes;
      for (int n = 1; n <= 3; ++n) outcomes.push_back(operation.attempt(faulty, scratch, n));
      EXPECT_EQ(outcomes, knob.outcomes);
      ASSERT_EQ(faulty.Count(operation.name), 3);
      std::vector<bool> failed;
      for (const Call& call : faulty.calls()) {
        if (call.operation == operation.name) failed.push_back(call.failed);
      }
      // The record must agree with what the caller saw, call by call: outcomes {true, false, true}
      // want failed flags {false, true, false}.
      EXPECT_EQ(failed, (std::vector<bool>{!outcomes[0], !outcomes[1], !outcomes[2]}));
    }
  }
}

TEST_F(FaultyFileSystemTest, FailedCallsTouchNothing) {
  // With a suffix and neither all nor nth, the fault hits only paths that end in it.
  files.faults.create_temp.path_suffix = "~temp~.bak";
  files.faults.erase.all = true;
  files.faults.rename.all = true;
  files.faults.rename_over.all = true;
  files.faults.replace.all = true;
  files.faults.link.all = true;
  // What a failed Link returns; the errno is set apart from it.
  files.faults.link_result = platform::LinkResult::kUnsupported;

  // The file is there beforehand, so a failing CreateTemp that emptied or removed it would show
  // below.
  Put(dir / "~temp~.bak", "left over");
  EXPECT_EQ(files.CreateTemp(dir / "~temp~.bak", 0644), nullptr);
  EXPECT_NE(files.CreateTemp(dir / "other.tmp", 0644), nullptr);  // the suffix does not match
  EXPECT_FALSE(files.Erase(dir / "a.xm"));
  EXPECT_FALSE(files.Rename(dir / "a.xm", dir / "c.xm"));
  EXPECT_FALSE(files.RenameOver(dir / "a.xm", dir / "b.xm"));
  // Empty identities will do, as the fault decides the result.
  EXPECT_EQ(files.Replace(dir / "a.xm", {}, dir / "b.xm", {}), platform::ReplaceResult::kFailed);
  auto a = files.OpenRead(dir / "a.xm");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Link(dir / "a.bak"), platform::LinkResult::kUnsupported);

  EXPECT_EQ(Get(dir / "~temp~.bak"), "left over");
  EXPECT_EQ(Get(dir / "a.xm"), "0123456789abcdef");
  EXPECT_EQ(Get(dir / "b.xm"), "B");
  // Only other.tmp is new: c.xm and a.bak would be here if the failed Rename or Link had done
  // anything.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.xm", "b.xm", "other.tmp", "~temp~.bak"}));
  // Failed calls stand in the order they were made. The file of other.tmp was let go without a
  // Close, and that leaves no line.
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "CreateTemp ~temp~.bak failed",
                       "CreateTemp other.tmp",
                       "Erase a.xm failed",
                       "Rename a.xm -> c.xm failed",
                       "RenameOver a.xm -> b.xm failed",
                       "Replace a.xm -> b.xm failed",
                       "OpenRead a.xm",
                       "Link a.xm -> a.bak failed",
                   }));
}

TEST_F(FaultyFileSystemTest, RealFailuresAreRecordedToo) {
  EXPECT_EQ(files.OpenRead(dir / "missing.xm"), nullptr);
  EXPECT_FALSE(files.Rename(dir / "a.xm", dir / "b.xm"));  // b.xm exists
  EXPECT_TRUE(files.Exists(dir / "a.xm"));
  EXPECT_EQ(Log(), (std::vector<std::string>{"OpenRead missing.xm failed", "Rename a.xm -> b.xm failed",
                                             "Exists a.xm"}));
}

TEST_F(FaultyFileSystemTest, SeekFlushSyncAndCloseFailOnDemand) {
  files.faults.seek.nth = 2;
  files.faults.flush.all = true;
  files.faults.sync.path_suffix = "two";
  files.faults.close.path_suffix = "two";
  auto one = files.CreateTemp(dir / "one", 0644);
  auto two = files.CreateTemp(dir / "two", 0644);
  ASSERT_EQ(one->Write("abc", 3), 3u);
  ASSERT_EQ(two->Write("xyz", 3), 3u);

  EXPECT_TRUE(one->Seek(1));
  EXPECT_FALSE(two->Seek(2));  // the second Seek of all
  // Still where the Write ended, not at 2: a failed Seek does not move the file.
  EXPECT_EQ(two->Position(), 3u);
  EXPECT_TRUE(two->Seek(0));

  EXPECT_FALSE(one->Flush());
  EXPECT_EQ(Get(dir / "one"), "abc");  // the data went out all the same
  EXPECT_TRUE(one->Sync());
  EXPECT_FALSE(two->Sync());
  EXPECT_EQ(Get(dir / "two"), "xyz");

  EXPECT_TRUE(one->Close());
  EXPECT_FALSE(two->Close());
  // The failed Close left the file on disk under its name, so it can still be erased.
  EXPECT_TRUE(files.Erase(dir / "two"));
  // The two Writes are missing because they moved all their bytes; a Write is recorded only when
  // it comes back short.
  EXPECT_EQ(Log(),
            (std::vector<std::string>{"CreateTemp one", "CreateTemp two", "Seek one", "Seek two failed",
                                      "Seek two", "Flush one failed", "Sync one", "Sync two failed",
                                      "Close one", "Close two failed", "Erase two"}));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.xm", "b.xm", "one"}));
}

// A failure made by a fault has a reason as a real one has: the fault's errno, EIO unless it
// says otherwise; a later real failure gives its own. A question that fails gives none: the
// reason of the failure before stays.
TEST_F(FaultyFileSystemTest, InjectedFailuresGiveTheirErrno) {
  for (const Operation& operation : kOperations) {
    if (std::string(operation.name) == "Link") continue;  // a file's call: below
    // 0 stands for leaving fault.error alone, which must give EIO.
    for (const int error : {0, EDQUOT}) {
      SCOPED_TRACE(std::string(operation.name) + " " + std::to_string(error));
      TempDir scratch;
      Put(scratch / "a.xm", "A");
      Put(scratch / "b.xm", "B");
      FaultyFileSystem faulty;
      // Leaves ENOENT as the reason before, which neither errno tried here equals, so a question
      // that wrongly set a reason would show.
      ASSERT_EQ(faulty.OpenRead(scratch / "missing.xm"), nullptr);
      Fault& fault = faulty.faults.*operation.knob;
      fault.all = true;
      if (error != 0) fault.error = error;
      ASSERT_FALSE(operation.attempt(faulty, scratch, 1));
      // OpenRead gives EIO, then EDQUOT; Exists gives ENOENT both times. The folder opened first
      // by the StickyFolder and FolderIdentity rows works, and so must not clear the reason
      // either.
      EXPECT_EQ(faulty.LastError(), !operation.gives_reason ? ENOENT : error != 0 ? error : EIO);
    }
  }
  // A switch rather than a Fault, with a fixed errno: it acts like a file system that has no
  // unnamed files.
  files.faults.unnamed_files = false;
  EXPECT_EQ(files.CreateUnnamed(0644), nullptr);
  EXPECT_EQ(files.LastError(), EOPNOTSUPP);
  EXPECT_EQ(files.OpenRead(dir / "missing.xm"), nullptr);
  EXPECT_EQ(files.LastError(), ENOENT);
}

TEST_F(FaultyFileSystemTest, InjectedFailuresOfFilesGiveTheirErrno) {
  struct Case {
    const char* name;
    std::function<void(Faults&)> set;
    // Makes the failing call on `out` (empty, its own) or `in` (a.xm); the file that failed.
    std::function<platform::File&(platform::File& in, platform::File& out)> fail;
    int error;
  };
  // The return type is spelled out because a lambda without one would return a File by value, not
  // the file that failed.
  auto write = [](platform::File&, platform::File& out) -> platform::File& {
    EXPECT_LT(out.Write("abcdef", 6), 6u);
    return out;
  };
  auto read = [](platform::File& in, platform::File&) -> platform::File& {
    char buffer[8];
    // a.xm holds 16 bytes, so fewer than 8 can only come from the fault.
    EXPECT_LT(in.Read(buffer, 8), 8u);
    return in;
  };
  auto copy = [](platform::File& in, platform::File& out) -> platform::File& {
    // A copy cut short still returns a value; an empty one would mean that the copy could not be
    // done this way at all. The copied-to file is asked for the reason even where the source ended
    // early.
    const std::optional<platform::File::Moved> moved = out.CopyFrom(in, 8);
    EXPECT_TRUE(moved && moved->written < 8);
    return out;
  };
  auto fails = [](std::function<bool(platform::File&)> call) {
    // `call` is moved into the returned lambda, which outlives the parameter; a reference to it
    // would dangle.
    return [call = std::move(call)](platform::File&, platform::File& out) -> platform::File& {
      EXPECT_FALSE(call(out));
      return out;
    };
  };
  const Case cases[] = {
      {"a full disk", [](Faults& f) { f.write_limit = 3; }, write, ENOSPC},
      {"a full disk that says so otherwise", [](Faults& f) { f.write_limit = 3, f.write_error = EFBIG; },
       write, EFBIG},
      {"the read limit", [](Faults& f) { f.read_limit = 3; }, read, EIO},
      {"the short read", [](Faults& f) { f.short_read_call = 1; }, read, EIO},
      {"a copy the disk cuts short", [](Faults& f) { f.write_limit = 3; }, copy, ENOSPC},
      {"a copy whose source ends early", [](Faults& f) { f.read_limit = 3, f.read_error = EBADMSG; }, copy,
       EBADMSG},
      {"Seek", [](Faults& f) { f.seek.all = true; }, fails([](platform::File& f) { return f.Seek(1); }), EIO},
      {"Flush", [](Faults& f) { f.flush.all = true; }, fails([](platform::File& f) { return f.Flush(); }),
       EIO},
      {"Sync", [](Faults& f) { f.sync.all = true, f.sync.error = EDQUOT; },
       fails([](platform::File& f) { return f.Sync(); }), EDQUOT},
      {"Close", [](Faults& f) { f.close.all = true; }, fails([](platform::File& f) { return f.Close(); }),
       EIO},
      {"SetAttributes", [](Faults& f) { f.set_attributes.all = true; },
       fails([](platform::File& f) { return f.SetAttributes({}); }), EIO},
      {"Link",
       [](Faults& f) {
         f.link.all = true, f.link.error = EXDEV;
         f.link_result = platform::LinkResult::kUnsupported;
       },
       fails([](platform::File& f) { return f.Link("out.bak") == platform::LinkResult::kDone; }), EXDEV},
      {"a real failure after an injected one: the end of the file", [](Faults& f) { f.seek.nth = 1; },
       [](platform::File& in, platform::File&) -> platform::File& {
         // The injected EIO must not outlast the next Read: 16 of the 32 bytes come back because
         // the file ends there, which is no error, so the reason goes back to 0.
         EXPECT_FALSE(in.Seek(0));
         EXPECT_EQ(in.LastError(), EIO);
         char buffer[32];
         EXPECT_EQ(in.Read(buffer, 32), 16u);
         return in;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Limits and nth count over all calls of one file system, so each case needs its own.
    FaultyFileSystem faulty;
    c.set(faulty.faults);
    auto in = faulty.OpenRead(dir / "a.xm");
    auto out = faulty.CreateTemp(dir / "out", 0644);
    ASSERT_TRUE(in && out);
    EXPECT_EQ(c.fail(*in, *out).LastError(), c.error);
  }
}

}  // namespace
}  // namespace slimtune::testing
