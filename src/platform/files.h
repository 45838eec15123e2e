// Files as the program sees them: byte streams that report how much each call moved.
// RealFileSystem talks to POSIX; tests wrap it in a FaultyFileSystem that fails on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/listing.h"

namespace slimtune::platform {

class OpenReaders;

// Which file a name or a handle stands for, and what it was like when the run read it. A name
// that still holds the same file, unchanged, has the same identity; a file saved anew under the
// name (written elsewhere and renamed over it), written to or cut short in place has another.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t change_seconds = 0;
  std::int64_t change_nanoseconds = 0;

  bool SameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
  bool operator==(const FileIdentity&) const = default;
};

// What a file carries besides its bytes: owner, group, permission and set-id bits, access and
// modification times, and its extended attributes (user tags, POSIX ACLs, security labels).
struct FileAttributes {
  struct Time {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
  };
  unsigned owner = 0;
  unsigned group = 0;
  unsigned mode = 0;  // mode & 07777
  Time accessed;
  Time modified;
  std::vector<std::pair<std::string, std::string>> extended;  // name, value
};

enum class LinkResult { kDone, kFailed, kUnsupported };

class File {
 public:
  virtual ~File() = default;
  // Return the number of bytes moved; a failed call moves none.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  // Positions past the end are allowed; a later read there moves nothing.
  virtual bool Seek(std::uint64_t position) = 0;
  virtual std::uint64_t Position() const = 0;
  // Copies `count` bytes from `source`, at its position, to this file at this position, as
  // Read of `source` and Write of this file would, and moves both positions on. `written`
  // falls short of `count` where the source ended (or failed: `source_ended`) or this file
  // failed. nullopt, having done nothing, when this pair of files can't: the caller then
  // copies through a buffer.
  struct Moved {
    std::uint64_t written = 0;
    bool source_ended = false;
  };
  virtual std::optional<Moved> CopyFrom(File& source, std::uint64_t count) {
    (void)source;
    (void)count;
    return std::nullopt;
  }
  // True when the file holds exactly these `count` bytes at `position`; false when they differ
  // or can't all be read. A look, not a transfer: the position stays where it was.
  virtual bool Matches(std::uint64_t position, const void* data, std::size_t count);
  // Says what the bytes written from now on belong to (a record of the caller's, say), so that
  // a failure found later, when buffered bytes go out, can still be told by what they were.
  virtual void TagWrites(int tag) { (void)tag; }
  // The tag of the first byte that could not be written; 0 when none failed or it had none.
  virtual int FailedTag() const { return 0; }
  // Size in bytes, including what is still buffered for writing; -1 on failure.
  virtual std::int64_t Size() = 0;
  // Permission bits (mode & 07777) of the open file.
  virtual unsigned Permissions() const = 0;
  // The file as it was opened (for a file opened for reading: its size and change time then;
  // the changes that the file system made since to the file's names, such as a name given to
  // it by Link, count as no change). A file in memory has none.
  virtual FileIdentity Identity() const { return {}; }
  // What the file carries (its times as they were when it was opened); false when that
  // can't be read. A file in memory carries nothing.
  virtual bool Attributes(FileAttributes& attributes) {
    attributes = {};
    return true;
  }
  // Gives the file what `attributes` holds, after any buffered writes are made (which would
  // change its times). Where the process may not give the file away, it stays the process's,
  // without set-id bits, and where it may not keep the group either, without group access; an
  // extended attribute that the file system can't hold or the process may not set is left out.
  // False when what could be set was not. A file in memory takes nothing.
  virtual bool SetAttributes(const FileAttributes& attributes) {
    (void)attributes;
    return true;
  }
  // Gives this very file (not whatever its name holds now) a second name in the working
  // folder; fails when `name` exists. kUnsupported when the file system has no hard links
  // (EPERM, EOPNOTSUPP, EMLINK, EXDEV and the like), and for a file in memory.
  virtual LinkResult Link(const std::string& name) {
    (void)name;
    return LinkResult::kUnsupported;
  }
  // Lets go of the buffer of a file that is read no more but stays open (a module waiting to
  // be replaced).
  virtual void ReleaseBuffer() {}
  // Pushes buffered writes to the file; false when they could not all be written.
  virtual bool Flush() = 0;
  // Flush, then the file to the disk (fsync).
  virtual bool Sync() = 0;
  // Flush, then starts writing the file out to the disk and returns at once, so that a Sync
  // later has that much less to wait for (on a local file system the write-out waits for
  // StartWriteOut or the flush of the file system). Only a hint: a failure shows in the Sync.
  virtual void StartSync() {}
  // Starts writing out what was flushed to the file and returns at once. Only a hint.
  virtual void StartWriteOut() {}
  // Flushes and closes; false when anything buffered could not be written. A file that was
  // written keeps its identity until the object is destroyed: no other file can take it.
  virtual bool Close() = 0;
  // Why the most recent call that failed did (moved less than it was asked to, or returned
  // false, -1, a LinkResult other than kDone; a CopyFrom that declines with nullopt did not
  // fail): the errno of the system call that failed, 0 where none did (a read that ended at
  // the end of the file, a closed file). Where buffered bytes could not be written (Write,
  // CopyFrom, Flush, Sync, Close, SetAttributes), the reason the first of them could not, that
  // of FailedTag; where the source of a CopyFrom ended, the source's. Calls that succeed leave
  // it as it is, and so does Matches finding other bytes. A file in memory fails for no such
  // reason.
  virtual int LastError() const { return 0; }
};

