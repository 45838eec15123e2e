// The base of the test file systems: every call passes to an inner file system, every file
// call to the inner file, so that a double overrides only the calls it changes and can't
// forget one. Files copy between each other (CopyFrom) as their inner files do.
//
//   class Counting final : public ForwardingFileSystem {
//    public:
//     int erased = 0;
//     bool Erase(const std::string& path) override {
//       ++erased;
//       return ForwardingFileSystem::Erase(path);
//     }
//   };
//
// A double that changes file calls too overrides Wrap, to hand its files out as a
// ForwardingFile of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/files.h"

namespace slimtune::testing {

class ForwardingFile : public platform::File {
 public:
  explicit ForwardingFile(std::unique_ptr<platform::File> inner) : inner_(std::move(inner)) {}

  std::size_t Read(void* buffer, std::size_t count) override { return inner_->Read(buffer, count); }
  std::size_t Write(const void* buffer, std::size_t count) override { return inner_->Write(buffer, count); }
  bool Seek(std::uint64_t position) override { return inner_->Seek(position); }
  std::uint64_t Position() const override { return inner_->Position(); }
  // A source that forwards too is passed on as the file it wraps, so that two files of one
  // file system copy as the real files under them do; any other source goes as it is.
  std::optional<Moved> CopyFrom(platform::File& source, std::uint64_t count) override {
    return inner_->CopyFrom(Unwrapped(source), count);
  }
  void TagWrites(int tag) override { inner_->TagWrites(tag); }
  int FailedTag() const override { return inner_->FailedTag(); }
  std::int64_t Size() override { return inner_->Size(); }
  unsigned Permissions() const override { return inner_->Permissions(); }
  platform::FileIdentity Identity() const override { return inner_->Identity(); }
  void ReleaseBuffer() override { inner_->ReleaseBuffer(); }
  bool Attributes(platform::FileAttributes& attributes) override { return inner_->Attributes(attributes); }
  bool SetAttributes(const platform::FileAttributes& attributes) override {
    return inner_->SetAttributes(attributes);
  }
  platform::LinkResult Link(const std::string& name) override { return inner_->Link(name); }
  bool Matches(std::uint64_t position, const void* data, std::size_t count) override {
    return inner_->Matches(position, data, count);
  }
  bool Flush() override { return inner_->Flush(); }
  bool Sync() override { return inner_->Sync(); }
  void StartSync() override { inner_->StartSync(); }
  void StartWriteOut() override { inner_->StartWriteOut(); }
  bool Close() override { return inner_->Close(); }
  int LastError() const override { return inner_->LastError(); }

 protected:
  platform::File& inner() const { return *inner_; }
  // The file `file` wraps when it forwards, else `file` itself.
  static platform::File& Unwrapped(platform::File& file);

 private:
  std::unique_ptr<platform::File> inner_;
};

class ForwardingFileSystem : public platform::FileSystem {
 public:
  // The path that the files CreateUnnamed makes are known by.
  static constexpr char kUnnamed[] = "(unnamed)";

  // Over a RealFileSystem of its own, which holds the working folder (and its lock) until
  // this is gone.
  ForwardingFileSystem();
  // Over `inner`, which must outlive this.
  explicit ForwardingFileSystem(platform::FileSystem& inner) : inner_(inner) {}
  // Over `inner`, its own (the second file system that Another made, say).
  explicit ForwardingFileSystem(std::unique_ptr<platform::FileSystem> inner)
      : owned_(std::move(inner)), inner_(*owned_) {}
  ForwardingFileSystem(const ForwardingFileSystem&) = delete;
  ForwardingFileSystem& operator=(const ForwardingFileSystem&) = delete;

  platform::FolderResult OpenFolder(const std::string& directory, platform::FolderUse use) override {
    return inner_.OpenFolder(directory, use);
  }
  platform::FolderResult OpenFolder(const platform::FolderTree& tree, std::uint32_t node,
                                    platform::FolderUse use) override {
    return inner_.OpenFolder(tree, node, use);
  }
  void LetGoOfFolders() override { inner_.LetGoOfFolders(); }
  // The three that make files hand them out through Wrap.
  std::unique_ptr<platform::File> OpenRead(const std::string& path) override {
    return Wrapped(inner_.OpenRead(path), path);
  }
  std::unique_ptr<platform::File> CreateTemp(const std::string& path, unsigned permissions) override {
    return Wrapped(inner_.CreateTemp(path, permissions), path);
  }
  std::unique_ptr<platform::File> CreateUnnamed(unsigned permissions) override {
    return Wrapped(inner_.CreateUnnamed(permissions), kUnnamed);
  }
  bool Erase(const std::string& path) override { return inner_.Erase(path); }
  bool EraseOwn(const std::string& path, const platform::FileIdentity& file) override {
    return inner_.EraseOwn(path, file);
  }
  bool Rename(const std::string& from, const std::string& to) override { return inner_.Rename(from, to); }
  bool RenameOver(const std::string& from, const std::string& to) override {
    return inner_.RenameOver(from, to);
  }
  platform::ReplaceResult Replace(const std::string& from, const platform::FileIdentity& from_is,
                                  const std::string& to, const platform::FileIdentity& to_was) override {
    return inner_.Replace(from, from_is, to, to_was);
  }
  bool Holds(const std::string& path, const platform::FileIdentity& file) override {
    return inner_.Holds(path, file);
  }
  bool Exists(const std::string& path) override { return inner_.Exists(path); }
  std::optional<unsigned> OwnerOf(const std::string& path) override { return inner_.OwnerOf(path); }
  bool StickyFolder() override { return inner_.StickyFolder(); }
  std::optional<platform::FileIdentity> FolderIdentity() override { return inner_.FolderIdentity(); }
  std::optional<unsigned> FolderPermissions() override { return inner_.FolderPermissions(); }
  bool MakeFolder(const std::string& name, unsigned permissions) override {
    return inner_.MakeFolder(name, permissions);
  }
  std::size_t MaxNameLength() override { return inner_.MaxNameLength(); }
  bool SyncAll() override { return inner_.SyncAll(); }
  // The inner one's, as it is: a double that should see the second file system's calls too
  // wraps it in one of its own kind.
  std::unique_ptr<platform::FileSystem> Another() override { return inner_.Another(); }
  std::optional<platform::Listing> List(const std::string& directory, const std::string& pattern) override {
    return inner_.List(directory, pattern);
  }
  int LastError() const override { return inner_.LastError(); }

 protected:
  // What a file the inner file system opened (never null) is handed out as; `path` is the one
  // it was opened or created with, kUnnamed for an unnamed file. As it is, by default.
  virtual std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file, const std::string& path);

 private:
  std::unique_ptr<platform::File> Wrapped(std::unique_ptr<platform::File> file, const std::string& path) {
    return file ? Wrap(std::move(file), path) : nullptr;
  }

  std::unique_ptr<platform::FileSystem> owned_;  // the RealFileSystem, when this made its own
  platform::FileSystem& inner_;
};

}  // namespace slimtune::testing
