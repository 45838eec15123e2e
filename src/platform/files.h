// Files as the program sees them: byte streams that report how much each call moved.
// RealFileSystem talks to POSIX; tests wrap it in a FaultyFileSystem that fails on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace slimtune::platform {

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
  // Says what the bytes written from now on belong to (a record of the caller's, say), so that
  // a failure found later, when buffered bytes go out, can still be told by what they were.
  virtual void TagWrites(int tag) { (void)tag; }
  // The tag of the first byte that could not be written; 0 when none failed or it had none.
  virtual int FailedTag() const { return 0; }
  // Size in bytes, including what is still buffered for writing; -1 on failure.
  virtual std::int64_t Size() = 0;
  // Permission bits (mode & 07777) of the open file.
  virtual unsigned Permissions() const = 0;
  // Pushes buffered writes to the file; false when they could not all be written.
  virtual bool Flush() = 0;
  // Flush, then the file to the disk (fsync).
  virtual bool Sync() = 0;
  // Flushes and closes; false when anything buffered could not be written.
  virtual bool Close() = 0;
};

struct DirectoryEntry {
  std::string name;
  bool hidden = false;     // the name starts with "."
  bool directory = false;
  bool system = false;     // anything that is neither a regular file nor a directory, links included
  bool read_only = false;
};

enum class LinkResult { kDone, kFailed, kUnsupported };

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::unique_ptr<File> OpenRead(const std::string& path) = 0;
  // Removes an existing entry of that name (never what a link points to), then creates the
  // file exclusively, without following links, with the given permission bits.
  virtual std::unique_ptr<File> CreateTemp(const std::string& path, unsigned permissions) = 0;
  virtual bool Erase(const std::string& path) = 0;
  // Fails when `to` exists.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // A second name for the file (a hard link); fails when `to` exists. kUnsupported when the
  // file system has no hard links (EPERM, EOPNOTSUPP, EMLINK, EXDEV and the like).
  virtual LinkResult Link(const std::string& from, const std::string& to) = 0;
  // `from` takes the name `to` in one step, replacing what `to` was (as rename(2) does). Until
  // this returns, the name `from` may hold what `to` was.
  virtual bool Replace(const std::string& from, const std::string& to) = 0;
  // True when any entry (file, directory, link) has this name.
  virtual bool Exists(const std::string& path) = 0;
  // Entries of `directory` ("" is the current one) whose names match `pattern`
  // (*, ? and [...], letter case ignored), sorted by name. Empty when the directory can't be read.
  virtual std::vector<DirectoryEntry> List(const std::string& directory, const std::string& pattern) = 0;
};

class RealFileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> OpenRead(const std::string& path) override;
  std::unique_ptr<File> CreateTemp(const std::string& path, unsigned permissions) override;
  bool Erase(const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  LinkResult Link(const std::string& from, const std::string& to) override;
  bool Replace(const std::string& from, const std::string& to) override;
  bool Exists(const std::string& path) override;
  std::vector<DirectoryEntry> List(const std::string& directory, const std::string& pattern) override;
};

}  // namespace slimtune::platform