// How the working folder was opened (FileSystem::OpenFolder).
enum class FolderResult {
  kLocked,      // opened, and no other run can work in it until this file system is gone
  kUnlocked,    // opened, but the file system refuses locks
  kBusy,        // another run holds the folder's lock; nothing was done
  kMissing,     // no such folder
  kUnreadable,  // the folder exists but can't be opened for listing
  kChanged,     // a folder of a walk that is no longer the folder listed (gone, replaced, a link now)
};

// What a run does in a folder it opens, and so how it opens it.
enum class FolderUse {
  kWork,            // works in it: locked, the modules watched for writes
  kWriteElsewhere,  // writes nothing in it: no lock
  kLook,            // writes nothing anywhere and replaces nothing (a dry run, a walk): no watch either
};

class FolderTree;

// What Replace did.
enum class ReplaceResult {
  kDone,
  kChanged,  // a name no longer held the file it should; everything was left as found
  kFailed,
};

// Relative paths are looked up from the working folder, through the handle that OpenFolder
// opened, so a folder renamed or moved while the run works takes its files along. Before
// OpenFolder the working folder is the current directory; absolute paths are taken as they are.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens `directory` ("" is the current one) as the working folder, for `use`. To work in it,
  // takes its lock, which follows the folder itself, not the path that names it (kLocked; or
  // kUnlocked where the file system has no locks, kBusy where another run holds it). To write
  // elsewhere, takes no lock (kUnlocked). To look (a dry run, a walk), also opens its modules
  // without a watch for writes (no lease, no digest of their bytes), so that nobody who opens
  // one to write is held up, and nothing is read twice. Once the folder is opened, the one
  // before (and its lock) is let go.
  virtual FolderResult OpenFolder(const std::string& directory, FolderUse use) = 0;
  // The folder `node` of a walk's `tree` as the working folder, for `use` as above:
  // a top by its path as typed; a folder below it from its parent's open descriptor, by its
  // name alone and never through a link. Where the walk saw the folder, only while it is still
  // that one (the same device and inode): otherwise, also when it has gone, kChanged, and the
  // working folder stays as it was. The tops and the folders on the way down stay open (a
  // few), so that the next folder of the walk is reached from them, and a folder renamed or
  // moved meanwhile takes the folders below it along.
  virtual FolderResult OpenFolder(const FolderTree& tree, std::uint32_t node, FolderUse use) = 0;
  // Closes the working folder, letting go of its lock, and every folder kept open on the way
  // down to it but the tops: before worker processes start, which open their own from there.
  virtual void LetGoOfFolders() {}
  // A regular file, for reading; never what a link under `path` names (nullptr, ELOOP).
  virtual std::unique_ptr<File> OpenRead(const std::string& path) = 0;
  // Removes an existing entry of that name (never what a link points to), then creates the
  // file exclusively, without following links, with the given permission bits and no ACL
  // (none from the folder's default ACL either).
  virtual std::unique_ptr<File> CreateTemp(const std::string& path, unsigned permissions) = 0;
  // A new file in the working folder that has no name yet, with the given permission bits and
  // no ACL, as CreateTemp's:
  // File::Link gives it one, and should the process end before that, it is gone. nullptr
  // where the file system can't make such files, or this one failed (a named temporary file
  // then does the job).
  virtual std::unique_ptr<File> CreateUnnamed(unsigned permissions) {
    (void)permissions;
    return nullptr;
  }
  virtual bool Erase(const std::string& path) = 0;
  // Erases `path` only while it is a regular file and the same file as `file` (device and
  // inode): never something another program has put under the name since.
  virtual bool EraseOwn(const std::string& path, const FileIdentity& file) = 0;
  // Fails when `to` exists.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // `from` takes the name `to` in one step, in place of whatever `to` held (a file of an earlier
  // run, or of another run writing into the same folder), for a folder the run only writes
  // into: there is nothing of the run's own under `to` to look after. Fails when `to` is a
  // folder.
  virtual bool RenameOver(const std::string& from, const std::string& to) = 0;
  // `from` takes the name `to` in one step and the file `to` held is erased, provided that
  // `from` still holds the file `from_is` (device and inode) and `to` the file `to_was`,
  // unchanged (FileIdentity ==, and as Holds has it); otherwise kChanged and nothing is touched.
  // Until this returns, the name `from` may hold what `to` was.
  virtual ReplaceResult Replace(const std::string& from, const FileIdentity& from_is, const std::string& to,
                                const FileIdentity& to_was) = 0;
  // True when `path` holds the file `file`, unchanged. Where this file system has the file open
  // for reading, unchanged also means that nobody has opened it for writing or cut it short
  // since (or, where the kernel can't say, that its bytes are still those it had then): a
  // write in place can leave size and change time as they were.
  virtual bool Holds(const std::string& path, const FileIdentity& file) = 0;
  // True when any entry (file, directory, link) has this name.
  virtual bool Exists(const std::string& path) = 0;
  // The user who owns the entry `path` (itself, never what a link names); nullopt when there
  // is no such entry, or it is a directory.
  virtual std::optional<unsigned> OwnerOf(const std::string& path) = 0;
  // Whether the working folder has the sticky bit (as /tmp has): there only an entry's owner,
  // the folder's owner or a privileged process may remove it, whoever may write the folder.
  virtual bool StickyFolder() = 0;
  // The device and inode of the working folder, so that two paths to one folder are known as
  // one; nullopt where the file system can't tell.
  virtual std::optional<FileIdentity> FolderIdentity() { return std::nullopt; }
  // The permission bits of the working folder (with its set-id and sticky bits); nullopt
  // where the file system can't tell.
  virtual std::optional<unsigned> FolderPermissions() { return std::nullopt; }
  // Makes the folder `name` in the working folder, with the permission bits `permissions` as
  // they are (no umask taken off): false where it can't be, EEXIST where anything has the name.
  virtual bool MakeFolder(const std::string& name, unsigned permissions) {
    (void)name;
    (void)permissions;
    return false;
  }
  // The longest name, in bytes, that the working folder takes.
  virtual std::size_t MaxNameLength() = 0;
  // Everything written to the working folder's file system is on the disk, flushed at once:
  // a flush a file asks the disk to empty its cache each time. False where that can't be had
  // here, or failed (perhaps for another program's file): each file is then flushed on its
  // own (File::Sync), which tells which of them are on the disk.
  virtual bool SyncAll() { return false; }
  // A file system of its own over the same files, for a second working folder (where a run
  // writes what it reads here): before its OpenFolder, its working folder is the current
  // directory. nullptr where there is no second one (a file system in memory).
  virtual std::unique_ptr<FileSystem> Another() { return nullptr; }
  // Entries of `directory` ("" is the working folder, or the current directory) whose names
  // match `pattern` (MatchesPattern: * and ?, letter case ignored), sorted by name. nullopt when the
  // directory is missing or can't be read to the end.
  virtual std::optional<Listing> List(const std::string& directory, const std::string& pattern) = 0;
  // Why the most recent call that failed did (OpenFolder kBusy, kMissing or kUnreadable, no
  // file made, Erase, EraseOwn, Rename or RenameOver false, Replace other than kDone, List nullopt): the
  // errno of the system call that failed, 0 where none did (Replace kChanged, an EraseOwn whose
  // name holds another file, an OpenRead of something else than a regular file). A Rename
  // refused because `to` exists gives EEXIST on every file system. Holds, Exists, OwnerOf,
  // StickyFolder and MaxNameLength answer a question, and leave it as it is, as calls that
  // succeed do. A file system in memory fails for no such reason.
  virtual int LastError() const { return 0; }
};

