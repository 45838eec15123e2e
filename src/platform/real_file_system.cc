#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/change_watch.h"
#include "platform/files.h"
#include "platform/folder_tree.h"
#include "platform/posix_file.h"
#include "platform/standard_streams.h"

namespace slimtune::platform {
namespace {

constexpr unsigned kOwnerBits = S_IRWXU;
constexpr char kDefaultAcl[] = "system.posix_acl_default";

// What the entry `name` of `folder` is (itself, not what a link names); nullopt when it is
// not a regular file. `error`, where asked for: the errno of a look that failed, else 0.
std::optional<FileIdentity> RegularFileAt(int folder, const std::string& name, int* error = nullptr) {
  struct stat info;
  const bool looked = fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (error != nullptr) *error = looked ? 0 : errno;
  if (!looked || !S_ISREG(info.st_mode)) return std::nullopt;
  return IdentityOf(info);
}

// Whether the entry `name` of `folder` is the file `file` (device and inode).
bool NameHoldsFile(int folder, const std::string& name, const FileIdentity& file) {
  const std::optional<FileIdentity> there = RegularFileAt(folder, name);
  return there && there->SameFile(file);
}

}  // namespace

bool OpenReaders::Unchanged(const FileIdentity& file) const {
  return std::all_of(files_.begin(), files_.end(), [&](const PosixFile* reader) {
    return !reader->Identity().SameFile(file) || reader->Unchanged();
  });
}

RealFileSystem::RealFileSystem() : folder_(AT_FDCWD), readers_(std::make_shared<OpenReaders>()) {}

RealFileSystem::~RealFileSystem() {
  LetGoOfFolders();
  for (const Held& top : tops_) close(top.fd);
}

std::unique_ptr<File> RealFileSystem::OpenRead(const std::string& path) {
  // O_NONBLOCK keeps a FIFO from holding the run up; it is refused below anyway. A link is
  // never a module (the listing passes links by): one put under a module's name since is not
  // followed to what it names.
  const int fd = AboveStandardStreams(
      openat(folder_, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (fd < 0) return Fail(nullptr, errno);
  // The lease before the file is looked at: what is read of it from here on is what any
  // writer after that would break. A module of a folder opened only to look is never
  // replaced: it is not watched, and nobody who opens it to write waits for a lease.
  const bool leased = watch_ && TakeReadLease(fd);
  struct stat info;
  const bool looked = fstat(fd, &info) == 0;
  if (!looked || !S_ISREG(info.st_mode)) {
    last_error_ = looked ? 0 : errno;
    if (leased) ForgetReadLease(fd);
    close(fd);
    return nullptr;
  }
  // O_NONBLOCK stays: on a regular file it changes nothing.
  auto file = std::make_unique<PosixFile>(fd, false, info, folder_);
  if (watch_) file->Watch(readers_, leased);
  return file;
}

unsigned RealFileSystem::UmaskBits() {
  // Read once (the program has one thread, so setting it back at once is safe).
  if (!umask_bits_) {
    const mode_t bits = umask(0);
    umask(bits);
    umask_bits_ = static_cast<unsigned>(bits);
  }
  return *umask_bits_;
}

const RealFileSystem::FolderFacts& RealFileSystem::Facts() {
  if (facts_) return *facts_;
  FolderFacts facts{NAME_MAX, false, true};
  struct statfs about;
  if ((folder_ == AT_FDCWD ? statfs(".", &about) : fstatfs(folder_, &about)) == 0) {
    if (about.f_namelen > 0) facts.max_name_length = static_cast<std::size_t>(about.f_namelen);
    // Local file systems whose close() flushes nothing, so tells of no failed write, and
    // whose syncfs() tells of any since the folder was opened.
    switch (about.f_type) {
      case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
      case XFS_SUPER_MAGIC:
      case BTRFS_SUPER_MAGIC:
      case TMPFS_MAGIC:
      case RAMFS_MAGIC:
        facts.local = true;
        break;
      default:
        break;
    }
  }
  // Whatever else it says (not allowed to look, say), the folder is taken to have one.
  const ssize_t acl = folder_ == AT_FDCWD ? getxattr(".", kDefaultAcl, nullptr, 0)
                                          : fgetxattr(folder_, kDefaultAcl, nullptr, 0);
  facts.default_acl = acl >= 0 || (errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP);
  facts_ = facts;
  return *facts_;
}

unsigned RealFileSystem::CreatedBits(unsigned permissions) {
  // A folder's default ACL is given to every file made in it, and would let users the module
  // never let in read it, or write the new module before it takes the module's place. Made
  // with its owner's bits alone, the file leaves those users nothing until that ACL is gone.
  // Where the folder has none, the file is made with its bits at once, as long as they let
  // nobody write but the owner and let the group no further than everybody else: should
  // the folder gain an ACL meanwhile, what it lets in is held to those bits (its mask is the
  // group's) until it comes off. Set-id bits, and bits the umask takes away, need chmod.
  const unsigned group = (permissions >> 3) & 7u;
  const bool others_as_far = (group & ~permissions & 7u) == 0 && (permissions & 022u) == 0;
  if (Facts().default_acl || !others_as_far || (permissions & (07000u | UmaskBits())) != 0) {
    return permissions & kOwnerBits;
  }
  return permissions;
}

std::unique_ptr<File> RealFileSystem::Created(int fd, unsigned permissions, unsigned created) {
  struct stat info;
  bool ok = true;
  // Usually nothing was inherited (ENODATA), or the file system has no ACLs: the file is then
  // as it was made.
  const bool plain = created == permissions && fgetxattr(fd, kAccessAcl, nullptr, 0) < 0 &&
                     (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP);
  if (!plain) {
    const bool inherited = fremovexattr(fd, kAccessAcl) == 0;
    // Whatever it says, only an ACL that stays is a failure.
    ok = inherited || errno == ENODATA || fgetxattr(fd, kAccessAcl, nullptr, 0) < 0;
    // Where the ACL was, all the bits: it set them.
    const bool chmod_needed = inherited || created != permissions;
    ok = ok && (!chmod_needed || fchmod(fd, static_cast<mode_t>(permissions)) == 0);
  }
  ok = ok && fstat(fd, &info) == 0;
  // An ACL without named entries narrows the bits and leaves no ACL behind; the umask may
  // have taken the owner's.
  if (ok && (static_cast<unsigned>(info.st_mode) & 07777u) != permissions) {
    ok = fchmod(fd, static_cast<mode_t>(permissions)) == 0 && fstat(fd, &info) == 0;
  }
  if (!ok) {
    Fail(0, errno);
    close(fd);
    return nullptr;
  }
  auto file = std::make_unique<PosixFile>(fd, true, info, folder_);
  if (Facts().local) file->OnLocalFileSystem();
  return file;
}

std::unique_ptr<File> RealFileSystem::CreateTemp(const std::string& path, unsigned permissions) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  permissions &= 07777u;
  const unsigned created = CreatedBits(permissions);
  int fd = AboveStandardStreams(openat(folder_, path.c_str(), kFlags, static_cast<mode_t>(created)));
  if (fd < 0 && errno == EEXIST) {
    // unlink() removes a link itself, never its target. On a directory it fails, and so does
    // the exclusive create after it, which leaves the directory alone.
    EraseEntry(path);
    fd = AboveStandardStreams(openat(folder_, path.c_str(), kFlags, static_cast<mode_t>(created)));
  }
  if (fd < 0) return Fail(nullptr, errno);
  std::unique_ptr<File> file = Created(fd, permissions, created);
  if (!file) {
    const int error = last_error_;
    unlinkat(folder_, path.c_str(), 0);
    return Fail(nullptr, error);
  }
  return file;
}

std::unique_ptr<File> RealFileSystem::CreateUnnamed(unsigned permissions) {
  if (unnamed_refusal_ != 0) return Fail(nullptr, unnamed_refusal_);
  permissions &= 07777u;
  const unsigned created = CreatedBits(permissions);
  const int fd = AboveStandardStreams(
      openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(created)));
  if (fd < 0) {
    // The kernel or the file system has no unnamed files: not asked again.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOSYS) {
      unnamed_refusal_ = errno;
    }
    return Fail(nullptr, errno);
  }
  return Created(fd, permissions, created);
}

