#include "platform/posix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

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

// Reads at `offset` until `count` bytes, the end of the file or an error (`error`: its errno,
// else 0).
std::size_t ReadAt(int fd, unsigned char* buffer, std::size_t count, std::uint64_t offset, int& error) {
  std::size_t done = 0;
  error = 0;
  while (done < count) {
    const ssize_t n = pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// One read at `offset` of at most `count` bytes: what a read-ahead takes. A short read is the
// end of the file (or what the file holds for now); asking again would only be told so.
// `error`: the errno of a read that failed, else 0.
std::size_t ReadSome(int fd, unsigned char* buffer, std::size_t count, std::uint64_t offset, int& error) {
  for (;;) {
    const ssize_t n = pread(fd, buffer, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    error = n < 0 ? errno : 0;
    return n < 0 ? 0 : static_cast<std::size_t>(n);
  }
}

// Writes at `offset` until `count` bytes or an error (a full disk among them; `error`: its
// errno, else 0).
std::size_t WriteAt(int fd, const unsigned char* buffer, std::size_t count, std::uint64_t offset,
                    int& error) {
  std::size_t done = 0;
  error = 0;
  while (done < count) {
    const ssize_t n = pwrite(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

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

namespace {

BufferPool read_buffers(kReadBufferSize);
BufferPool write_buffers(kWriteBufferSize);

}  // namespace

PosixFile::PosixFile(int fd, bool writable, const struct stat& opened, int folder)
    : fd_(fd),
      writable_(writable),
      mode_(static_cast<unsigned>(opened.st_mode) & 07777u),
      identity_(IdentityOf(opened)),
      opened_(opened),
      folder_(folder),
      pool_(writable ? write_buffers : read_buffers),
      buffer_size_(pool_.size()),
      size_(static_cast<std::uint64_t>(opened.st_size)) {}

PosixFile::~PosixFile() {
  Close();
  if (pin_ >= 0) close(pin_);
}

std::size_t PosixFile::Write(const void* buffer, std::size_t count) {
  if (fd_ < 0 || !writable_ || position_ > kMaxOffset - std::min<std::uint64_t>(count, kMaxOffset)) {
    if (count > 0) Fail(0);
    return 0;
  }
  if (!ReadyForWritesHere()) return 0;

  const auto* in = static_cast<const unsigned char*>(buffer);
  const std::uint64_t start = position_;
  std::size_t moved = 0;
  while (moved < count) {
    const std::size_t wanted = count - moved;
    if (buffer_length_ == 0 && wanted >= buffer_size_) {
      int error = 0;
      const std::size_t n = WriteAt(fd_, in + moved, wanted, position_, error);
      if (n > 0) size_ = std::max(size_, position_ + n);
      moved += n;
      position_ += n;
      if (n < wanted) Failed(tag_, error);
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
      moved = static_cast<std::size_t>(std::clamp<std::uint64_t>(written_end_, start, start + moved) - start);
      position_ = start + moved;
      break;
    }
  }
  return moved;
}

std::optional<File::Moved> PosixFile::CopyFrom(File& source, std::uint64_t count) {
  auto* from = dynamic_cast<PosixFile*>(&source);
  if (from == nullptr || from == this) return std::nullopt;
  Moved moved;
  if (fd_ < 0 || !writable_) {
    if (count > 0) Fail(0);
    return moved;
  }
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
  } else if (moved.written < count) {
    // The source's reason, or none: the largest position was reached.
    Fail(moved.source_ended ? from->last_error_ : 0);
  }
  return moved;
}

bool PosixFile::Seek(std::uint64_t position) {
  if (fd_ < 0 || position > kMaxOffset) return Fail(0);
  position_ = position;
  return true;
}

std::int64_t PosixFile::Size() {
  if (fd_ < 0) {
    Fail(0);
    return -1;
  }
  std::uint64_t size = size_;
  if (!reading_ && buffer_length_ > 0) size = std::max<std::uint64_t>(size, buffer_offset_ + buffer_length_);
  return static_cast<std::int64_t>(size);
}

bool PosixFile::Flush() {
  if (fd_ < 0) return Fail(0);
  return (FlushWrites() && !write_failed_) || Fail(write_error_);
}

bool PosixFile::Sync() {
  if (!Flush()) return false;
  while (fsync(fd_) != 0) {
    if (errno != EINTR) return Fail(errno);
  }
  return true;
}

void PosixFile::StartSync() {
  if (!Flush()) return;
  // Written: the buffer goes back to the pool while the file waits for its Sync.
  DropBuffer();
  buffer_.reset();
  // On a local file system a group's files wait for one flush of the file system, which writes
  // them out in one go: started file by file, the same write-out cost a third more system
  // time. Where they are flushed one by one they are started together first (FlushGroup).
  if (!local_) StartWriteOut();
}

void PosixFile::StartWriteOut() {
  if (fd_ >= 0) sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool PosixFile::Close() {
  if (fd_ < 0) return closed_well_;
  bool ok = (FlushWrites() && !write_failed_) || Fail(write_error_);
  // A file the run wrote stays its identity's until this object goes: a descriptor kept open
  // keeps its inode from being given to another file that somebody creates under its name.
  // Where close() may report a write that failed (network file systems flush then), a second
  // descriptor is the pin and the first is closed to hear it; never as a standard stream: what
  // the program logs would be written into the file.
  if (local_) {
    pin_ = fd_;
  } else if (writable_) {
    pin_ = fcntl(fd_, F_DUPFD_CLOEXEC, kFirstFileDescriptor);
  }
  if (readers_) readers_->Remove(this);
  if (leased_) ForgetReadLease(fd_);
  // Linux releases the descriptor even when close() is interrupted; never retry it.
  if (pin_ != fd_ && close(fd_) != 0) {
    if (ok) Fail(errno);  // else the writes' failure is the one told
    ok = false;
  }
  fd_ = -1;
  buffer_.reset();
  buffer_length_ = 0;
  tags_.clear();
  closed_well_ = ok;
  return ok;
}

void PosixFile::EnsureBuffer() {
  if (!buffer_) buffer_.reset(pool_.Take());
}

bool PosixFile::ReadyForWritesHere() {
  if (reading_) DropBuffer();
  return buffer_length_ == 0 || position_ == buffer_offset_ + buffer_length_ || FlushWrites();
}

std::size_t PosixFile::ReadInto(unsigned char* out, std::size_t count, bool read_ahead) {
  if (fd_ < 0 || !FlushWrites()) {
    if (fd_ < 0 && count > 0) Fail(0);
    return 0;
  }
  int error = 0;  // why the bytes ran out: 0 at the end of the file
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
      const std::size_t n = ReadAt(fd_, out + moved, wanted, position_, error);
      moved += n;
      position_ += n;
      break;
    }
    if (!Fill(error)) break;
  }
  if (moved < count) Fail(error);
  return moved;
}

bool PosixFile::Fill(int& error) {
  error = 0;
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
      writable_ ? read_ahead_
                : static_cast<std::size_t>(std::min<std::uint64_t>(read_ahead_, size_ - position_));
  buffer_length_ = ReadSome(fd_, buffer_.get(), wanted, position_, error);
  return buffer_length_ > 0;
}

bool PosixFile::FlushWrites() {
  if (reading_ || buffer_length_ == 0) return true;
  int error = 0;
  const std::size_t n = WriteAt(fd_, buffer_.get(), buffer_length_, buffer_offset_, error);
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
    Failed(tag, error);
  }
  buffer_length_ = 0;
  tags_.clear();
  return ok;
}

void PosixFile::GiveBack::operator()(unsigned char* buffer) const { pool->Give(buffer); }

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

}  // namespace slimtune::platform
