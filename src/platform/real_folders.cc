// The real file system's working folder: opened by a path, or as a folder of a walk from the
// folders held open on the way down to it (FolderTree), and let go of again.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/folder_tree.h"
#include "platform/standard_streams.h"

namespace slimtune::platform {

FolderResult RealFileSystem::Open(const std::string& directory, bool lock, bool watch) {
  const int fd = AboveStandardStreams(
      open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) {
    return Fail(errno == ENOENT || errno == ENOTDIR ? FolderResult::kMissing : FolderResult::kUnreadable,
                errno);
  }
  return Take(fd, lock, watch, nullptr, false);
}

FolderResult RealFileSystem::Take(int fd, bool lock, bool watch, const Held* node, bool hold_before) {
  // The folder before is let go first, with its lock: the next may be the same folder by
  // another path, whose lock it would otherwise meet. A folder of a walk above the next stays
  // held, to reach the folders below it.
  if (folder_ != AT_FDCWD) {
    if (hold_before) {
      flock(folder_, LOCK_UN);
      Hold(*folder_node_);
    } else {
      close(folder_);
    }
  }
  folder_ = AT_FDCWD;
  folder_node_.reset();
  folder_seen_.reset();
  // The lock belongs to the open folder, so two paths to one folder meet at one lock, and it
  // goes with the descriptor when the run ends, however it ends.
  FolderResult result = lock ? FolderResult::kLocked : FolderResult::kUnlocked;
  while (lock && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      close(fd);
      return Fail(FolderResult::kBusy, EWOULDBLOCK);
    }
    result = FolderResult::kUnlocked;  // ENOLCK, EOPNOTSUPP: some network and FUSE file systems
    break;
  }
  folder_ = fd;
  if (node != nullptr) folder_node_ = Held{node->tree, node->node, fd};
  facts_.reset();
  watch_ = watch;
  return result;
}

FolderResult RealFileSystem::OpenFolder(const FolderTree& tree, std::uint32_t node, FolderUse use) {
  FolderResult failed = FolderResult::kUnreadable;
  const int fd = Reach(tree, node, failed);
  if (fd < 0) return Fail(failed, last_error_);
  const Held opened{tree.id(), node, fd};
  bool above = false;
  if (folder_node_ && folder_node_->tree == tree.id()) {
    for (FolderTree::Node at = tree.parent(node); at != FolderTree::kNone && !above; at = tree.parent(at)) {
      above = at == folder_node_->node;
    }
  }
  const FolderResult result = Take(fd, use == FolderUse::kWork, use != FolderUse::kLook, &opened, above);
  // Checked on the way, when the walk had seen it.
  if (result != FolderResult::kBusy) folder_seen_ = tree.seen(node);
  return result;
}

void RealFileSystem::Hold(const Held& folder) {
  // Enough for a walk of any width; deeper trees open the way down again from the nearest
  // folder held when the walk climbs back, which a few descriptors keep rare.
  constexpr std::size_t kHeldMost = 8;
  if (held_.size() == kHeldMost) {
    close(held_.front().fd);
    held_.erase(held_.begin());
  }
  held_.push_back(folder);
}

