#include "testing/faulty_file_system.h"

#include <algorithm>

namespace slimtune::testing {
namespace {

std::string Strip(const std::string& path, const std::string& prefix) {
  return !prefix.empty() && path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

}  // namespace

bool Fault::Hits(int call, const std::string& path) const {
  return all || (nth && *nth == call) || (!path_suffix.empty() && path.ends_with(path_suffix));
}

// Wraps a real file; every call goes through the knobs of the file system that made it,
// which must outlive it.
class FaultyFileSystem::FaultyFile final : public platform::File {
 public:
  FaultyFile(FaultyFileSystem& owner, std::unique_ptr<platform::File> file, std::string path)
      : owner_(owner), file_(std::move(file)), path_(std::move(path)) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    Faults& faults = owner_.faults;
    std::size_t allowed = count;
    if (faults.short_read_call && *faults.short_read_call == owner_.read_calls_ + 1) allowed = count / 2;
    if (faults.read_limit)
      allowed = std::min<std::uint64_t>(allowed, Left(*faults.read_limit, owner_.bytes_read_));
    ++owner_.read_calls_;
    const std::size_t moved = file_->Read(buffer, allowed);
    owner_.bytes_read_ += moved;
    if (allowed < count) owner_.Record("Read", path_, true);
    return moved;
  }

  std::size_t Write(const void* buffer, std::size_t count) override {
    Faults& faults = owner_.faults;
    std::size_t allowed = count;
    if (faults.write_limit) {
      allowed = std::min<std::uint64_t>(allowed, Left(*faults.write_limit, owner_.bytes_written_));
    }
    ++owner_.write_calls_;
    const std::size_t moved = file_->Write(buffer, allowed);
    owner_.bytes_written_ += moved;
    if (moved < count) owner_.Record("Write", path_, true);
    return moved;
  }

  bool Seek(std::uint64_t position) override {
    if (owner_.Inject(owner_.faults.seek, owner_.seek_calls_, "Seek", path_)) return false;
    const bool ok = file_->Seek(position);
    owner_.Record("Seek", path_, !ok);
    return ok;
  }

  std::uint64_t Position() const override { return file_->Position(); }
  std::int64_t Size() override { return file_->Size(); }
  unsigned Permissions() const override { return file_->Permissions(); }
  platform::FileIdentity Identity() const override { return file_->Identity(); }
  void ReleaseBuffer() override { file_->ReleaseBuffer(); }
  bool Attributes(platform::FileAttributes& attributes) override { return file_->Attributes(attributes); }
  bool SetAttributes(const platform::FileAttributes& attributes) override {
    if (owner_.Inject(owner_.faults.set_attributes, owner_.set_attributes_calls_, "SetAttributes", path_)) {
      return false;
    }
    return file_->SetAttributes(attributes);
  }

  platform::LinkResult Link(const std::string& name) override {
    if (owner_.Inject(owner_.faults.link, owner_.link_calls_, "Link", path_, name)) return owner_.faults.link_result;
    const platform::LinkResult result = file_->Link(name);
    owner_.Record("Link", path_, result != platform::LinkResult::kDone, name);
    return result;
  }

  void TagWrites(int tag) override { file_->TagWrites(tag); }
  int FailedTag() const override { return file_->FailedTag(); }

  bool Flush() override {
    const bool ok = file_->Flush();
    if (owner_.Inject(owner_.faults.flush, owner_.flush_calls_, "Flush", path_)) return false;
    owner_.Record("Flush", path_, !ok);
    return ok;
  }

  bool Sync() override {
    if (owner_.Inject(owner_.faults.sync, owner_.sync_calls_, "Sync", path_)) {
      file_->Flush();
      return false;
    }
    const bool ok = file_->Sync();
    owner_.Record("Sync", path_, !ok);
    return ok;
  }

  void StartSync() override {
    if (owner_.Inject(owner_.faults.start_sync, owner_.start_sync_calls_, "StartSync", path_)) return;
    file_->StartSync();
    owner_.Record("StartSync", path_, false);
  }

  bool Close() override {
    const bool ok = file_->Close();
    if (owner_.Inject(owner_.faults.close, owner_.close_calls_, "Close", path_)) return false;
    owner_.Record("Close", path_, !ok);
    return ok;
  }

