#include "testing/hooked_file_system.h"

namespace slimtune::testing {

class HookedFileSystem::HookedFile final : public platform::File {
 public:
  HookedFile(const Hook& before, std::unique_ptr<platform::File> file, std::string path)
      : before_(before), file_(std::move(file)), path_(std::move(path)) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    before_("Read", path_);
    return file_->Read(buffer, count);
  }
  std::size_t Write(const void* buffer, std::size_t count) override {
    before_("Write", path_);
    return file_->Write(buffer, count);
  }
  bool Seek(std::uint64_t position) override {
    before_("Seek", path_);
    return file_->Seek(position);
  }
  std::uint64_t Position() const override { return file_->Position(); }
  std::int64_t Size() override {
    before_("Size", path_);
    return file_->Size();
  }
  unsigned Permissions() const override { return file_->Permissions(); }
  platform::FileIdentity Identity() const override { return file_->Identity(); }
  void ReleaseBuffer() override { file_->ReleaseBuffer(); }
  bool Attributes(platform::FileAttributes& attributes) override { return file_->Attributes(attributes); }
  bool SetAttributes(const platform::FileAttributes& attributes) override {
    before_("SetAttributes", path_);
    return file_->SetAttributes(attributes);
  }
  platform::LinkResult Link(const std::string& name) override {
    before_("Link", path_);
    return file_->Link(name);
  }

  void TagWrites(int tag) override { file_->TagWrites(tag); }
  int FailedTag() const override { return file_->FailedTag(); }
  bool Flush() override {
    before_("Flush", path_);
    return file_->Flush();
  }
  bool Sync() override {
    before_("Sync", path_);
    return file_->Sync();
  }
  void StartSync() override {
    before_("StartSync", path_);
    file_->StartSync();
  }
  bool Close() override {
    before_("Close", path_);
    return file_->Close();
  }

 private:
  const Hook& before_;
  std::unique_ptr<platform::File> file_;
  std::string path_;
};

std::unique_ptr<platform::File> HookedFileSystem::Wrap(std::unique_ptr<platform::File> file,
                                                       const std::string& path) {
  if (!file) return nullptr;
  return std::make_unique<HookedFile>(before_, std::move(file), path);
}

platform::FolderResult HookedFileSystem::OpenFolder(const std::string& directory) {
  before_("OpenFolder", directory);
  return inner_.OpenFolder(directory);
}

std::unique_ptr<platform::File> HookedFileSystem::OpenRead(const std::string& path) {
  before_("OpenRead", path);
  return Wrap(inner_.OpenRead(path), path);
}

std::unique_ptr<platform::File> HookedFileSystem::CreateTemp(const std::string& path, unsigned permissions) {
  before_("CreateTemp", path);
  return Wrap(inner_.CreateTemp(path, permissions), path);
}

std::unique_ptr<platform::File> HookedFileSystem::CreateUnnamed(unsigned permissions) {
  before_("CreateUnnamed", "(unnamed)");
  return Wrap(inner_.CreateUnnamed(permissions), "(unnamed)");
}

bool HookedFileSystem::Erase(const std::string& path) {
  before_("Erase", path);
  return inner_.Erase(path);
}

bool HookedFileSystem::EraseOwn(const std::string& path, const platform::FileIdentity& file) {
  before_("Erase", path);
  return inner_.EraseOwn(path, file);
}

bool HookedFileSystem::Rename(const std::string& from, const std::string& to) {
  before_("Rename", from);
  return inner_.Rename(from, to);
}

platform::ReplaceResult HookedFileSystem::Replace(const std::string& from, const platform::FileIdentity& from_is,
                                                  const std::string& to, const platform::FileIdentity& to_was) {
  before_("Replace", from);
  return inner_.Replace(from, from_is, to, to_was);
}

bool HookedFileSystem::Holds(const std::string& path, const platform::FileIdentity& file) {
  before_("Holds", path);
  return inner_.Holds(path, file);
}

std::size_t HookedFileSystem::MaxNameLength() { return inner_.MaxNameLength(); }

bool HookedFileSystem::Exists(const std::string& path) {
  before_("Exists", path);
  return inner_.Exists(path);
}

std::optional<platform::Listing> HookedFileSystem::List(const std::string& directory,
                                                                           const std::string& pattern) {
  before_("List", directory);
  return inner_.List(directory, pattern);
}

HookedFileSystem::Hook AtCall(const std::string& operation, const std::string& path_suffix, int nth,
                              std::function<void()> action) {
  auto seen = std::make_shared<int>(0);
  return [=](const std::string& op, const std::string& path) {
    const bool matches = op == operation && path.ends_with(path_suffix);
    if (matches && ++*seen == nth) action();
  };
}

}  // namespace slimtune::testing
