#include "testing/faulty_file_system.h"

#include <algorithm>

#include "platform/folder_tree.h"

namespace slimtune::testing {
namespace {

std::string Strip(const std::string& path, const std::string& prefix) {
  return !prefix.empty() && path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

std::uint64_t Left(std::uint64_t limit, std::uint64_t used) { return limit > used ? limit - used : 0; }

// As HookedFileSystem names the calls.
const char* OpenFolderCall(platform::FolderUse use) {
  return use == platform::FolderUse::kWork             ? "OpenFolder"
         : use == platform::FolderUse::kWriteElsewhere ? "OpenFolderWithoutLock"
                                                       : "OpenFolderToLook";
}

bool Opened(platform::FolderResult result) {
  return result == platform::FolderResult::kLocked || result == platform::FolderResult::kUnlocked;
}

}  // namespace

bool Fault::Hits(int call, const std::string& path) const {
  return all || (nth && *nth == call) || (!path_suffix.empty() && path.ends_with(path_suffix));
}

SetFaults Fail(Fault Faults::*operation, int error) {
  return [operation, error](Faults& faults) {
    (faults.*operation).all = true;
    (faults.*operation).error = error;
  };
}

SetFaults FailFor(Fault Faults::*operation, std::string path_suffix, int error) {
  return [operation, path_suffix = std::move(path_suffix), error](Faults& faults) {
    (faults.*operation).path_suffix = path_suffix;
    (faults.*operation).error = error;
  };
}

SetFaults NoHardLinks() {
  return [](Faults& faults) {
    faults.link.all = true;
    faults.link_result = platform::LinkResult::kUnsupported;
  };
}

SetFaults Both(SetFaults first, SetFaults second) {
  return [first = std::move(first), second = std::move(second)](Faults& faults) {
    first(faults);
    second(faults);
  };
}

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

bool FaultyFileSystem::Inject(const Fault& fault, int& counter, const std::string& operation,
                              const std::string& path, const std::string& to) {
  ++counter;
  if (!fault.Hits(counter, path)) return false;
  Record(operation, path, true, to);
  return true;
}

void FaultyFileSystem::Record(const std::string& operation, const std::string& path, bool failed,
                              const std::string& to) {
  root_.calls_.push_back(Call{operation, path, to, failed});
}

platform::FolderResult FaultyFileSystem::FolderFailure(int error, platform::FolderUse use, bool by_tree,
                                                       bool changed) {
  if (error == ENOENT || error == ENOTDIR || (by_tree && error == ELOOP)) {
    return changed ? platform::FolderResult::kChanged : platform::FolderResult::kMissing;
  }
  if (error == EWOULDBLOCK && use == platform::FolderUse::kWork) return platform::FolderResult::kBusy;
  return platform::FolderResult::kUnreadable;
}

void FaultyFileSystem::RecordReal(const std::string& operation, const std::string& path, bool failed,
                                  const std::string& to) {
  Record(operation, path, failed, to);
  if (failed) injected_error_.reset();
}

int FaultyFileSystem::LastError() const {
  return injected_error_ ? *injected_error_ : ForwardingFileSystem::LastError();
}

std::unique_ptr<platform::File> FaultyFileSystem::Wrap(std::unique_ptr<platform::File> file,
                                                       const std::string& path) {
  return std::make_unique<FaultyFile>(root_, std::move(file), path);
}

platform::FolderResult FaultyFileSystem::OpenFolder(const std::string& directory, platform::FolderUse use) {
  const Fault& fault = root_.faults.open_folder;
  if (Inject(fault, root_.open_folder_calls_, OpenFolderCall(use), directory)) {
    return Injected(FolderFailure(fault.error, use, false, false), fault.error);
  }
  const platform::FolderResult result = ForwardingFileSystem::OpenFolder(directory, use);
  RecordReal(OpenFolderCall(use), directory, !Opened(result));
  return result;
}

platform::FolderResult FaultyFileSystem::OpenFolder(const platform::FolderTree& tree, std::uint32_t node,
                                                    platform::FolderUse use) {
  const Fault& fault = root_.faults.open_folder;
  const std::string path = tree.Path(node);
  if (Inject(fault, root_.open_folder_calls_, OpenFolderCall(use), path)) {
    const bool changed = !tree.top(node) || tree.seen(node).has_value();
    return Injected(FolderFailure(fault.error, use, true, changed), fault.error);
  }
  const platform::FolderResult result = ForwardingFileSystem::OpenFolder(tree, node, use);
  RecordReal(OpenFolderCall(use), path, !Opened(result));
  return result;
}

std::unique_ptr<platform::File> FaultyFileSystem::OpenRead(const std::string& path) {
  if (Inject(root_.faults.open_read, root_.open_read_calls_, "OpenRead", path)) {
    return Injected(nullptr, root_.faults.open_read.error);
  }
  std::unique_ptr<platform::File> file = ForwardingFileSystem::OpenRead(path);
  RecordReal("OpenRead", path, file == nullptr);
  return file;
}

std::unique_ptr<platform::File> FaultyFileSystem::CreateTemp(const std::string& path, unsigned permissions) {
  if (Inject(root_.faults.create_temp, root_.create_temp_calls_, "CreateTemp", path)) {
    return Injected(nullptr, root_.faults.create_temp.error);
  }
  std::unique_ptr<platform::File> file = ForwardingFileSystem::CreateTemp(path, permissions);
  RecordReal("CreateTemp", path, file == nullptr);
  return file;
}

std::unique_ptr<platform::File> FaultyFileSystem::CreateUnnamed(unsigned permissions) {
  if (!root_.faults.unnamed_files) return Injected(nullptr, EOPNOTSUPP);
  if (Inject(root_.faults.create_unnamed, root_.create_unnamed_calls_, "CreateUnnamed", kUnnamed)) {
    return Injected(nullptr, root_.faults.create_unnamed.error);
  }
  std::unique_ptr<platform::File> file = ForwardingFileSystem::CreateUnnamed(permissions);
  RecordReal("CreateUnnamed", kUnnamed, file == nullptr);
  return file;
}

bool FaultyFileSystem::Erase(const std::string& path) {
  if (Inject(root_.faults.erase, root_.erase_calls_, "Erase", path))
    return Injected(false, root_.faults.erase.error);
  const bool ok = ForwardingFileSystem::Erase(path);
  RecordReal("Erase", path, !ok);
  return ok;
}

bool FaultyFileSystem::EraseOwn(const std::string& path, const platform::FileIdentity& file) {
  if (Inject(root_.faults.erase, root_.erase_calls_, "Erase", path))
    return Injected(false, root_.faults.erase.error);
  const bool ok = ForwardingFileSystem::EraseOwn(path, file);
  RecordReal("Erase", path, !ok);
  return ok;
}

bool FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  if (Inject(root_.faults.rename, root_.rename_calls_, "Rename", from, to))
    return Injected(false, root_.faults.rename.error);
  const bool ok = ForwardingFileSystem::Rename(from, to);
  RecordReal("Rename", from, !ok, to);
  return ok;
}

bool FaultyFileSystem::RenameOver(const std::string& from, const std::string& to) {
  if (Inject(root_.faults.rename_over, root_.rename_over_calls_, "RenameOver", from, to)) {
    return Injected(false, root_.faults.rename_over.error);
  }
  const bool ok = ForwardingFileSystem::RenameOver(from, to);
  RecordReal("RenameOver", from, !ok, to);
  return ok;
}

bool FaultyFileSystem::SyncAll() {
  if (!root_.faults.flush_all) return false;
  if (Inject(root_.faults.sync_all, root_.sync_all_calls_, "SyncAll", ""))
    return Injected(false, root_.faults.sync_all.error);
  const bool ok = ForwardingFileSystem::SyncAll();
  RecordReal("SyncAll", "", !ok);
  return ok;
}

platform::ReplaceResult FaultyFileSystem::Replace(const std::string& from,
                                                  const platform::FileIdentity& from_is,
                                                  const std::string& to,
                                                  const platform::FileIdentity& to_was) {
  if (Inject(root_.faults.replace, root_.replace_calls_, "Replace", from, to)) {
    return Injected(platform::ReplaceResult::kFailed, root_.faults.replace.error);
  }
  const platform::ReplaceResult result = ForwardingFileSystem::Replace(from, from_is, to, to_was);
  RecordReal("Replace", from, result != platform::ReplaceResult::kDone, to);
  return result;
}

// The questions: a failed look answers, and leaves the reason of the last failure as it was.
bool FaultyFileSystem::Holds(const std::string& path, const platform::FileIdentity& file) {
  if (Inject(root_.faults.holds, root_.holds_calls_, "Holds", path)) return false;
  const bool holds = ForwardingFileSystem::Holds(path, file);
  Record("Holds", path, false);
  return holds;
}

bool FaultyFileSystem::Exists(const std::string& path) {
  if (Inject(root_.faults.exists, root_.exists_calls_, "Exists", path)) return false;
  const bool exists = ForwardingFileSystem::Exists(path);
  Record("Exists", path, false);
  return exists;
}

std::optional<unsigned> FaultyFileSystem::OwnerOf(const std::string& path) {
  if (Inject(root_.faults.owner_of, root_.owner_of_calls_, "OwnerOf", path)) return std::nullopt;
  const std::optional<unsigned> owner = ForwardingFileSystem::OwnerOf(path);
  Record("OwnerOf", path, false);
  return owner;
}

bool FaultyFileSystem::StickyFolder() {
  if (Inject(root_.faults.sticky_folder, root_.sticky_folder_calls_, "StickyFolder", "")) return false;
  const bool sticky = ForwardingFileSystem::StickyFolder();
  Record("StickyFolder", "", false);
  return sticky;
}

std::optional<platform::FileIdentity> FaultyFileSystem::FolderIdentity() {
  if (Inject(root_.faults.folder_identity, root_.folder_identity_calls_, "FolderIdentity", "")) {
    return std::nullopt;
  }
  const std::optional<platform::FileIdentity> identity = ForwardingFileSystem::FolderIdentity();
  Record("FolderIdentity", "", false);
  return identity;
}

std::unique_ptr<platform::FileSystem> FaultyFileSystem::Another() {
  if (Inject(root_.faults.another, root_.another_calls_, "Another", "")) return nullptr;
  std::unique_ptr<platform::FileSystem> inner = ForwardingFileSystem::Another();
  Record("Another", "", inner == nullptr);
  if (!inner) return nullptr;
  return std::unique_ptr<FaultyFileSystem>(new FaultyFileSystem(std::move(inner), root_));
}

std::optional<platform::Listing> FaultyFileSystem::List(const std::string& directory,
                                                        const std::string& pattern) {
  if (Inject(root_.faults.list, root_.list_calls_, "List", directory, pattern)) {
    return Injected(std::nullopt, root_.faults.list.error);
  }
  std::optional<platform::Listing> entries = ForwardingFileSystem::List(directory, pattern);
  RecordReal("List", directory, !entries, pattern);
  return entries;
}

int FaultyFileSystem::Count(const std::string& operation) const {
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [&](const Call& call) { return call.operation == operation; }));
}

std::vector<std::string> FaultyFileSystem::Log(const std::string& strip) const {
  std::vector<std::string> lines;
  for (const Call& call : calls_) {
    std::string line = call.operation + " " + Strip(call.path, strip);
    if (!call.to.empty()) line += " -> " + Strip(call.to, strip);
    if (call.failed) line += " failed";
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace slimtune::testing