class RealFileSystem final : public FileSystem {
 public:
  RealFileSystem();
  ~RealFileSystem() override;  // closes the working folder, which releases its lock
  RealFileSystem(const RealFileSystem&) = delete;
  RealFileSystem& operator=(const RealFileSystem&) = delete;

  FolderResult OpenFolder(const std::string& directory, FolderUse use) override {
    return Open(directory, use == FolderUse::kWork, use != FolderUse::kLook);
  }
  FolderResult OpenFolder(const FolderTree& tree, std::uint32_t node, FolderUse use) override;
  void LetGoOfFolders() override;
  std::unique_ptr<File> OpenRead(const std::string& path) override;
  std::unique_ptr<File> CreateTemp(const std::string& path, unsigned permissions) override;
  std::unique_ptr<File> CreateUnnamed(unsigned permissions) override;
  bool Erase(const std::string& path) override;
  bool EraseOwn(const std::string& path, const FileIdentity& file) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool RenameOver(const std::string& from, const std::string& to) override;
  ReplaceResult Replace(const std::string& from, const FileIdentity& from_is, const std::string& to,
                        const FileIdentity& to_was) override;
  bool Holds(const std::string& path, const FileIdentity& file) override;
  bool Exists(const std::string& path) override;
  std::optional<unsigned> OwnerOf(const std::string& path) override;
  bool StickyFolder() override;
  std::optional<FileIdentity> FolderIdentity() override;
  std::optional<unsigned> FolderPermissions() override;
  bool MakeFolder(const std::string& name, unsigned permissions) override;
  std::size_t MaxNameLength() override;
  bool SyncAll() override;
  std::unique_ptr<FileSystem> Another() override { return std::make_unique<RealFileSystem>(); }
  std::optional<Listing> List(const std::string& directory, const std::string& pattern) override;
  int LastError() const override { return last_error_; }

