// The files of the faulty file system (faulty_file_system.h), which fail by its knobs.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "testing/faulty_file_system.h"

namespace slimtune::testing {
namespace {

std::uint64_t Left(std::uint64_t limit, std::uint64_t used) { return limit > used ? limit - used : 0; }

}  // namespace

// A real file whose calls go through the knobs of the file system that made it, which must
// outlive it.
class FaultyFileSystem::FaultyFile final : public ForwardingFile {
 public:
  FaultyFile(FaultyFileSystem& owner, std::unique_ptr<platform::File> file, std::string path)
      : ForwardingFile(std::move(file)), owner_(owner), path_(std::move(path)) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    const std::size_t allowed = static_cast<std::size_t>(owner_.Readable(count));
    ++owner_.read_calls_;
    const std::size_t moved = ForwardingFile::Read(buffer, allowed);
    owner_.bytes_read_ += moved;
    Because(moved < allowed, allowed < count, owner_.faults.read_error);
    if (allowed < count) owner_.Record("Read", path_, true);
    return moved;
  }

  std::size_t Write(const void* buffer, std::size_t count) override {
    const std::size_t allowed = static_cast<std::size_t>(owner_.Writable(count));
    ++owner_.write_calls_;
    const std::size_t moved = ForwardingFile::Write(buffer, allowed);
    owner_.bytes_written_ += moved;
    Because(moved < allowed, allowed < count, owner_.faults.write_error);
    if (moved < count) owner_.Record("Write", path_, true);
    return moved;
  }

  // The copy goes as far as the source may be read and this file written; where the source's
  // limit comes first (or with the disk's: a Read before a Write would have failed first) the
  // source ended, else the disk was full.
  std::optional<Moved> CopyFrom(platform::File& source, std::uint64_t count) override {
    auto* from = dynamic_cast<FaultyFile*>(&source);
    const std::uint64_t readable = from != nullptr ? from->owner_.Readable(count) : count;
    const std::uint64_t writable = owner_.Writable(count);
    const std::uint64_t allowed = std::min(readable, writable);
    std::optional<Moved> moved = ForwardingFile::CopyFrom(source, allowed);
    if (!moved) return std::nullopt;  // nothing done: the caller reads and writes instead
    if (from != nullptr) {
      ++from->owner_.read_calls_;
      from->owner_.bytes_read_ += moved->written;
    }
    ++owner_.write_calls_;
    owner_.bytes_written_ += moved->written;
    ++owner_.copy_calls_;
    owner_.bytes_copied_ += moved->written;
    if (moved->written == allowed && allowed < count) moved->source_ended = readable <= writable;
    Because(moved->written < allowed, allowed < count,
            moved->source_ended ? owner_.faults.read_error : owner_.faults.write_error);
    // The source ended as a Read of it would have: it tells why as well.
    if (from != nullptr && moved->source_ended) {
      from->Because(moved->written < allowed, allowed < count, from->owner_.faults.read_error);
    }
    if (moved->written < count) owner_.Record("CopyFrom", path_, true, from != nullptr ? from->path_ : "");
    return moved;
  }

  bool Seek(std::uint64_t position) override {
    if (owner_.Inject(owner_.faults.seek, owner_.seek_calls_, "Seek", path_)) {
      return Injected(owner_.faults.seek);
    }
    const bool ok = ForwardingFile::Seek(position);
    Because(!ok, false, 0);
    owner_.Record("Seek", path_, !ok);
    return ok;
  }

  bool SetAttributes(const platform::FileAttributes& attributes) override {
    if (owner_.Inject(owner_.faults.set_attributes, owner_.set_attributes_calls_, "SetAttributes", path_)) {
      return Injected(owner_.faults.set_attributes);
    }
    const bool ok = ForwardingFile::SetAttributes(attributes);
    Because(!ok, false, 0);
    return ok;
  }

  // A look, not a transfer: not counted with the reads, nor cut short by their faults.
  bool Matches(std::uint64_t position, const void* data, std::size_t count) override {
    if (owner_.Inject(owner_.faults.matches, owner_.matches_calls_, "Matches", path_)) return false;
    return ForwardingFile::Matches(position, data, count);
  }

  platform::LinkResult Link(const std::string& name) override {
    if (owner_.Inject(owner_.faults.link, owner_.link_calls_, "Link", path_, name)) {
      Injected(owner_.faults.link);
      return owner_.faults.link_result;
    }
    const platform::LinkResult result = ForwardingFile::Link(name);
    Because(result != platform::LinkResult::kDone, false, 0);
    owner_.Record("Link", path_, result != platform::LinkResult::kDone, name);
    return result;
  }

  bool Flush() override {
    const bool ok = ForwardingFile::Flush();
    if (owner_.Inject(owner_.faults.flush, owner_.flush_calls_, "Flush", path_)) {
      return Injected(owner_.faults.flush);
    }
    Because(!ok, false, 0);
    owner_.Record("Flush", path_, !ok);
    return ok;
  }

  bool Sync() override {
    if (owner_.Inject(owner_.faults.sync, owner_.sync_calls_, "Sync", path_)) {
      ForwardingFile::Flush();
      return Injected(owner_.faults.sync);
    }
    const bool ok = ForwardingFile::Sync();
    Because(!ok, false, 0);
    owner_.Record("Sync", path_, !ok);
    return ok;
  }

  void StartSync() override {
    if (owner_.Inject(owner_.faults.start_sync, owner_.start_sync_calls_, "StartSync", path_)) return;
    ForwardingFile::StartSync();
    owner_.Record("StartSync", path_, false);
  }

  bool Close() override {
    const bool ok = ForwardingFile::Close();
    if (owner_.Inject(owner_.faults.close, owner_.close_calls_, "Close", path_)) {
      return Injected(owner_.faults.close);
    }
    Because(!ok, false, 0);
    owner_.Record("Close", path_, !ok);
    return ok;
  }

  int LastError() const override { return injected_error_ ? *injected_error_ : ForwardingFile::LastError(); }

 private:
  // After a call: where the real file failed, its reason shows again; where only a fault cut
  // the call short, `error` is why.
  void Because(bool real_failure, bool injected, int error) {
    if (real_failure) {
      injected_error_.reset();
    } else if (injected) {
      injected_error_ = error;
    }
  }
  bool Injected(const Fault& fault) {
    injected_error_ = fault.error;
    return false;
  }

  FaultyFileSystem& owner_;
  std::string path_;
  std::optional<int> injected_error_;  // of the most recent failure, where a fault made it
};

std::uint64_t FaultyFileSystem::Readable(std::uint64_t count) const {
  std::uint64_t allowed = count;
  if (faults.short_read_call && *faults.short_read_call == read_calls_ + 1) allowed = count / 2;
  if (faults.read_limit) allowed = std::min(allowed, Left(*faults.read_limit, bytes_read_));
  return allowed;
}

std::uint64_t FaultyFileSystem::Writable(std::uint64_t count) const {
  return faults.write_limit ? std::min(count, Left(*faults.write_limit, bytes_written_)) : count;
}

std::unique_ptr<platform::File> FaultyFileSystem::Wrap(std::unique_ptr<platform::File> file,
                                                       const std::string& path) {
  return std::make_unique<FaultyFile>(root_, std::move(file), path);
}

}  // namespace slimtune::testing
