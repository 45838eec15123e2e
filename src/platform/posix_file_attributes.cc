#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/change_watch.h"
#include "platform/posix_file.h"

namespace slimtune::platform {

FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::int64_t>(info.st_size);
  identity.change_seconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
  identity.change_nanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
  return identity;
}

void PosixFile::Watch(std::shared_ptr<OpenReaders> readers, bool leased) {
  readers_ = std::move(readers);
  readers_->Add(this);
  leased_ = leased;
  if (!leased_) digest_ = ContentDigest(fd_, static_cast<std::uint64_t>(opened_.st_size));
}

bool PosixFile::Unchanged() const {
  if (fd_ < 0) return false;
  if (leased_) return ReadLeaseHeld(fd_);
  return ContentDigest(fd_, static_cast<std::uint64_t>(opened_.st_size)) == digest_;
}

void PosixFile::TakeChangeTime() {
  struct stat info;
  if (fd_ < 0 || fstat(fd_, &info) != 0) return;
  const FileIdentity now = IdentityOf(info);
  if (now.SameFile(identity_) && now.size == identity_.size) identity_ = now;
}

bool LinkUnsupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == EXDEV || error == ENOSYS;
}

bool PosixFile::Attributes(FileAttributes& attributes) {
  if (fd_ < 0) return Fail(0);
  attributes = {};
  attributes.owner = opened_.st_uid;
  attributes.group = opened_.st_gid;
  attributes.mode = static_cast<unsigned>(opened_.st_mode) & 07777u;
  attributes.accessed = {opened_.st_atim.tv_sec, opened_.st_atim.tv_nsec};
  attributes.modified = {opened_.st_mtim.tv_sec, opened_.st_mtim.tv_nsec};
  return ReadExtendedAttributes(attributes.extended);
}

bool PosixFile::SetAttributes(const FileAttributes& attributes) {
  if (fd_ < 0) return Fail(0);
  if (!FlushWrites() || write_failed_) return Fail(write_error_);
  unsigned mode = attributes.mode & 07777u;
  bool group_kept = true;
  // A file the process made is the process's already, usually as the module is.
  const bool chown_needed = opened_.st_uid != attributes.owner || opened_.st_gid != attributes.group;
  if (chown_needed && fchown(fd_, attributes.owner, attributes.group) != 0) {
    if (errno != EPERM && errno != EINVAL) return Fail(errno);
    // Not ours to give away: the file stays the process's, and set-id bits would now run as
    // the process's user and group.
    mode &= ~static_cast<unsigned>(S_ISUID | S_ISGID);
    if (fchown(fd_, static_cast<uid_t>(-1), attributes.group) != 0) {
      if (errno != EPERM && errno != EINVAL) return Fail(errno);
      // Group access would go to the process's group.
      group_kept = false;
      mode &= ~static_cast<unsigned>(S_IRWXG);
    }
  }
  // A change of owner may have taken set-id bits away.
  if ((chown_needed || mode != (static_cast<unsigned>(opened_.st_mode) & 07777u)) &&
      fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
    return Fail(errno);
  }
  mode_ = mode;
  for (const auto& [name, value] : attributes.extended) {
    // An access ACL would give its group entries back (its mask sets the group bits).
    if (!group_kept && name == kAccessAcl) continue;
    if (fsetxattr(fd_, name.c_str(), value.data(), value.size(), 0) == 0) continue;
    // The file system can't hold it (no xattrs, smaller limits) or the process may not set
    // it (trusted.* and security.* need privileges).
    if (errno == ENOTSUP || errno == EOPNOTSUPP || errno == EPERM || errno == EACCES || errno == E2BIG ||
        errno == ERANGE) {
      continue;
    }
    return Fail(errno);
  }
  const struct timespec times[2] = {
      {static_cast<time_t>(attributes.accessed.seconds), static_cast<long>(attributes.accessed.nanoseconds)},
      {static_cast<time_t>(attributes.modified.seconds), static_cast<long>(attributes.modified.nanoseconds)}};
  return futimens(fd_, times) == 0 || errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP ||
         Fail(errno);
}

bool PosixFile::ReadExtendedAttributes(std::vector<std::pair<std::string, std::string>>& out) {
  std::string names;
  for (;;) {
    const ssize_t size = flistxattr(fd_, nullptr, 0);
    if (size < 0) return errno == ENOTSUP || errno == EOPNOTSUPP || Fail(errno);
    if (size == 0) return true;
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = flistxattr(fd_, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return Fail(errno);  // ERANGE: grown meanwhile, ask again
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    std::string value;
    for (;;) {
      const ssize_t size = fgetxattr(fd_, name.c_str(), nullptr, 0);
      if (size < 0) break;  // gone meanwhile, or not ours to read
      value.resize(static_cast<std::size_t>(size));
      const ssize_t got = fgetxattr(fd_, name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        out.emplace_back(name, std::move(value));
        break;
      }
      if (errno != ERANGE) break;
    }
  }
  return true;
}

LinkResult PosixFile::Link(const std::string& name) {
  if (!readers_) return LinkNow(name);
  struct stat info;
  std::optional<FileIdentity> now;
  if (fd_ >= 0 && fstat(fd_, &info) == 0) now = IdentityOf(info);
  return readers_->Around(now, [&] { return LinkNow(name); });
}

LinkResult PosixFile::LinkNow(const std::string& name) {
  if (fd_ < 0) {
    Fail(0);
    return LinkResult::kFailed;
  }
  // The link is made to the open file itself, even if its name has been given to another file
  // meanwhile; a file that has lost all its names can't be linked again. From the descriptor
  // where the kernel allows it (since Linux 6.10 for a file the process opened itself, or with
  // CAP_DAC_READ_SEARCH): no path to look up. Elsewhere it says ENOENT, and the same link goes
  // through /proc, the way taken from then on.
  static std::atomic<bool> through_proc{false};
  int result = -1;
  if (!through_proc.load(std::memory_order_relaxed)) {
    result = linkat(fd_, "", folder_, name.c_str(), AT_EMPTY_PATH);
  }
  if (result != 0 && (through_proc.load(std::memory_order_relaxed) || errno == ENOENT)) {
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    result = linkat(AT_FDCWD, self, folder_, name.c_str(), AT_SYMLINK_FOLLOW);
    if (result == 0) through_proc.store(true, std::memory_order_relaxed);
  }
  if (result != 0) {
    Fail(errno);
    return LinkUnsupported(errno) ? LinkResult::kUnsupported : LinkResult::kFailed;
  }
  return LinkResult::kDone;
}

}  // namespace slimtune::platform
