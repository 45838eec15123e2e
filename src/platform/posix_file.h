// The open file of the real file system, and the modules it watches: what the open file and
// the real file system (real_file_system.cc) share. posix_file.cc holds the file's bytes (its
// buffers, reads, writes and copies), posix_file_attributes.cc what it is and carries besides
// (its identity and the watch for writes, its attributes, its names). Only the platform layer
// includes this; the program sees a File.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace slimtune::platform {

inline constexpr char kAccessAcl[] = "system.posix_acl_access";

FileIdentity IdentityOf(const struct stat& info);
bool LinkUnsupported(int error);

class BufferPool;
class PosixFile;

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

// One buffer serves reading and writing in turn. While it holds data read from the file,
// that data starts at buffer_offset_; while it holds writes not yet made, they go to
// buffer_offset_ onwards. The file's own offset is never used: every call says where.
class PosixFile final : public File {
 public:
  // `mode`: the permission bits the file was opened with; `folder`: the working folder, where
  // Link puts its names.
  PosixFile(int fd, bool writable, const struct stat& opened, int folder);
  ~PosixFile() override;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  // A module opened for reading is watched for writes from now on: through the read lease
  // taken on `fd_` (`leased`), or else by its bytes as they are now.
  void Watch(std::shared_ptr<OpenReaders> readers, bool leased);

  // Nobody has opened the file for writing or cut it short since it was opened, as its lease
  // tells; without a lease, its bytes are those it had then.
  bool Unchanged() const;

  // After a change of the file system's own to the file's names: the change time moved on, and
  // nothing else did.
  void TakeChangeTime();
  bool own_change = false;  // noted by OpenReaders::Around

  std::size_t Read(void* buffer, std::size_t count) override {
    return ReadInto(static_cast<unsigned char*>(buffer), count, true);
  }

  std::size_t Write(const void* buffer, std::size_t count) override;

  // The bytes go from the source's file straight into this file's write buffer: one copy in
  // user space fewer than Read and Write through a buffer of the caller's, and nothing read
  // beyond `count`.
  std::optional<Moved> CopyFrom(File& source, std::uint64_t count) override;

  bool Seek(std::uint64_t position) override;

  std::uint64_t Position() const override { return position_; }

  // The size it was opened with, and what the process wrote to it since: what the run reads
  // from a module is what it was when opened (a module that changes meanwhile is never
  // replaced), and a file it writes is the run's alone.
  std::int64_t Size() override;

  unsigned Permissions() const override { return fd_ < 0 ? 0 : mode_; }

  FileIdentity Identity() const override { return identity_; }

  bool Attributes(FileAttributes& attributes) override;

  bool SetAttributes(const FileAttributes& attributes) override;

  LinkResult Link(const std::string& name) override;

  void ReleaseBuffer() override {
    if (writable_ || fd_ < 0) return;
    DropBuffer();
    buffer_.reset();
  }

  void TagWrites(int tag) override { tag_ = tag; }
  int FailedTag() const override { return failed_tag_; }

  bool Flush() override;

  bool Sync() override;

  void StartSync() override;

  void StartWriteOut() override;

  bool Close() override;
  // A written file on a local file system (RealFileSystem::Facts), whose close can tell
  // nothing of its writes: the descriptor it was written through stays open as its pin (see
  // Close).
  void OnLocalFileSystem() { local_ = writable_; }

  int LastError() const override { return last_error_; }

 private:
  // Keeps `error` as why the call failed, which it tells by returning false.
  bool Fail(int error) {
    last_error_ = error;
    return false;
  }

  LinkResult LinkNow(const std::string& name);

  // Made on first use and never cleared: only bytes that were read into it or written to it
  // are ever taken out. Zeroing it would cost more than a small module's whole copy.
  void EnsureBuffer();

  void DropBuffer() {
    reading_ = false;
    buffer_length_ = 0;
    tags_.clear();
  }

  // The bytes about to go into the buffer at buffer_length_ carry the current tag.
  void MarkTag() {
    if (tags_.empty() || tags_.back().tag != tag_) tags_.push_back({buffer_length_, tag_});
  }

  // The first failure is the one told, with its errno: the bytes after it were never going to
  // be written.
  void Failed(int tag, int error) {
    if (!write_failed_) {
      failed_tag_ = tag;
      write_error_ = error;
    }
    write_failed_ = true;
    last_error_ = write_error_;
  }

  // Readies the buffer for writes at position_: what was read into it goes, and buffered
  // writes that do not end there are made at their own place. False when they could not be.
  bool ReadyForWritesHere();

  // Takes what the buffer holds at position_, then reads the rest: ahead into the buffer, or
  // (without read-ahead, and for anything larger than the buffer) straight into `out`.
  std::size_t ReadInto(unsigned char* out, std::size_t count, bool read_ahead);

  // Reads ahead from position_; false when nothing is left there (`error`: the errno of a read
  // that failed, else 0).
  bool Fill(int& error);

  bool ReadExtendedAttributes(std::vector<std::pair<std::string, std::string>>& out);

  // Makes the buffered writes. On failure they are dropped (the disk is full or the file
  // is gone) and the file stays failed: Flush and Close report it.
  bool FlushWrites();

  int fd_;
  bool writable_;  // a file opened for reading takes no writes, not even into the buffer
  unsigned mode_;
  FileIdentity identity_;
  struct stat opened_;  // as the file was when opened
  int folder_;
  int pin_ = -1;
  bool local_ = false;
  std::shared_ptr<OpenReaders> readers_;  // a module's: the file system's readers
  bool leased_ = false;
  std::uint64_t digest_ = 0;  // without a lease: of the bytes as opened
  BufferPool& pool_;
  std::size_t buffer_size_;
  std::uint64_t position_ = 0;
  struct GiveBack {
    BufferPool* pool;
    void operator()(unsigned char* buffer) const;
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
  int tag_ = 0;          // of the bytes written now
  int failed_tag_ = 0;   // of the first byte that could not be written
  int write_error_ = 0;  // why it could not
  int last_error_ = 0;
  bool closed_well_ = false;
};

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

}  // namespace slimtune::platform
