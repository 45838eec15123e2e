// The real file system with failures on demand: tests set a few knobs in `faults`, run the
// code under test, and then look at what is on disk and at the calls that were made.
//
//   FaultyFileSystem files;
//   files.faults.rename.nth = 2;           // the second Rename fails
//   files.faults.write_limit = 1000;       // the disk is full after 1000 bytes
//   ... run ...
//   EXPECT_EQ(files.Count("Rename"), 2);
//
// A call failed by a fault has a reason as a real one has: LastError, of the file system for
// its calls and of the file for the file calls, gives the fault's errno (Fault::error, EIO
// unless set; read_error and write_error for the limits), until a later call of the same file
// system or file fails for real, whose reason it then gives. A question (Holds, say) that a
// fault fails answers as a failed look does, and gives no reason, as a real one gives none.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "testing/forwarding_file_system.h"

namespace slimtune::testing {

// Which calls of one operation fail: all of them, the Nth (counted from 1), or those whose
// path ends with a suffix. Any one that applies is enough.
struct Fault {
  bool all = false;
  std::optional<int> nth;
  std::string path_suffix;
  int error = EIO;  // what LastError gives after the failure

  bool Hits(int call, const std::string& path) const;
};

struct Faults {
  // File system calls. Each failing call touches nothing, and returns:
  //   OpenRead, CreateTemp, CreateUnnamed   null
  //   Erase (EraseOwn too), Rename,         false
  //   RenameOver, Link (of a file)          (Link: `link_result`)
  //   Replace                               kFailed
  //   List                                  nullopt
  //   OpenFolder, by path or by the tree    what the real one returns for the fault's errno:
  //                                         kMissing for ENOENT and ENOTDIR (by the tree, ELOOP
  //                                         too, and kChanged for any folder but a top the walk
  //                                         never saw), kBusy for EWOULDBLOCK where it would
  //                                         lock, kUnreadable for any other; the working folder
  //                                         stays the one before, with its lock
  //   Another                               null: there is no second file system
  // and LastError gives the fault's errno (but after Another, which gives none, as a file
  // system without a second one does).
  Fault open_read, create_temp, create_unnamed, erase, rename, rename_over, link, replace, list, open_folder,
      another;
  // The questions: a look that fails answers as a real one whose look failed does, and gives
  // no reason (LastError stays as it was, as for any question; the fault's errno is not used):
  //   Holds          false: the name is taken not to hold the file any more
  //   Exists         false
  //   OwnerOf        nullopt, as for a name that holds nothing
  //   StickyFolder   false: the folder is taken to have no sticky bit
  //   FolderIdentity nullopt: the folder can't be told from another by its identity
  // MaxNameLength can't fail: where the real one can't look, it gives NAME_MAX.
  Fault holds, exists, owner_of, sticky_folder, folder_identity;
  // Whether SyncAll flushes the real file system at once; where not (as by default), it
  // can't, and each file is flushed on its own. `sync_all` fails it all the same.
  bool flush_all = false;
  Fault sync_all;
  // Whether the file system makes unnamed files (CreateUnnamed) at all (where not, its null
  // comes with EOPNOTSUPP). Their calls go by the path kUnnamed.
  bool unnamed_files = true;
  platform::LinkResult link_result = platform::LinkResult::kFailed;

  // File calls; the path is the one the file was opened or created with, and calls are
  // counted over all files. A copy (CopyFrom) reads its source and writes as Read and Write
  // do: a read fault makes the source end early (source_ended), a full disk cuts it short.
  std::optional<int> short_read_call;        // that Read call moves half of what it asks for
  std::optional<std::uint64_t> read_limit;   // reads move nothing beyond this many bytes in total
  std::optional<std::uint64_t> write_limit;  // a full disk: writes stop after this many bytes in total
  Fault seek;                                // returns false, the position stays
  Fault flush, sync;                         // return false (the writes are made all the same)
  Fault start_sync;                          // a hint: the fault only makes it do nothing
  Fault set_attributes;                      // returns false, having set nothing
  Fault matches;                             // returns false: the bytes are taken to differ
  Fault close;                               // the file is closed, but Close returns false
  int read_error = EIO;                      // LastError after a read (or copy) the read limits cut
  int write_error = ENOSPC;                  // LastError after a write (or copy) write_limit cut
};

// Faults as a table of cases sets them, each failure with the errno it is to give:
//   Fail(&Faults::rename, EACCES)                 every Rename fails
//   Both(NoHardLinks(), FailFor(&Faults::sync, "~backup~.bak", EIO))
using SetFaults = std::function<void(Faults&)>;
SetFaults Fail(Fault Faults::*operation, int error);
// The calls of the operation whose path ends with `path_suffix`.
SetFaults FailFor(Fault Faults::*operation, std::string path_suffix, int error);
// A file system without hard links: every Link of a file is kUnsupported.
SetFaults NoHardLinks();
SetFaults Both(SetFaults first, SetFaults second);

struct Call {
  // "OpenRead", "Read", "Close", ... as the member is named; OpenFolder goes by
  // "OpenFolder", "OpenFolderWithoutLock" or "OpenFolderToLook" (as HookedFileSystem has it),
  // as its use is to work in the folder, to write elsewhere or to look.
  std::string operation;
  std::string path;  // OpenFolder by the tree: the folder's path as the walk prints it
  // The second name of Rename, RenameOver, Link and Replace; the pattern of List; the source
  // of CopyFrom.
  std::string to;
  bool failed = false;  // an injected fault, or the real call failed (a question's answer never is)
};

// Only what it changes is stated here: every other call goes to the real file system as it is.
class FaultyFileSystem final : public ForwardingFileSystem {
 public:
  FaultyFileSystem() : root_(*this) {}