 private:
  // `watch`: the modules opened from now on are watched for writes.
  FolderResult Open(const std::string& directory, bool lock, bool watch);
  // The folders of a walk held open: `tree` is FolderTree::id.
  struct Held {
    std::uint64_t tree;
    std::uint32_t node;
    int fd;
  };
  // The descriptor `fd` (this file system's from now on) as the working folder; `node`, when
  // it is a folder of a walk. `hold_before`: the working folder before is one above it, and
  // stays open without its lock.
  FolderResult Take(int fd, bool lock, bool watch, const Held* node, bool hold_before);
  // A descriptor of its own of the walk's folder `node`, reached from the nearest folder open
  // on the way down; -1 with the result and errno kept when it can't be had.
  int Reach(const FolderTree& tree, std::uint32_t node, FolderResult& failed);
  // Keeps `folder` open on the way down, letting go of the highest held when there are many.
  void Hold(const Held& folder);
  // Keeps `error` as why the call failed, and gives back its `result`.
  template <class Result>
  Result Fail(Result result, int error) {
    last_error_ = error;
    return result;
  }
  unsigned UmaskBits();
  // What the working folder and its file system are, looked at once a folder.
  struct FolderFacts {
    std::size_t max_name_length;
    bool local;        // a local file system, see PosixFile::OnLocalFileSystem
    bool default_acl;  // the folder gives new files an ACL (as it was looked at)
  };
  const FolderFacts& Facts();
  // The bits a file for `permissions` is created with: the owner's alone where anybody else
  // could otherwise be let in before the file has its own.
  unsigned CreatedBits(unsigned permissions);
  // The file `fd`, just created with `created` (CreatedBits), as a File with all the bits of
  // `permissions` and without the access ACL that the folder's default ACL gave it; nullptr
  // (the descriptor closed) where it can't be.
  std::unique_ptr<File> Created(int fd, unsigned permissions, unsigned created);
  // Removes the entry `path` (never what a link points to).
  bool EraseEntry(const std::string& path);
  bool RenameNow(const std::string& from, const std::string& to);
  // Holds; what the readers' leases or bytes say only when `watched`.
  bool HoldsAsRead(const std::string& path, const FileIdentity& file, bool watched);
  // Replace once the names have been looked at.
  ReplaceResult ExchangeNames(const std::string& from, const FileIdentity& from_is, const std::string& to,
                              const FileIdentity& to_was);

  int folder_;                               // AT_FDCWD until OpenFolder
  std::optional<Held> folder_node_;          // the working folder's place in a walk, where it has one
  std::vector<Held> held_;                   // on the way down to it, the highest first
  std::optional<FileIdentity> folder_seen_;  // what the walk saw the working folder as, checked
  std::vector<Held> tops_;                   // the walk's tops (the first few), open for the whole run
  std::optional<FolderFacts> facts_;
  std::optional<unsigned> umask_bits_;  // the process's, once asked
  bool watch_ = true;                   // the modules opened are watched for writes (OpenFolderToLook: not)
  int unnamed_refusal_ = 0;             // why the folder's file system makes no unnamed files; 0 while it may
  std::shared_ptr<OpenReaders> readers_;  // the modules open, shared with their files
  int last_error_ = 0;
};

}  // namespace slimtune::platform
