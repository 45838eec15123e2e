#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace slimtune::platform {
namespace {

// Headers are read in small pieces and sample data is copied in 8 KiB chunks, so every file
// has a buffer. Reads go ahead up to 128 KiB: a read after a jump (to the next instrument,
// past sample data) fetches 16 KiB, and each read that continues the last one doubles that,
// so a header costs few bytes and a stream few calls. Writes are gathered into 1 MiB: ext4
// takes a new file's data at about twice the speed in pieces of that size as of 128 KiB.
constexpr std::size_t kReadBufferSize = std::size_t{128} << 10;
constexpr std::size_t kFirstReadAhead = std::size_t{16} << 10;
constexpr std::size_t kWriteBufferSize = std::size_t{1} << 20;
constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(INT64_MAX);

// Reads at `offset` until `count` bytes, the end of the file or an error.
std::size_t ReadAt(int fd, unsigned char* buffer, std::size_t count, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Writes at `offset` until `count` bytes or an error (a full disk among them).
std::size_t WriteAt(int fd, const unsigned char* buffer, std::size_t count, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = pwrite(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// One buffer serves reading and writing in turn. While it holds data read from the file,
// that data starts at buffer_offset_; while it holds writes not yet made, they go to
// buffer_offset_ onwards. The file's own offset is never used: every call says where.
class PosixFile final : public File {
 public:
  // `mode`: the permission bits the file was opened with.
  PosixFile(int fd, bool writable, unsigned mode)
      : fd_(fd),
        writable_(writable),
        mode_(mode & 07777u),
        buffer_size_(writable ? kWriteBufferSize : kReadBufferSize) {}
  ~PosixFile() override { Close(); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  std::size_t Read(void* buffer, std::size_t count) override {
    return ReadInto(static_cast<unsigned char*>(buffer), count, true);
  }

  std::size_t Write(const void* buffer, std::size_t count) override {
    if (fd_ < 0 || !writable_ || position_ > kMaxOffset - std::min<std::uint64_t>(count, kMaxOffset))
      return 0;
    if (!ReadyForWritesHere()) return 0;

    const auto* in = static_cast<const unsigned char*>(buffer);
    const std::uint64_t start = position_;
    std::size_t moved = 0;
    while (moved < count) {
      const std::size_t wanted = count - moved;
      if (buffer_length_ == 0 && wanted >= buffer_size_) {
        const std::size_t n = WriteAt(fd_, in + moved, wanted, position_);
        moved += n;
        position_ += n;
        if (n < wanted) Failed(tag_);
        break;
      }
      if (buffer_length_ == 0) {
        EnsureBuffer();
        buffer_offset_ = position_;
      }
      MarkTag();
      const std::size_t n = std::min(wanted, buffer_size_ - buffer_length_);
      std::memcpy(buffer_.get() + buffer_length_, in + moved, n);
      buffer_length_ += n;
      moved += n;
      position_ += n;
      if (buffer_length_ == buffer_size_ && !FlushWrites()) {
        // Count only what of this call reached the file.
        moved =
            static_cast<std::size_t>(std::clamp<std::uint64_t>(written_end_, start, start + moved) - start);
        position_ = start + moved;
        break;
      }
    }
    return moved;
  }

  // The bytes go from the source's file straight into this file's write buffer: one copy in
  // user space fewer than Read and Write through a buffer of the caller's, and nothing read
  // beyond `count`.
  std::optional<Moved> CopyFrom(File& source, std::uint64_t count) override {
    auto* from = dynamic_cast<PosixFile*>(&source);
    if (from == nullptr || from == this) return std::nullopt;
    Moved moved;
    if (fd_ < 0 || !writable_) return moved;
    const std::uint64_t start = position_;
    std::uint64_t taken = 0;  // read from the source into the buffer
    bool flushed = ReadyForWritesHere();
    while (flushed && taken < count && position_ < kMaxOffset) {
      if (buffer_length_ == buffer_size_ && !(flushed = FlushWrites())) break;
      EnsureBuffer();
      if (buffer_length_ == 0) buffer_offset_ = position_;
      MarkTag();
      const std::size_t wanted = static_cast<std::size_t>(
          std::min({count - taken, std::uint64_t{buffer_size_ - buffer_length_}, kMaxOffset - position_}));
      const std::size_t n = from->ReadInto(buffer_.get() + buffer_length_, wanted, false);
      buffer_length_ += n;
      position_ += n;
      taken += n;
      if (n < wanted) {
        moved.source_ended = true;
        break;
      }
    }
    moved.written = taken;
    if (!flushed) {
      // As with Write: count only what of this call reached the file.
      moved.written = std::clamp<std::uint64_t>(written_end_, start, start + taken) - start;
      position_ = start + moved.written;
    }
    return moved;
  }

  bool Seek(std::uint64_t position) override {
    if (fd_ < 0 || position > kMaxOffset) return false;
    position_ = position;
    return true;
  }

  std::uint64_t Position() const override { return position_; }

  std::int64_t Size() override {
    struct stat info;
    if (fd_ < 0 || fstat(fd_, &info) != 0) return -1;
    std::int64_t size = info.st_size;
    if (!reading_ && buffer_length_ > 0) {
      size = std::max(size, static_cast<std::int64_t>(buffer_offset_ + buffer_length_));
    }
    return size;
  }

  unsigned Permissions() const override { return fd_ < 0 ? 0 : mode_; }

  void TagWrites(int tag) override { tag_ = tag; }
  int FailedTag() const override { return failed_tag_; }

  bool Flush() override { return fd_ >= 0 && FlushWrites() && !write_failed_; }

  bool Sync() override {
    if (!Flush()) return false;
    while (fsync(fd_) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

  bool Close() override {
    if (fd_ < 0) return closed_well_;
    bool ok = FlushWrites() && !write_failed_;
    // Linux releases the descriptor even when close() is interrupted; never retry it.
    if (close(fd_) != 0) ok = false;
    fd_ = -1;
    buffer_.reset();
    buffer_length_ = 0;
    tags_.clear();
    closed_well_ = ok;
    return ok;
  }

 private:
  // Made on first use and never cleared: only bytes that were read into it or written to it
  // are ever taken out. Zeroing it would cost more than a small module's whole copy.
  void EnsureBuffer() {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<unsigned char[]>(buffer_size_);
  }

  void DropBuffer() {
    reading_ = false;
    buffer_length_ = 0;
    tags_.clear();
  }

  // The bytes about to go into the buffer at buffer_length_ carry the current tag.
  void MarkTag() {
    if (tags_.empty() || tags_.back().tag != tag_) tags_.push_back({buffer_length_, tag_});
  }

  // The first failure is the one told: the bytes after it were never going to be written.
  void Failed(int tag) {
    if (!write_failed_) failed_tag_ = tag;
    write_failed_ = true;
  }

  // Readies the buffer for writes at position_: what was read into it goes, and buffered
  // writes that do not end there are made at their own place. False when they could not be.
  bool ReadyForWritesHere() {
    if (reading_) DropBuffer();
    return buffer_length_ == 0 || position_ == buffer_offset_ + buffer_length_ || FlushWrites();
  }

  // Takes what the buffer holds at position_, then reads the rest: ahead into the buffer, or
  // (without read-ahead, and for anything larger than the buffer) straight into `out`.
  std::size_t ReadInto(unsigned char* out, std::size_t count, bool read_ahead) {
    if (fd_ < 0 || !FlushWrites()) return 0;
    std::size_t moved = 0;
    while (moved < count && position_ < kMaxOffset) {
      const std::size_t wanted = count - moved;
      if (reading_ && position_ >= buffer_offset_ && position_ < buffer_offset_ + buffer_length_) {
        const std::size_t at = static_cast<std::size_t>(position_ - buffer_offset_);
        const std::size_t n = std::min(wanted, buffer_length_ - at);
        std::memcpy(out + moved, buffer_.get() + at, n);
        moved += n;
        position_ += n;
        continue;
      }
      if (!read_ahead || wanted >= buffer_size_) {
        const std::size_t n = ReadAt(fd_, out + moved, wanted, position_);
        moved += n;
        position_ += n;
        break;
      }
      if (!Fill()) break;
    }
    return moved;
  }

  // Reads ahead from position_; false when nothing is left there.
  bool Fill() {
    EnsureBuffer();
    const bool continues = reading_ && buffer_length_ > 0 && position_ == buffer_offset_ + buffer_length_;
    read_ahead_ = continues ? std::min(read_ahead_ * 2, buffer_size_) : std::min(kFirstReadAhead, buffer_size_);
    reading_ = true;
    buffer_offset_ = position_;
    buffer_length_ = ReadAt(fd_, buffer_.get(), read_ahead_, position_);
    return buffer_length_ > 0;
  }

  // Makes the buffered writes. On failure they are dropped (the disk is full or the file
  // is gone) and the file stays failed: Flush and Close report it.
  bool FlushWrites() {
    if (reading_ || buffer_length_ == 0) return true;
    const std::size_t n = WriteAt(fd_, buffer_.get(), buffer_length_, buffer_offset_);
    written_end_ = buffer_offset_ + n;
    const bool ok = n == buffer_length_;
    if (!ok) {
      // The tag of the span holding the first byte that did not go out.
      int tag = 0;
      for (const TagSpan& span : tags_) {
        if (span.start > n) break;
        tag = span.tag;
      }
      Failed(tag);
    }
    buffer_length_ = 0;
    tags_.clear();
    return ok;
  }

  int fd_;
  bool writable_;  // a file opened for reading takes no writes, not even into the buffer
  unsigned mode_;
  std::size_t buffer_size_;
  std::uint64_t position_ = 0;
  std::unique_ptr<unsigned char[]> buffer_;
  bool reading_ = false;
  std::size_t read_ahead_ = 0;  // the size of the last fill
  std::uint64_t buffer_offset_ = 0;
  std::size_t buffer_length_ = 0;
  std::uint64_t written_end_ = 0;  // where the last flush stopped
  bool write_failed_ = false;
  // What the buffered writes belong to: each span from its start in the buffer to the next.
  struct TagSpan {
    std::size_t start;
    int tag;
  };
  std::vector<TagSpan> tags_;
  int tag_ = 0;         // of the bytes written now
  int failed_tag_ = 0;  // of the first byte that could not be written
  bool closed_well_ = false;
};

bool LinkUnsupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == EXDEV || error == ENOSYS;
}

// The entry itself, not what a link names.
bool IsRegularFile(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::unique_ptr<File> RealFileSystem::OpenRead(const std::string& path) {
  // O_NONBLOCK keeps a FIFO from holding the run up; it is refused below anyway.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  // Of the flags F_SETFL changes, O_NONBLOCK is the only one set.
  fcntl(fd, F_SETFL, 0);
  return std::make_unique<PosixFile>(fd, false, static_cast<unsigned>(info.st_mode));
}

std::unique_ptr<File> RealFileSystem::CreateTemp(const std::string& path, unsigned permissions) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = open(path.c_str(), kFlags, 0600);
  if (fd < 0 && errno == EEXIST) {
    // unlink() removes a link itself, never its target. On a directory it fails, and so does
    // the exclusive create after it, which leaves the directory alone.
    unlink(path.c_str());
    fd = open(path.c_str(), kFlags, 0600);
  }
  if (fd < 0) return nullptr;
  // Set the bits explicitly so the umask does not take any away.
  permissions &= 07777u;
  if (fchmod(fd, static_cast<mode_t>(permissions)) != 0) {
    close(fd);
    unlink(path.c_str());
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd, true, permissions);
}

bool RealFileSystem::Erase(const std::string& path) { return unlink(path.c_str()) == 0; }

bool RealFileSystem::Rename(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // The file system cannot refuse to replace in the rename itself; link() refuses an
  // existing name.
  if (link(from.c_str(), to.c_str()) != 0) {
    if (!LinkUnsupported(errno)) return false;
    // Neither: the best left is to look first.
    struct stat info;
    if (lstat(to.c_str(), &info) == 0 || errno != ENOENT) return false;
    return rename(from.c_str(), to.c_str()) == 0;
  }
  if (unlink(from.c_str()) != 0) {
    unlink(to.c_str());  // the file still has its old name
    return false;
  }
  return true;
}

LinkResult RealFileSystem::Link(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) == 0) return LinkResult::kDone;
  return LinkUnsupported(errno) ? LinkResult::kUnsupported : LinkResult::kFailed;
}

bool RealFileSystem::Replace(const std::string& from, const std::string& to) {
  // A rename over a file makes ext4 (auto_da_alloc) and btrfs start writing `from` out inside
  // the call, which is most of what replacing a small file costs. Exchanging the two names
  // does not, and is as atomic: `to` names the new file at once, and `from` then names the old
  // one until it is erased, which is what the rename would have done to it. Two regular files
  // only: rename(2) refuses to put a directory in a file's place, an exchange would not.
  if (IsRegularFile(to) && IsRegularFile(from) &&
      renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    unlink(from.c_str());
    return true;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

bool RealFileSystem::Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::vector<DirectoryEntry> RealFileSystem::List(const std::string& directory, const std::string& pattern) {
  std::vector<DirectoryEntry> entries;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return entries;
  const int dir_fd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // DOS users expect "*.XM" to match "song.xm".
    if (fnmatch(pattern.c_str(), name, FNM_CASEFOLD) != 0) continue;
    struct stat info;
    if (fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    DirectoryEntry listed;
    listed.name = name;
    listed.hidden = name[0] == '.';
    listed.directory = S_ISDIR(info.st_mode);
    listed.system = !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
    listed.read_only = (info.st_mode & S_IWUSR) == 0;
    entries.push_back(std::move(listed));
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace slimtune::platform