  // Of a second file system (Another): the faults of the one that made it, which it goes by.
  Faults faults;

  platform::FolderResult OpenFolder(const std::string& directory, platform::FolderUse use) override;
  platform::FolderResult OpenFolder(const platform::FolderTree& tree, std::uint32_t node,
                                    platform::FolderUse use) override;
  std::unique_ptr<platform::File> OpenRead(const std::string& path) override;
  std::unique_ptr<platform::File> CreateTemp(const std::string& path, unsigned permissions) override;
  std::unique_ptr<platform::File> CreateUnnamed(unsigned permissions) override;
  bool Erase(const std::string& path) override;
  bool EraseOwn(const std::string& path, const platform::FileIdentity& file) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool RenameOver(const std::string& from, const std::string& to) override;
  platform::ReplaceResult Replace(const std::string& from, const platform::FileIdentity& from_is,
                                  const std::string& to, const platform::FileIdentity& to_was) override;
  bool Holds(const std::string& path, const platform::FileIdentity& file) override;
  bool Exists(const std::string& path) override;
  std::optional<unsigned> OwnerOf(const std::string& path) override;
  bool StickyFolder() override;
  std::optional<platform::FileIdentity> FolderIdentity() override;
  bool SyncAll() override;
  // A faulty file system over the inner one's second, which goes by these faults: the output
  // folder of --output fails as the folders read do. Its calls, and those of its files, are
  // counted and recorded with this one's (so an nth call and the limits count over both); its
  // LastError is its own. This one must outlive it.
  std::unique_ptr<platform::FileSystem> Another() override;
  std::optional<platform::Listing> List(const std::string& directory, const std::string& pattern) override;
  int LastError() const override;

  // Every file system call, and of the file calls those that failed plus every Seek, Flush,
  // Sync and Close. Successful reads, writes and copies are only counted (they are many).
  const std::vector<Call>& calls() const { return calls_; }
  int Count(const std::string& operation) const;
  // The calls as "Rename a -> b" lines, failures ending in " failed"; the paths without
  // `strip` in front (e.g. a temporary directory and its "/").
  std::vector<std::string> Log(const std::string& strip = "") const;

  // A copy between two of its files (CopyFrom) is a read of the source and a write of the
  // file copied to, with the same faults: its bytes count in bytes_read and bytes_written, and
  // it counts as one call in read_calls (so short_read_call may cut it: the source ends
  // early) and one in write_calls. copy_calls and bytes_copied count the copies alone.
  std::uint64_t bytes_read() const { return bytes_read_; }
  std::uint64_t bytes_written() const { return bytes_written_; }
  int read_calls() const { return read_calls_; }
  int write_calls() const { return write_calls_; }
  int copy_calls() const { return copy_calls_; }
  std::uint64_t bytes_copied() const { return bytes_copied_; }

 protected:
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file,
                                       const std::string& path) override;

 private:
  class FaultyFile;

  // The second file system `root` made, over `inner`.
  FaultyFileSystem(std::unique_ptr<platform::FileSystem> inner, FaultyFileSystem& root)
      : ForwardingFileSystem(std::move(inner)), root_(root) {}

  // How much of `count` the next read (or write) may move under read_limit and
  // short_read_call (write_limit).
  std::uint64_t Readable(std::uint64_t count) const;
  std::uint64_t Writable(std::uint64_t count) const;
  // Counts the call, records it, and says whether the fault applies: the counter and the
  // fault are the root's, where the call is recorded too.
  bool Inject(const Fault& fault, int& counter, const std::string& operation, const std::string& path,
              const std::string& to = "");
  void Record(const std::string& operation, const std::string& path, bool failed, const std::string& to = "");
  // Record for a call of the file system's that went to the real one: where it failed, its
  // reason is the real one's again.
  void RecordReal(const std::string& operation, const std::string& path, bool failed,
                  const std::string& to = "");
  // `error`, an injected fault's, is why the call failed; gives back its `result`.
  template <class Result>
  Result Injected(Result result, int error) {
    injected_error_ = error;
    return result;
  }

  // What a failed OpenFolder returns for a fault's `error`; `changed`: by the tree, a folder
  // the walk saw or one below a top (which is reached by its name, never looked up by a path).
  static platform::FolderResult FolderFailure(int error, platform::FolderUse use, bool by_tree, bool changed);

  FaultyFileSystem& root_;             // this, or the one whose second file system this is
  std::optional<int> injected_error_;  // of the most recent failure, where a fault made it

  // Those of the root alone count.
  std::vector<Call> calls_;
  int open_read_calls_ = 0, create_temp_calls_ = 0, create_unnamed_calls_ = 0, start_sync_calls_ = 0,
      erase_calls_ = 0, rename_calls_ = 0, rename_over_calls_ = 0, link_calls_ = 0, replace_calls_ = 0,
      list_calls_ = 0, open_folder_calls_ = 0, another_calls_ = 0, holds_calls_ = 0, exists_calls_ = 0,
      owner_of_calls_ = 0, sticky_folder_calls_ = 0, folder_identity_calls_ = 0, sync_all_calls_ = 0,
      seek_calls_ = 0, flush_calls_ = 0, sync_calls_ = 0, close_calls_ = 0, set_attributes_calls_ = 0,
      matches_calls_ = 0, read_calls_ = 0, write_calls_ = 0, copy_calls_ = 0;
  std::uint64_t bytes_read_ = 0;
  std::uint64_t bytes_written_ = 0;
  std::uint64_t bytes_copied_ = 0;
};

}  // namespace slimtune::testing