 private:
  static std::uint64_t Left(std::uint64_t limit, std::uint64_t used) {
    return limit > used ? limit - used : 0;
  }

  FaultyFileSystem& owner_;
  std::unique_ptr<platform::File> file_;
  std::string path_;
};

bool FaultyFileSystem::Inject(const Fault& fault, int& counter, const std::string& operation,
                              const std::string& path, const std::string& to) {
  ++counter;
  if (!fault.Hits(counter, path)) return false;
  Record(operation, path, true, to);
  return true;
}

void FaultyFileSystem::Record(const std::string& operation, const std::string& path, bool failed,
                              const std::string& to) {
  calls_.push_back(Call{operation, path, to, failed});
}

platform::FolderResult FaultyFileSystem::OpenFolder(const std::string& directory) {
  return real_.OpenFolder(directory);
}

std::unique_ptr<platform::File> FaultyFileSystem::OpenRead(const std::string& path) {
  if (Inject(faults.open_read, open_read_calls_, "OpenRead", path)) return nullptr;
  std::unique_ptr<platform::File> file = real_.OpenRead(path);
  Record("OpenRead", path, file == nullptr);
  if (file == nullptr) return nullptr;
  return std::make_unique<FaultyFile>(*this, std::move(file), path);
}

std::unique_ptr<platform::File> FaultyFileSystem::CreateTemp(const std::string& path, unsigned permissions) {
  if (Inject(faults.create_temp, create_temp_calls_, "CreateTemp", path)) return nullptr;
  std::unique_ptr<platform::File> file = real_.CreateTemp(path, permissions);
  Record("CreateTemp", path, file == nullptr);
  if (file == nullptr) return nullptr;
  return std::make_unique<FaultyFile>(*this, std::move(file), path);
}

std::unique_ptr<platform::File> FaultyFileSystem::CreateUnnamed(unsigned permissions) {
  if (!faults.unnamed_files) return nullptr;
  if (Inject(faults.create_unnamed, create_unnamed_calls_, "CreateUnnamed", kUnnamed)) return nullptr;
  std::unique_ptr<platform::File> file = real_.CreateUnnamed(permissions);
  Record("CreateUnnamed", kUnnamed, file == nullptr);
  if (file == nullptr) return nullptr;
  return std::make_unique<FaultyFile>(*this, std::move(file), kUnnamed);
}

bool FaultyFileSystem::Erase(const std::string& path) {
  if (Inject(faults.erase, erase_calls_, "Erase", path)) return false;
  const bool ok = real_.Erase(path);
  Record("Erase", path, !ok);
  return ok;
}

bool FaultyFileSystem::EraseOwn(const std::string& path, const platform::FileIdentity& file) {
  if (Inject(faults.erase, erase_calls_, "Erase", path)) return false;
  const bool ok = real_.EraseOwn(path, file);
  Record("Erase", path, !ok);
  return ok;
}

bool FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  if (Inject(faults.rename, rename_calls_, "Rename", from, to)) return false;
  const bool ok = real_.Rename(from, to);
  Record("Rename", from, !ok, to);
  return ok;
}

platform::ReplaceResult FaultyFileSystem::Replace(const std::string& from, const platform::FileIdentity& from_is,
                                                  const std::string& to, const platform::FileIdentity& to_was) {
  if (Inject(faults.replace, replace_calls_, "Replace", from, to)) return platform::ReplaceResult::kFailed;
  const platform::ReplaceResult result = real_.Replace(from, from_is, to, to_was);
  Record("Replace", from, result != platform::ReplaceResult::kDone, to);
  return result;
}

bool FaultyFileSystem::Holds(const std::string& path, const platform::FileIdentity& file) {
  return real_.Holds(path, file);
}

std::size_t FaultyFileSystem::MaxNameLength() { return real_.MaxNameLength(); }

bool FaultyFileSystem::Exists(const std::string& path) {
  const bool exists = real_.Exists(path);
  Record("Exists", path, false);
  return exists;
}

std::optional<platform::Listing> FaultyFileSystem::List(const std::string& directory,
                                                                           const std::string& pattern) {
  if (Inject(faults.list, list_calls_, "List", directory, pattern)) return std::nullopt;
  std::optional<platform::Listing> entries = real_.List(directory, pattern);
  Record("List", directory, !entries, pattern);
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