int RealFileSystem::Reach(const FolderTree& tree, std::uint32_t node, FolderResult& failed) {
  // The tops stay open for the whole run, so that a top renamed meanwhile takes its tree
  // along, also into the worker processes (--jobs), which are started with them open.
  constexpr std::size_t kTopsMost = 16;
  const std::vector<FolderTree::Node> way = tree.WayDown(node);
  auto on_way = [&](const Held& held) {
    return held.tree == tree.id() && std::find(way.begin(), way.end(), held.node) != way.end();
  };
  for (auto held = held_.begin(); held != held_.end();) {
    if (on_way(*held)) {
      ++held;
      continue;
    }
    close(held->fd);
    held = held_.erase(held);
  }
  // Where the way down starts: below the deepest folder open on it (the working folder, one
  // held, or the top), or from the top's path.
  std::size_t next = 0;
  int from = -1;
  auto start_below = [&](const Held& held) {
    const auto at = static_cast<std::size_t>(std::find(way.begin(), way.end(), held.node) - way.begin()) + 1;
    if (at > next) {
      next = at;
      from = held.fd;
    }
  };
  for (const Held& top : tops_) {
    if (top.tree == tree.id() && top.node == way.front()) start_below(top);
  }
  for (const Held& held : held_) start_below(held);
  if (folder_node_ && on_way(*folder_node_))
    start_below(Held{folder_node_->tree, folder_node_->node, folder_});
  for (; next < way.size(); ++next) {
    const FolderTree::Node at = way[next];
    // A top as it was typed, links and all; below it one name at a time, never a link.
    const int fd = from < 0 ? AboveStandardStreams(open(tree.name(at).empty() ? "." : tree.name(at).c_str(),
                                                        O_RDONLY | O_DIRECTORY | O_CLOEXEC))
                            : AboveStandardStreams(openat(from, tree.name(at).c_str(),
                                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd < 0) {
      // Gone, or a link or a file now where the walk listed a folder. A top the walk could
      // not open may never have been there.
      const int error = errno;
      const bool gone = error == ENOENT || error == ENOTDIR || error == ELOOP;
      failed = !gone                        ? FolderResult::kUnreadable
               : from < 0 && !tree.seen(at) ? FolderResult::kMissing
                                            : FolderResult::kChanged;
      return Fail(-1, error);
    }
    // A folder the walk has not seen yet is the one it lists now.
    if (const std::optional<FileIdentity> seen = tree.seen(at)) {
      struct stat info;
      if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        failed = FolderResult::kUnreadable;
        return Fail(-1, error);
      }
      if (seen->device != static_cast<std::uint64_t>(info.st_dev) ||
          seen->inode != static_cast<std::uint64_t>(info.st_ino)) {
        close(fd);
        failed = FolderResult::kChanged;
        return Fail(-1, 0);
      }
    }
    if (next == 0 && tops_.size() < kTopsMost) {
      tops_.push_back(Held{tree.id(), at, fd});
    } else if (next + 1 == way.size()) {
      return fd;  // the folder itself: the caller's
    } else {
      Hold(Held{tree.id(), at, fd});
    }
    from = fd;
  }
  // A top kept open: the caller's descriptor is one of its own.
  const int fd = AboveStandardStreams(openat(from, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd >= 0 ? fd : Fail(-1, errno);
}

void RealFileSystem::LetGoOfFolders() {
  for (const Held& held : held_) close(held.fd);
  held_.clear();
  if (folder_ != AT_FDCWD) close(folder_);
  folder_ = AT_FDCWD;
  folder_node_.reset();
  folder_seen_.reset();
  facts_.reset();
}

std::optional<FileIdentity> RealFileSystem::FolderIdentity() {
  if (folder_seen_) return folder_seen_;
  struct stat info;
  if ((folder_ == AT_FDCWD ? stat(".", &info) : fstat(folder_, &info)) != 0) return std::nullopt;
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  return identity;
}

std::optional<unsigned> RealFileSystem::FolderPermissions() {
  struct stat info;
  if ((folder_ == AT_FDCWD ? stat(".", &info) : fstat(folder_, &info)) != 0) return Fail(std::nullopt, errno);
  return static_cast<unsigned>(info.st_mode) & 07777u;
}

bool RealFileSystem::MakeFolder(const std::string& name, unsigned permissions) {
  // Made for the owner alone, then given its bits from its own descriptor: the umask takes
  // nothing off, and nobody else is let in before it has them.
  if (mkdirat(folder_, name.c_str(), 0700) != 0) return Fail(false, errno);
  const int fd = openat(folder_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(false, errno);
  const bool done = fchmod(fd, permissions) == 0;
  const int error = errno;
  close(fd);
  return done || Fail(false, error);
}

}  // namespace slimtune::platform
