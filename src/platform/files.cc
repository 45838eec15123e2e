#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "platform/name_pattern.h"
#include "platform/change_watch.h"
#include "platform/out_of_memory.h"
#include "platform/standard_streams.h"

namespace slimtune::platform {
namespace {

// Headers are read in small pieces and sample data is copied in 8 KiB chunks, so every file
// has a buffer. Reads go ahead up to 128 KiB: the first read of a file fetches that much, a
// read after a jump (to the next instrument, past sample data) 16 KiB, and each read that
// continues the last one doubles that,
// so a header costs few bytes and a stream few calls. Writes are gathered into 1 MiB: ext4
// takes a new file's data at about twice the speed in pieces of that size as of 128 KiB.
constexpr std::size_t kReadBufferSize = std::size_t{128} << 10;
constexpr std::size_t kFirstReadAhead = std::size_t{16} << 10;
constexpr std::size_t kWriteBufferSize = std::size_t{1} << 20;
constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(INT64_MAX);
constexpr std::size_t kPageSize = 4096;
constexpr unsigned kOwnerBits = S_IRWXU;
constexpr char kAccessAcl[] = "system.posix_acl_access";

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

// One read at `offset` of at most `count` bytes: what a read-ahead takes. A short read is the
// end of the file (or what the file holds for now); asking again would only be told so.
std::size_t ReadSome(int fd, unsigned char* buffer, std::size_t count, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = pread(fd, buffer, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : static_cast<std::size_t>(n);
  }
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

// File buffers start on a page boundary: the kernel moves bytes between the page cache and a
// buffer at about two thirds of the speed when their offsets within a cache line differ, and a
// write buffer starts at a file offset that is a multiple of its size. A buffer goes back to a
// small pool when its file is done, so that a run of many small modules maps (and faults in)
// each buffer once, not once a file.
class BufferPool {
 public:
  explicit BufferPool(std::size_t size) : size_(size) {}
  ~BufferPool() {
    for (unsigned char* buffer : free_) std::free(buffer);
  }
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  std::size_t size() const { return size_; }

  unsigned char* Take() {
    if (!free_.empty()) {
      unsigned char* buffer = free_.back();
      free_.pop_back();
      return buffer;
    }
    auto* buffer = static_cast<unsigned char*>(std::aligned_alloc(kPageSize, size_));
    if (buffer == nullptr) {
      NoteRefusedAllocation(size_);
      throw std::bad_alloc();
    }
    return buffer;
  }

  // Keeps two, enough for the module, its temporary file and a backup copy in turn.
  void Give(unsigned char* buffer) {
    if (buffer == nullptr) return;
    if (free_.size() < 2) {
      free_.push_back(buffer);
    } else {
      std::free(buffer);
    }
  }

 private:
  std::size_t size_;
  std::vector<unsigned char*> free_;
};

BufferPool read_buffers(kReadBufferSize);
BufferPool write_buffers(kWriteBufferSize);

FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::int64_t>(info.st_size);
  identity.change_seconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
  identity.change_nanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
  return identity;
}

bool LinkUnsupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == EXDEV || error == ENOSYS;
}

// What the entry `name` of `folder` is (itself, not what a link names); nullopt when it is
// not a regular file.
std::optional<FileIdentity> RegularFileAt(int folder, const std::string& name) {
  struct stat info;
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return IdentityOf(info);
}

// Whether the entry `name` of `folder` is the file `file` (device and inode).
bool NameHoldsFile(int folder, const std::string& name, const FileIdentity& file) {
  const std::optional<FileIdentity> there = RegularFileAt(folder, name);
  return there && there->SameFile(file);
}

class PosixFile;

}  // namespace

// The modules open for reading through one file system. A change that the file system makes
// itself to the names of one of their files (a backup linked to it, a name of it erased) moves
// that file's change time on: the identity the run checks moves on with it, as long as the file
// was as the run had it right before, so that only another program's changes tell.
class OpenReaders {
 public:
  void Add(PosixFile* file) { files_.push_back(file); }
  void Remove(PosixFile* file) { std::erase(files_, file); }
  // Makes `change`, a change to the names of the file that stands as `file` right before it
  // (nullopt: no file the run can have open).
  template <class Change>
  auto Around(const std::optional<FileIdentity>& file, Change change) -> decltype(change());
  // False when a reader of `file` tells of a write since it was opened (see PosixFile::Unchanged).
  bool Unchanged(const FileIdentity& file) const;

