/*
 * Reports each hooked call, by operation name and path, to a hook and only then passes it to the
 * forwarding base. Because the hook runs first, one that throws leaves the real call unmade. Wrap
 * carries the same hook over to a file, so calls on the file system and on wrapped files reach it
 * in the order they are made. AtCall and FromFolder build such hooks and can be nested,
 * FromFolder(folder, AtCall(...)); what they remember between calls sits behind shared pointers.
 */
#include "testing/hooked_file_system.h"

#include "platform/folder_tree.h"

namespace slimtune::testing {

// Holds a copy of the path but only a reference to the hook, which belongs to the file system that
// wrapped it. That file system must therefore outlive any call made on the file.
class HookedFileSystem::HookedFile final : public ForwardingFile {
 public:
  HookedFile(const Hook& before, std::unique_ptr<platform::File> file, std::string path)
      : ForwardingFile(std::move(file)), before_(before), path_(std::move(path)) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    before_("Read", path_);
    return ForwardingFile::Read(buffer, count);
  }
  std::size_t Write(const void* buffer, std::size_t count) override {
    before_("Write", path_);
    return ForwardingFile::Write(buffer, count);
  }
  std::optional<Moved> CopyFrom(platform::File& source, std::uint64_t count) override {
    before_("CopyFrom", path_);
    return ForwardingFile::CopyFrom(source, count);
  }
  bool Seek(std::uint64_t position) override {
    before_("Seek", path_);
    return ForwardingFile::Seek(position);
  }
  std::int64_t Size() override {
    before_("Size", path_);
    return ForwardingFile::Size();
  }
  bool SetAttributes(const platform::FileAttributes& attributes) override {
    before_("SetAttributes", path_);
    return ForwardingFile::SetAttributes(attributes);
  }
  platform::LinkResult Link(const std::string& name) override {
    before_("Link", path_);
    return ForwardingFile::Link(name);
  }
  bool Matches(std::uint64_t position, const void* data, std::size_t count) override {
    before_("Matches", path_);
    return ForwardingFile::Matches(position, data, count);
  }
  bool Flush() override {
    before_("Flush", path_);
    return ForwardingFile::Flush();
  }
  bool Sync() override {
    before_("Sync", path_);
    return ForwardingFile::Sync();
  }
  void StartSync() override {
    before_("StartSync", path_);
    ForwardingFile::StartSync();
  }
  bool Close() override {
    before_("Close", path_);
    return ForwardingFile::Close();
  }

 private:
  const Hook& before_;
  std::string path_;
};

// Passes the member before_ itself, not a temporary, since the file keeps a reference to it.
std::unique_ptr<platform::File> HookedFileSystem::Wrap(std::unique_ptr<platform::File> file,
                                                       const std::string& path) {
  return std::make_unique<HookedFile>(before_, std::move(file), path);
}

namespace {

// Gives each use its own name so that a hook can tell them apart. Any use other than the first two
// falls through to "OpenFolderToLook". FromFolder waits for exactly "OpenFolder", so only a kWork
// opening can start it.
const char* OpenFolderCall(platform::FolderUse use) {
  return use == platform::FolderUse::kWork             ? "OpenFolder"
         : use == platform::FolderUse::kWriteElsewhere ? "OpenFolderWithoutLock"
                                                       : "OpenFolderToLook";
}

}  // namespace

platform::FolderResult HookedFileSystem::OpenFolder(const std::string& directory, platform::FolderUse use) {
  before_(OpenFolderCall(use), directory);
  return ForwardingFileSystem::OpenFolder(directory, use);
}

platform::FolderResult HookedFileSystem::OpenFolder(const platform::FolderTree& tree, std::uint32_t node,
                                                    platform::FolderUse use) {
  // The path is worked out for the hook alone; the call passed on still goes by tree and node.
  before_(OpenFolderCall(use), tree.Path(node));
  return ForwardingFileSystem::OpenFolder(tree, node, use);
}

std::unique_ptr<platform::File> HookedFileSystem::OpenRead(const std::string& path) {
  before_("OpenRead", path);
  return ForwardingFileSystem::OpenRead(path);
}

std::unique_ptr<platform::File> HookedFileSystem::CreateTemp(const std::string& path, unsigned permissions) {
  before_("CreateTemp", path);
  return ForwardingFileSystem::CreateTemp(path, permissions);
}

