// A file system that calls a hook before each of its calls and before each call on a file it
// opened, then passes the call on. Tests use the hook to raise a signal, or to stop the
// program dead (by throwing something it does not catch), at one exact call.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "testing/forwarding_file_system.h"

namespace slimtune::testing {

// The calls that only tell what is known already, or note a tag for later (MaxNameLength,
// Position, Permissions, Identity, Attributes, TagWrites, FailedTag, LastError), go on unseen.
class HookedFileSystem final : public ForwardingFileSystem {
 public:
  // `operation` is the member's name ("OpenRead", "Link", "Read", "CopyFrom", "Sync", ...);
  // `path` the path the call names, for file calls the one the file was opened or created
  // with (for CopyFrom the file copied to).
  using Hook = std::function<void(const std::string& operation, const std::string& path)>;

  // `inner` must outlive this.
  HookedFileSystem(platform::FileSystem& inner, Hook before)
      : ForwardingFileSystem(inner), before_(std::move(before)) {}
  HookedFileSystem(std::unique_ptr<platform::FileSystem> inner, Hook before)
      : ForwardingFileSystem(std::move(inner)), before_(std::move(before)) {}

  // The two below go by "OpenFolder", "OpenFolderWithoutLock" or "OpenFolderToLook", as their
  // use is to work in the folder, to write elsewhere or to look; by the tree, with the
  // folder's path as the walk printed it.
  platform::FolderResult OpenFolder(const std::string& directory, platform::FolderUse use) override;
  platform::FolderResult OpenFolder(const platform::FolderTree& tree, std::uint32_t node,
                                    platform::FolderUse use) override;
  std::unique_ptr<platform::File> OpenRead(const std::string& path) override;
  std::unique_ptr<platform::File> CreateTemp(const std::string& path, unsigned permissions) override;
  // Its calls, and those of the file it makes, go by the path kUnnamed.
  std::unique_ptr<platform::File> CreateUnnamed(unsigned permissions) override;
  bool Erase(const std::string& path) override;
  bool EraseOwn(const std::string& path, const platform::FileIdentity& file) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool RenameOver(const std::string& from, const std::string& to) override;
  platform::ReplaceResult Replace(const std::string& from, const platform::FileIdentity& from_is,
                                  const std::string& to, const platform::FileIdentity& to_was) override;
  bool Holds(const std::string& path, const platform::FileIdentity& file) override;
  bool Exists(const std::string& path) override;
  std::optional<unsigned> OwnerOf(const std::string& path) override;
  bool StickyFolder() override;
  bool SyncAll() override;
  // The second file system's calls go to the same hook.
  std::unique_ptr<platform::FileSystem> Another() override;
  std::optional<platform::Listing> List(const std::string& directory, const std::string& pattern) override;

 protected:
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file,
                                       const std::string& path) override;

 private:
  class HookedFile;

  Hook before_;
};

// A hook that does `action` at the `nth` call (counted from 1) of `operation` whose path ends
// with `path_suffix`, and nothing at the other calls.
HookedFileSystem::Hook AtCall(const std::string& operation, const std::string& path_suffix, int nth,
                              std::function<void()> action);

// A hook that passes the calls on to `hook` from the opening of the working folder `folder`
// (an OpenFolder call naming it, with or without its last "/") on, and drops those before: a
// run over several folders is then met by `hook` as a run in `folder` alone would be.
HookedFileSystem::Hook FromFolder(const std::string& folder, HookedFileSystem::Hook hook);

}  // namespace slimtune::testing