 private:
  std::vector<PosixFile*> files_;
};

namespace {

// One buffer serves reading and writing in turn. While it holds data read from the file,
// that data starts at buffer_offset_; while it holds writes not yet made, they go to
// buffer_offset_ onwards. The file's own offset is never used: every call says where.
class PosixFile final : public File {
 public:
  // `mode`: the permission bits the file was opened with; `folder`: the working folder, where
  // Link puts its names.
  PosixFile(int fd, bool writable, const struct stat& opened, int folder)
      : fd_(fd),
        writable_(writable),
        mode_(static_cast<unsigned>(opened.st_mode) & 07777u),
        identity_(IdentityOf(opened)),
        opened_(opened),
        folder_(folder),
        pool_(writable ? write_buffers : read_buffers),
        buffer_size_(pool_.size()),
        size_(static_cast<std::uint64_t>(opened.st_size)) {}
  ~PosixFile() override {
    Close();
    if (pin_ >= 0) close(pin_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  // A module opened for reading is watched for writes from now on: through the read lease
  // taken on `fd_` (`leased`), or else by its bytes as they are now.
  void Watch(std::shared_ptr<OpenReaders> readers, bool leased) {
    readers_ = std::move(readers);
    readers_->Add(this);
    leased_ = leased;
    if (!leased_) digest_ = ContentDigest(fd_, static_cast<std::uint64_t>(opened_.st_size));
  }

  // Nobody has opened the file for writing or cut it short since it was opened, as its lease
  // tells; without a lease, its bytes are those it had then.
  bool Unchanged() const {
    if (fd_ < 0) return false;
    if (leased_) return ReadLeaseHeld(fd_);
    return ContentDigest(fd_, static_cast<std::uint64_t>(opened_.st_size)) == digest_;
  }

  // After a change of the file system's own to the file's names: the change time moved on, and
  // nothing else did.
  void TakeChangeTime() {
    struct stat info;
    if (fd_ < 0 || fstat(fd_, &info) != 0) return;
    const FileIdentity now = IdentityOf(info);
    if (now.SameFile(identity_) && now.size == identity_.size) identity_ = now;
  }
  bool own_change = false;  // noted by OpenReaders::Around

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
        if (n > 0) size_ = std::max(size_, position_ + n);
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

  // The size it was opened with, and what the process wrote to it since: what the run reads
  // from a module is what it was when opened (a module that changes meanwhile is never
  // replaced), and a file it writes is the run's alone.
  std::int64_t Size() override {
    if (fd_ < 0) return -1;
    std::uint64_t size = size_;
    if (!reading_ && buffer_length_ > 0) size = std::max<std::uint64_t>(size, buffer_offset_ + buffer_length_);
    return static_cast<std::int64_t>(size);
  }

  unsigned Permissions() const override { return fd_ < 0 ? 0 : mode_; }

  FileIdentity Identity() const override { return identity_; }

  bool Attributes(FileAttributes& attributes) override {
    if (fd_ < 0) return false;
    attributes = {};
    attributes.owner = opened_.st_uid;
    attributes.group = opened_.st_gid;
    attributes.mode = static_cast<unsigned>(opened_.st_mode) & 07777u;
    attributes.accessed = {opened_.st_atim.tv_sec, opened_.st_atim.tv_nsec};
    attributes.modified = {opened_.st_mtim.tv_sec, opened_.st_mtim.tv_nsec};
    return ReadExtendedAttributes(attributes.extended);
  }

  bool SetAttributes(const FileAttributes& attributes) override {
    if (fd_ < 0 || !FlushWrites() || write_failed_) return false;
    unsigned mode = attributes.mode & 07777u;
    bool group_kept = true;
    // A file the process made is the process's already, usually as the module is.
    const bool chown_needed = opened_.st_uid != attributes.owner || opened_.st_gid != attributes.group;
    if (chown_needed && fchown(fd_, attributes.owner, attributes.group) != 0) {
      if (errno != EPERM && errno != EINVAL) return false;
      // Not ours to give away: the file stays the process's, and set-id bits would now run as
      // the process's user and group.
      mode &= ~static_cast<unsigned>(S_ISUID | S_ISGID);
      if (fchown(fd_, static_cast<uid_t>(-1), attributes.group) != 0) {
        if (errno != EPERM && errno != EINVAL) return false;
        // Group access would go to the process's group.
        group_kept = false;
        mode &= ~static_cast<unsigned>(S_IRWXG);
      }
    }
    // A change of owner may have taken set-id bits away.
    if ((chown_needed || mode != (static_cast<unsigned>(opened_.st_mode) & 07777u)) &&
        fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
      return false;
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
      return false;
    }
    const struct timespec times[2] = {
        {static_cast<time_t>(attributes.accessed.seconds), static_cast<long>(attributes.accessed.nanoseconds)},
        {static_cast<time_t>(attributes.modified.seconds), static_cast<long>(attributes.modified.nanoseconds)}};
    return futimens(fd_, times) == 0 || errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP;
  }

  LinkResult Link(const std::string& name) override {
    if (!readers_) return LinkNow(name);
    struct stat info;
    std::optional<FileIdentity> now;
    if (fd_ >= 0 && fstat(fd_, &info) == 0) now = IdentityOf(info);
    return readers_->Around(now, [&] { return LinkNow(name); });
  }

  void ReleaseBuffer() override {
    if (writable_ || fd_ < 0) return;
    DropBuffer();
    buffer_.reset();
  }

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

  void StartSync() override {
    if (!Flush()) return;
    // Written: the buffer goes back to the pool while the file waits for its Sync.
    DropBuffer();
    buffer_.reset();
    sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }

  bool Close() override {
    if (fd_ < 0) return closed_well_;
    bool ok = FlushWrites() && !write_failed_;
    // A file the run wrote stays its identity's until this object goes: a second descriptor
    // keeps its inode from being given to another file that somebody creates under its name.
    // Never as a standard stream: what the program logs would be written into the file.
    if (writable_) pin_ = fcntl(fd_, F_DUPFD_CLOEXEC, kFirstFileDescriptor);
    if (readers_) readers_->Remove(this);
    if (leased_) ForgetReadLease(fd_);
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
  LinkResult LinkNow(const std::string& name) {
    if (fd_ < 0) return LinkResult::kFailed;
    // Through /proc the link is made to the open file itself, even if its name has been given
    // to another file meanwhile; a file that has lost all its names can't be linked again.
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    int result = linkat(AT_FDCWD, self, folder_, name.c_str(), AT_SYMLINK_FOLLOW);
    if (result != 0 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0) {
      // No /proc: the same from the descriptor, which needs a privilege most runs lack.
      result = linkat(fd_, "", folder_, name.c_str(), AT_EMPTY_PATH);
    }
    if (result != 0) return LinkUnsupported(errno) ? LinkResult::kUnsupported : LinkResult::kFailed;
    return LinkResult::kDone;
  }

  // Made on first use and never cleared: only bytes that were read into it or written to it
  // are ever taken out. Zeroing it would cost more than a small module's whole copy.
  void EnsureBuffer() {
    if (!buffer_) buffer_.reset(pool_.Take());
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
    // Nothing past the end as it was opened: no read comes back empty just to say so.
    if (!writable_ && position_ >= size_) return false;
    EnsureBuffer();
    const bool continues = reading_ && buffer_length_ > 0 && position_ == buffer_offset_ + buffer_length_;
    // A module is read from its start first: that read takes a whole buffer, all of most
    // modules, and of a large one the headers and patterns that are read next anyway.
    if (continues) {
      read_ahead_ = std::min(read_ahead_ * 2, buffer_size_);
    } else {
      read_ahead_ = position_ == 0 && !writable_ ? buffer_size_ : std::min(kFirstReadAhead, buffer_size_);
    }
    reading_ = true;
    buffer_offset_ = position_;
    const std::size_t wanted =
        writable_ ? read_ahead_ : static_cast<std::size_t>(std::min<std::uint64_t>(read_ahead_, size_ - position_));
    buffer_length_ = ReadSome(fd_, buffer_.get(), wanted, position_);
    return buffer_length_ > 0;
  }

  bool ReadExtendedAttributes(std::vector<std::pair<std::string, std::string>>& out) const {
    std::string names;
    for (;;) {
      const ssize_t size = flistxattr(fd_, nullptr, 0);
      if (size < 0) return errno == ENOTSUP || errno == EOPNOTSUPP;
      if (size == 0) return true;
      names.resize(static_cast<std::size_t>(size));
      const ssize_t got = flistxattr(fd_, names.data(), names.size());
      if (got >= 0) {
        names.resize(static_cast<std::size_t>(got));
        break;
      }
      if (errno != ERANGE) return false;  // grown meanwhile: ask again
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

  // Makes the buffered writes. On failure they are dropped (the disk is full or the file
  // is gone) and the file stays failed: Flush and Close report it.
  bool FlushWrites() {
    if (reading_ || buffer_length_ == 0) return true;
    const std::size_t n = WriteAt(fd_, buffer_.get(), buffer_length_, buffer_offset_);
    if (n > 0) size_ = std::max(size_, buffer_offset_ + n);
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
  FileIdentity identity_;
  struct stat opened_;  // as the file was when opened
  int folder_;
  int pin_ = -1;
  std::shared_ptr<OpenReaders> readers_;  // a module's: the file system's readers
  bool leased_ = false;
  std::uint64_t digest_ = 0;  // without a lease: of the bytes as opened
  BufferPool& pool_;
  std::size_t buffer_size_;
  std::uint64_t position_ = 0;
  struct GiveBack {
    BufferPool* pool;
    void operator()(unsigned char* buffer) const { pool->Give(buffer); }
  };
  std::unique_ptr<unsigned char[], GiveBack> buffer_{nullptr, GiveBack{&pool_}};
  bool reading_ = false;
  std::size_t read_ahead_ = 0;  // the size of the last fill
  std::uint64_t buffer_offset_ = 0;
  std::size_t buffer_length_ = 0;
  std::uint64_t written_end_ = 0;  // where the last flush stopped
  std::uint64_t size_;             // as opened, then as far as writes reached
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

}  // namespace

bool File::Matches(std::uint64_t position, const void* data, std::size_t count) {
  const std::uint64_t resume = Position();
  bool same = Seek(position);
  const auto* expected = static_cast<const unsigned char*>(data);
  unsigned char chunk[4096];
  for (std::size_t done = 0; same && done < count;) {
    const std::size_t n = std::min(count - done, sizeof chunk);
    same = Read(chunk, n) == n && std::memcmp(chunk, expected + done, n) == 0;
    done += n;
  }
  Seek(resume);
  return same;
}


template <class Change>
auto OpenReaders::Around(const std::optional<FileIdentity>& file, Change change) -> decltype(change()) {
  // Nothing allocated: waiting modules take their places on the way to an error screen too.
  bool noted = false;
  for (PosixFile* reader : files_) {
    // A reader that is stale already stays so: another program changed the file before.
    reader->own_change = file && reader->Identity() == *file;
    noted = noted || reader->own_change;
  }
  auto result = change();
  for (PosixFile* reader : files_) {
    if (!noted || !reader->own_change) continue;
    reader->TakeChangeTime();
    reader->own_change = false;
  }
  return result;
}

bool OpenReaders::Unchanged(const FileIdentity& file) const {
  return std::all_of(files_.begin(), files_.end(),
                     [&](const PosixFile* reader) { return !reader->Identity().SameFile(file) || reader->Unchanged(); });
}

RealFileSystem::RealFileSystem() : folder_(AT_FDCWD), readers_(std::make_shared<OpenReaders>()) {}

RealFileSystem::~RealFileSystem() {
  if (folder_ != AT_FDCWD) close(folder_);
}

FolderResult RealFileSystem::OpenFolder(const std::string& directory) {
  const int fd = AboveStandardStreams(
      open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FolderResult::kMissing : FolderResult::kUnreadable;
  // The lock belongs to the open folder, so two paths to one folder meet at one lock, and it
  // goes with the descriptor when the run ends, however it ends.
  FolderResult result = FolderResult::kLocked;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      close(fd);
      return FolderResult::kBusy;
    }
    result = FolderResult::kUnlocked;  // ENOLCK, EOPNOTSUPP: some network and FUSE file systems
    break;
  }
  if (folder_ != AT_FDCWD) close(folder_);
  folder_ = fd;
  max_name_length_ = 0;
  return result;
}

std::unique_ptr<File> RealFileSystem::OpenRead(const std::string& path) {
  // O_NONBLOCK keeps a FIFO from holding the run up; it is refused below anyway.
  const int fd =
      AboveStandardStreams(openat(folder_, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd < 0) return nullptr;
  // The lease before the file is looked at: what is read of it from here on is what any
  // writer after that would break.
  const bool leased = TakeReadLease(fd);
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (leased) ForgetReadLease(fd);
    close(fd);
    return nullptr;
  }
  // O_NONBLOCK stays: on a regular file it changes nothing.
  auto file = std::make_unique<PosixFile>(fd, false, info, folder_);
  file->Watch(readers_, leased);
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

bool RealFileSystem::SetCreatedAccess(int fd, unsigned permissions) {
  // A folder's default ACL is given to every file made in it, and would let users the module
  // never let in read it, or write the new module before it takes the module's place. The
  // file was made with its owner's bits alone, which leave those users nothing, until that
  // ACL is gone.
  const bool inherited = fremovexattr(fd, kAccessAcl) == 0;
  // Usually there is none to take off (ENODATA), or the file system has no ACLs; whatever it
  // says, only an ACL that stays is a failure.
  if (!inherited && errno != ENODATA && fgetxattr(fd, kAccessAcl, nullptr, 0) >= 0) return false;
  // The bits of the group and others, those the umask took away, and set-id bits, which open()
  // leaves to chmod; where the ACL was, all of them.
  const bool chmod_needed = inherited || (permissions & (UmaskBits() | 07077u)) != 0;
  return !chmod_needed || fchmod(fd, static_cast<mode_t>(permissions)) == 0;
}

std::unique_ptr<File> RealFileSystem::CreateTemp(const std::string& path, unsigned permissions) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  permissions &= 07777u;
  UmaskBits();
  const auto created = static_cast<mode_t>(permissions & kOwnerBits);
  int fd = AboveStandardStreams(openat(folder_, path.c_str(), kFlags, created));
  if (fd < 0 && errno == EEXIST) {
    // unlink() removes a link itself, never its target. On a directory it fails, and so does
    // the exclusive create after it, which leaves the directory alone.
    EraseEntry(path);
    fd = AboveStandardStreams(openat(folder_, path.c_str(), kFlags, created));
  }
  if (fd < 0) return nullptr;
  struct stat info;
  if (!SetCreatedAccess(fd, permissions) || fstat(fd, &info) != 0) {
    close(fd);
    unlinkat(folder_, path.c_str(), 0);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd, true, info, folder_);
}

std::unique_ptr<File> RealFileSystem::CreateUnnamed(unsigned permissions) {
  if (unnamed_refused_) return nullptr;
  permissions &= 07777u;
  UmaskBits();
  const int fd = AboveStandardStreams(
      openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(permissions & kOwnerBits)));
  if (fd < 0) {
    // The kernel or the file system has no unnamed files: not asked again.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOSYS) unnamed_refused_ = true;
    return nullptr;
  }
  struct stat info;
  if (!SetCreatedAccess(fd, permissions) || fstat(fd, &info) != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd, true, info, folder_);
}

bool RealFileSystem::EraseEntry(const std::string& path) {
  return readers_->Around(RegularFileAt(folder_, path),
                          [&] { return unlinkat(folder_, path.c_str(), 0) == 0; });
}

bool RealFileSystem::Erase(const std::string& path) { return EraseEntry(path); }

bool RealFileSystem::EraseOwn(const std::string& path, const FileIdentity& file) {
  const std::optional<FileIdentity> there = RegularFileAt(folder_, path);
  return there && there->SameFile(file) &&
         readers_->Around(there, [&] { return unlinkat(folder_, path.c_str(), 0) == 0; });
}

bool RealFileSystem::Rename(const std::string& from, const std::string& to) {
  return readers_->Around(RegularFileAt(folder_, from), [&] { return RenameNow(from, to); });
}

bool RealFileSystem::RenameNow(const std::string& from, const std::string& to) {
  if (renameat2(folder_, from.c_str(), folder_, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // The file system cannot refuse to replace in the rename itself; link() refuses an
  // existing name.
  if (linkat(folder_, from.c_str(), folder_, to.c_str(), 0) != 0) {
    if (!LinkUnsupported(errno)) return false;
    // Neither: the best left is to look first.
    struct stat info;
    if (fstatat(folder_, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
    return renameat(folder_, from.c_str(), folder_, to.c_str()) == 0;
  }
  if (unlinkat(folder_, from.c_str(), 0) != 0) {
    unlinkat(folder_, to.c_str(), 0);  // the file still has its old name
    return false;
  }
  return true;
}

ReplaceResult RealFileSystem::Replace(const std::string& from, const FileIdentity& from_is, const std::string& to,
                                      const FileIdentity& to_was) {
  // A quick look first: what the module's lease or bytes say is asked once the names are
  // exchanged.
  if (!NameHoldsFile(folder_, from, from_is) || !HoldsAsRead(to, to_was, false)) return ReplaceResult::kChanged;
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
    if (!NameHoldsFile(folder_, to, from_is) || !old || !old->SameFile(to_was) || !readers_->Unchanged(to_was)) {
      // Another program changed a name between the look and the exchange, or has written to
      // the module: swapping back gives it what it put there, and a writer that opened the
      // module has it under the module's name again.
      renameat2(folder_, from.c_str(), folder_, to.c_str(), RENAME_EXCHANGE);
      return ReplaceResult::kChanged;
    }
    unlinkat(folder_, from.c_str(), 0);
    return ReplaceResult::kDone;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return ReplaceResult::kFailed;
  // No exchange (ext2, some network file systems): the rename can't be undone, so everything is
  // asked before it.
  if (!readers_->Unchanged(to_was)) return ReplaceResult::kChanged;
  return renameat(folder_, from.c_str(), folder_, to.c_str()) == 0 ? ReplaceResult::kDone : ReplaceResult::kFailed;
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

std::size_t RealFileSystem::MaxNameLength() {
  if (max_name_length_ == 0) {
    const long longest = folder_ == AT_FDCWD ? pathconf(".", _PC_NAME_MAX) : fpathconf(folder_, _PC_NAME_MAX);
    max_name_length_ = longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
  }
  return max_name_length_;
}

namespace {
enum Kind : std::uint8_t { kHidden = 1, kDirectory = 2, kSystem = 4, kReadOnly = 8 };
}  // namespace

void Listing::Add(const DirectoryEntry& entry) {
  const std::string_view name = entry.name.substr(0, 255);
  items_.push_back(Item{static_cast<std::uint32_t>(names_.size()), static_cast<std::uint8_t>(name.size()),
                        static_cast<std::uint8_t>((entry.hidden ? kHidden : 0) | (entry.directory ? kDirectory : 0) |
                                                  (entry.system ? kSystem : 0) | (entry.read_only ? kReadOnly : 0))});
  names_.append(name);
}

void Listing::SortByName() {
  const std::string_view names = names_;
  std::sort(items_.begin(), items_.end(), [names](const Item& a, const Item& b) {
    return names.substr(a.offset, a.length) < names.substr(b.offset, b.length);
  });
}

DirectoryEntry Listing::operator[](std::size_t index) const {
  const Item& item = items_[index];
  DirectoryEntry entry;
  entry.name = std::string_view(names_).substr(item.offset, item.length);
  entry.hidden = (item.kinds & kHidden) != 0;
  entry.directory = (item.kinds & kDirectory) != 0;
  entry.system = (item.kinds & kSystem) != 0;
  entry.read_only = (item.kinds & kReadOnly) != 0;
  return entry;
}

std::optional<Listing> RealFileSystem::List(const std::string& directory, const std::string& pattern) {
  const int fd = AboveStandardStreams(
      openat(folder_, directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) return std::nullopt;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return std::nullopt;
  }
  Listing entries;
  bool complete = true;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      complete = errno == 0;
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!MatchesPattern(pattern, name)) continue;
    struct stat info;
    if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    DirectoryEntry listed;
    listed.name = name;
    listed.hidden = name[0] == '.';
    listed.directory = S_ISDIR(info.st_mode);
    listed.system = !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
    listed.read_only = (info.st_mode & S_IWUSR) == 0;
    entries.Add(listed);
  }
  closedir(dir);
  if (!complete) return std::nullopt;
  entries.SortByName();
  return entries;
}

}  // namespace slimtune::platform