std::unique_ptr<platform::File> HookedFileSystem::CreateUnnamed(unsigned permissions) {
  before_("CreateUnnamed", kUnnamed);
  return ForwardingFileSystem::CreateUnnamed(permissions);
}

bool HookedFileSystem::Erase(const std::string& path) {
  before_("Erase", path);
  return ForwardingFileSystem::Erase(path);
}

bool HookedFileSystem::EraseOwn(const std::string& path, const platform::FileIdentity& file) {
  // Reported as "Erase", not under its own name, so a hook on "Erase" meets both ways of erasing
  // and AtCall counts them together.
  before_("Erase", path);
  return ForwardingFileSystem::EraseOwn(path, file);
}

bool HookedFileSystem::Rename(const std::string& from, const std::string& to) {
  // Only the source path is reported, here and in Replace and RenameOver: a hook meant for one of
  // these must match `from`, as it never sees `to`.
  before_("Rename", from);
  return ForwardingFileSystem::Rename(from, to);
}

platform::ReplaceResult HookedFileSystem::Replace(const std::string& from,
                                                  const platform::FileIdentity& from_is,
                                                  const std::string& to,
                                                  const platform::FileIdentity& to_was) {
  before_("Replace", from);
  return ForwardingFileSystem::Replace(from, from_is, to, to_was);
}

bool HookedFileSystem::Holds(const std::string& path, const platform::FileIdentity& file) {
  before_("Holds", path);
  return ForwardingFileSystem::Holds(path, file);
}

bool HookedFileSystem::Exists(const std::string& path) {
  before_("Exists", path);
  return ForwardingFileSystem::Exists(path);
}

std::optional<unsigned> HookedFileSystem::OwnerOf(const std::string& path) {
  before_("OwnerOf", path);
  return ForwardingFileSystem::OwnerOf(path);
}

bool HookedFileSystem::SyncAll() {
  before_("SyncAll", "");
  return ForwardingFileSystem::SyncAll();
}

bool HookedFileSystem::RenameOver(const std::string& from, const std::string& to) {
  before_("RenameOver", from);
  return ForwardingFileSystem::RenameOver(from, to);
}

// Makes no hook call itself, and a null result is passed on unwrapped. The new file system gets a
// copy of the hook, but copies of an AtCall or FromFolder hook share their state, so an `nth` call
// is counted over both file systems together.
std::unique_ptr<platform::FileSystem> HookedFileSystem::Another() {
  std::unique_ptr<platform::FileSystem> inner = ForwardingFileSystem::Another();
  if (!inner) return nullptr;
  return std::make_unique<HookedFileSystem>(std::move(inner), before_);
}

bool HookedFileSystem::StickyFolder() {
  before_("StickyFolder", "");
  return ForwardingFileSystem::StickyFolder();
}

std::optional<platform::Listing> HookedFileSystem::List(const std::string& directory,
                                                        const std::string& pattern) {
  before_("List", directory);
  return ForwardingFileSystem::List(directory, pattern);
}

HookedFileSystem::Hook AtCall(const std::string& operation, const std::string& path_suffix, int nth,
                              std::function<void()> action) {
  // Shared because a std::function may be copied and its copies must count as one; the pointer
  // also lets the lambda, whose captures are const, change the number.
  auto seen = std::make_shared<int>(0);
  return [=, action = std::move(action)](const std::string& op, const std::string& path) {
    const bool matches = op == operation && path.ends_with(path_suffix);
    // The count moves only on a match, and the equality lets the action run once. With "Read",
    // "a.xm" and 2, the calls Read a.xm, Write a.xm, Read b.xm, Read a.xm count 1, 1, 1, 2, so the
    // action runs at the fourth.
    if (matches && ++*seen == nth) action();
  };
}

HookedFileSystem::Hook FromFolder(const std::string& folder, HookedFileSystem::Hook hook) {
  auto reached = std::make_shared<bool>(false);
  return [=, hook = std::move(hook)](const std::string& op, const std::string& path) {
    // The flag is set before it is tested, so the opening call itself reaches `hook`. It is not
    // cleared again: calls in later folders pass too.
    if (op == "OpenFolder" && (path == folder || path == folder + "/")) *reached = true;
    if (*reached) hook(op, path);
  };
}

}  // namespace slimtune::testing