bool RealFileSystem::EraseEntry(const std::string& path) {
  return readers_->Around(RegularFileAt(folder_, path),
                          [&] { return unlinkat(folder_, path.c_str(), 0) == 0 || Fail(false, errno); });
}

bool RealFileSystem::Erase(const std::string& path) { return EraseEntry(path); }

bool RealFileSystem::EraseOwn(const std::string& path, const FileIdentity& file) {
  int error = 0;
  const std::optional<FileIdentity> there = RegularFileAt(folder_, path, &error);
  if (!there || !there->SameFile(file)) return Fail(false, error);
  return readers_->Around(there,
                          [&] { return unlinkat(folder_, path.c_str(), 0) == 0 || Fail(false, errno); });
}

bool RealFileSystem::Rename(const std::string& from, const std::string& to) {
  return readers_->Around(RegularFileAt(folder_, from), [&] { return RenameNow(from, to); });
}

bool RealFileSystem::RenameNow(const std::string& from, const std::string& to) {
  if (renameat2(folder_, from.c_str(), folder_, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Fail(false, errno);
  // The file system cannot refuse to replace in the rename itself; link() refuses an
  // existing name.
  if (linkat(folder_, from.c_str(), folder_, to.c_str(), 0) != 0) {
    if (!LinkUnsupported(errno)) return Fail(false, errno);
    // Neither: the best left is to look first. A name taken is refused as the rename would.
    struct stat info;
    if (fstatat(folder_, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return Fail(false, EEXIST);
    if (errno != ENOENT) return Fail(false, errno);
    return renameat(folder_, from.c_str(), folder_, to.c_str()) == 0 || Fail(false, errno);
  }
  if (unlinkat(folder_, from.c_str(), 0) != 0) {
    const int error = errno;
    unlinkat(folder_, to.c_str(), 0);  // the file still has its old name
    return Fail(false, error);
  }
  return true;
}

bool RealFileSystem::RenameOver(const std::string& from, const std::string& to) {
  return renameat(folder_, from.c_str(), folder_, to.c_str()) == 0 || Fail(false, errno);
}

ReplaceResult RealFileSystem::Replace(const std::string& from, const FileIdentity& from_is,
                                      const std::string& to, const FileIdentity& to_was) {
  // A quick look first: what the module's lease or bytes say is asked once the names are
  // exchanged.
  if (!NameHoldsFile(folder_, from, from_is) || !HoldsAsRead(to, to_was, false)) {
    return Fail(ReplaceResult::kChanged, 0);
  }
  // From the exchange to the erasure of the old file's extra name, one change of the file
  // system's own to the old file's names.
  return readers_->Around(to_was, [&] { return ExchangeNames(from, from_is, to, to_was); });
}

ReplaceResult RealFileSystem::ExchangeNames(const std::string& from, const FileIdentity& from_is,
                                            const std::string& to, const FileIdentity& to_was) {
  // A rename over a file makes ext4 (auto_da_alloc) and btrfs start writing `from` out inside
  // the call, which is most of what replacing a small file costs. Exchanging the two names
  // does not, and is as atomic: `to` names the new file at once, and `from` then names the old
  // one until it is erased, which is what the rename would have done to it.
  if (renameat2(folder_, from.c_str(), folder_, to.c_str(), RENAME_EXCHANGE) == 0) {
    const std::optional<FileIdentity> old = RegularFileAt(folder_, from);
    if (!NameHoldsFile(folder_, to, from_is) || !old || !old->SameFile(to_was) ||
        !readers_->Unchanged(to_was)) {
      // Another program changed a name between the look and the exchange, or has written to
      // the module: swapping back gives it what it put there, and a writer that opened the
      // module has it under the module's name again.
      renameat2(folder_, from.c_str(), folder_, to.c_str(), RENAME_EXCHANGE);
      return Fail(ReplaceResult::kChanged, 0);
    }
    unlinkat(folder_, from.c_str(), 0);
    return ReplaceResult::kDone;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Fail(ReplaceResult::kFailed, errno);
  // No exchange (ext2, some network file systems): the rename can't be undone, so everything is
  // asked before it.
  if (!readers_->Unchanged(to_was)) return Fail(ReplaceResult::kChanged, 0);
  if (renameat(folder_, from.c_str(), folder_, to.c_str()) != 0) return Fail(ReplaceResult::kFailed, errno);
  return ReplaceResult::kDone;
}

bool RealFileSystem::Holds(const std::string& path, const FileIdentity& file) {
  return HoldsAsRead(path, file, true);
}

bool RealFileSystem::HoldsAsRead(const std::string& path, const FileIdentity& file, bool watched) {
  const std::optional<FileIdentity> there = RegularFileAt(folder_, path);
  return there && *there == file && (!watched || readers_->Unchanged(file));
}

bool RealFileSystem::Exists(const std::string& path) {
  struct stat info;
  return fstatat(folder_, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<unsigned> RealFileSystem::OwnerOf(const std::string& path) {
  struct stat info;
  if (fstatat(folder_, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode)) {
    return std::nullopt;
  }
  return static_cast<unsigned>(info.st_uid);
}

bool RealFileSystem::StickyFolder() {
  struct stat info;
  const int result = folder_ == AT_FDCWD ? stat(".", &info) : fstat(folder_, &info);
  return result == 0 && (info.st_mode & S_ISVTX) != 0;
}

std::size_t RealFileSystem::MaxNameLength() { return Facts().max_name_length; }

bool RealFileSystem::SyncAll() {
  // Elsewhere (a network file system, say) it is not known to be a flush of the files: each
  // is flushed on its own.
  if (folder_ == AT_FDCWD || !Facts().local) return false;
  while (syncfs(folder_) != 0) {
    if (errno != EINTR) return Fail(false, errno);
  }
  return true;
}

}  // namespace slimtune::platform
