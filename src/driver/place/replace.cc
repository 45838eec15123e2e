#include "driver/place/replace.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "driver/base/failed_call.h"
#include "driver/base/name_set.h"
#include "driver/base/names.h"
#include "driver/base/options.h"
#include "driver/base/run_error.h"
#include "driver/place/new_file.h"
#include "platform/interrupt.h"
#include "xm/writer.h"

namespace slimtune::driver {
namespace {

std::string_view Stem(std::string_view module) {
  const auto dot = module.rfind('.');
  return dot == std::string_view::npos ? module : module.substr(0, dot);
}

// Names, letter case folded, each distinct one held once (NameSet: a name is looked up in the
// same few steps however many there are, for a few bytes a name beside the name itself, for
// folders of millions), and whether more than one module made it. Sorted and looked up by
// halves, the names cost a module a fifth more at 100,000 than at 10,000.
class FoldedNames {
 public:
  template <class Name>
  FoldedNames(const std::vector<std::string_view>& modules, Name name) {
    names_.reserve(modules.size());
    repeated_.reserve(modules.size());
    std::string text;
    for (const std::string_view module : modules) {
      text.clear();
      name(module, text);
      FoldInPlace(text);
      const auto [number, added] = names_.emplace(text);
      if (added) {
        repeated_.push_back(false);
      } else {
        repeated_[number] = true;
      }
    }
  }

  // How many of the names are `folded`: 0, 1, or 2 for two or more.
  std::size_t Count(std::string_view folded) const {
    const std::optional<std::uint32_t> number = names_.find(folded);
    if (!number) return 0;
    return repeated_[*number] ? 2 : 1;
  }

 private:
  NameSet names_;
  std::vector<bool> repeated_;  // by a name's number: other modules made the same name
};

// Copies the whole of `from` to a new file `to`, on the disk, as the writer copies a module's
// bytes. On any failure `to` is erased and `system_error` is why the call that failed did, of
// the file or the file system it was made on: erasing the copy is no reason of the failure's.
// 0 where no call failed (the module ended before the size it had, or grew).
bool CopyFile(platform::FileSystem& files, platform::File& from, const std::string& to, int& system_error) {
  const std::int64_t size = from.Size();
  if (size < 0 || !from.Seek(0)) {
    system_error = from.LastError();
    return false;
  }
  std::unique_ptr<platform::File> out = files.CreateTemp(to, from.Permissions());
  if (!out) {
    system_error = files.LastError();
    return false;
  }
  std::optional<int> failed;  // the reason of the first call that failed
  try {
    // Used only where the two files can't move the bytes between them by themselves.
    std::uint8_t buffer[xm::kCopyBufferSize];
    xm::WriteContext context{from, *out, buffer};
    xm::CopyFromModule(context, 0, static_cast<std::uint64_t>(size), xm::FormatError::kReadSampleData,
                       xm::FormatError::kWriteSampleData);
    // The copy is only whole at the size.
    if (from.Read(buffer, 1) != 0) failed = 0;
  } catch (const FatalError& error) {
    // A signal waits while the module is replaced; memory is not asked for here.
    if (error.kind() != FatalError::Kind::kError) {
      files.Erase(to);
      throw;
    }
    failed = error.system_error();
  }
  platform::FileAttributes attributes;
  if (!failed) failed = FailureOf(from, &platform::File::Attributes, attributes);
  if (!failed) failed = FailureOf(*out, &platform::File::SetAttributes, attributes);
  if (!failed) failed = FailureOf(*out, &platform::File::Sync);
  if (const std::optional<int> closing = FailureOf(*out, &platform::File::Close); !failed) failed = closing;
  if (!failed) return true;
  system_error = *failed;
  files.Erase(to);
  return false;
}

constexpr char kAnotherOwnersFile[] = "the backup name holds a file of another owner than the module's";

// Erases what holds the backup name, so that the module's backup can take it. In a folder with
// the sticky bit, where the kernel lets only an entry's owner remove it, a run of a privileged
// user does not remove one for anybody else either: there only a file or link of the module's
// owner goes, and false leaves another owner's as it was. A directory is never erased (the
// backup then fails to take the name).
bool ClearBackupName(platform::FileSystem& files, const std::string& backup, unsigned owner,
                     bool move_aside) {
  if (!files.StickyFolder()) {
    files.Erase(backup);
    return true;
  }
  const std::optional<unsigned> holder = files.OwnerOf(backup);
  if (!holder) return true;
  if (*holder != owner) return false;
  if (!move_aside) {
    // The backup copy holds the name it would be moved to. Between the look and the erase
    // another program may put a file under the name; file systems without hard links seldom
    // know more than one owner.
    files.Erase(backup);
    return true;
  }
  // Another program may put a file under the name between the look and the erase: the entry is
  // first moved to a name of the program's own, in one step, and looked at again there, where
  // only its owner (or the folder's) can take it away. What goes is the very entry that was
  // looked at. Where it can't be moved it stays, and the backup can't take the name.
  if (!files.Rename(backup, kBackupCopyName)) return true;
  const std::optional<unsigned> moved = files.OwnerOf(kBackupCopyName);
  if (moved && *moved == owner) {
    files.Erase(kBackupCopyName);
    return true;
  }
  files.Rename(kBackupCopyName, backup);
  return false;
}

// The backup made from the very file that was read, as the road's first step.
std::optional<FatalError> MakeBackup(platform::FileSystem& files, platform::File& original,
                                     const std::string& module, const std::string& backup, unsigned owner) {
  // A module saved anew, written to or cut short while it was read gets no backup and is
  // not replaced: it is the other program's now.
  if (!files.Holds(module, original.Identity())) return FatalError(RunError::kRenameOptimized);
  // One from an earlier run is replaced; usually nothing holds the name, so it is cleared only
  // when it stands in the way.
  platform::LinkResult linked = original.Link(backup);
  if (linked == platform::LinkResult::kFailed) {
    if (!ClearBackupName(files, backup, owner, true))
      return FatalError(RunError::kMakeBackup, kAnotherOwnersFile);
    linked = original.Link(backup);
  }
  switch (linked) {
    case platform::LinkResult::kDone:
      return std::nullopt;
    case platform::LinkResult::kFailed:
      return FatalError(RunError::kMakeBackup).set_system_error(original.LastError());
    case platform::LinkResult::kUnsupported:
      break;
  }
  // Without hard links the backup is a copy. It is made whole under a name of its own, so the
  // module's name keeps the original, and a backup name holds a complete one, whenever the run
  // stops. A copy a killed run left there goes as this one is created.
  if (int system_error = 0; !CopyFile(files, original, kBackupCopyName, system_error)) {
    return FatalError(RunError::kMakeBackup).set_system_error(system_error);
  }
  std::optional<FatalError> failure;
  // A copy read while another program saved the module is no backup of what was read.
  if (!files.Holds(module, original.Identity())) {
    failure = FatalError(RunError::kRenameOptimized);
  } else if (!ClearBackupName(files, backup, owner, false)) {
    failure = FatalError(RunError::kMakeBackup, kAnotherOwnersFile);
  } else if (!files.Rename(kBackupCopyName, backup)) {
    failure = FatalError(RunError::kMakeBackup).set_system_error(files.LastError());
  }
  if (failure) files.Erase(kBackupCopyName);
  return failure;
}

// The road but for what becomes of the new file when it stops.
std::optional<FatalError> Exchange(platform::FileSystem& files, NewFile& file, platform::File& original,
                                   const std::string& module, const std::string& backup, unsigned owner) {
  // The temporary name, then the module's in one step, as for a file created under that name.
  if (!file.named() && file.Link(kTempName) != platform::LinkResult::kDone) {
    return FatalError(RunError::kCreateTempFile).set_system_error(file->LastError());
  }
  if (!backup.empty()) {
    if (std::optional<FatalError> failure = MakeBackup(files, original, module, backup, owner))
      return failure;
  }
  if (files.Replace(file.name(), file.identity(), module, original.Identity()) !=
      platform::ReplaceResult::kDone) {
    return FatalError(RunError::kRenameOptimized).set_system_error(files.LastError());
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::uint32_t> BackupNumbers(const std::vector<std::string_view>& modules) {
  const FoldedNames primaries(
      modules, [](std::string_view module, std::string& text) { text.append(Stem(module)).append(".BAK"); });
  const FoldedNames names(modules, [](std::string_view module, std::string& text) { text.append(module); });
  const std::string temp = Folded(std::string_view(kTempName));
  const std::string copy = Folded(std::string_view(kBackupCopyName));
  auto taken = [&](const std::string& name) {
    return name == temp || name == copy || names.Count(name) != 0;
  };
  // A name made from a whole module name is that name, ".BAK" and a number without leading
  // zeros: it ends in digits after the "K", so no two such bases make the same name, and the
  // numbers of one base are given out in order, each the first free one. Where the search of
  // each base stopped is all there is to remember: a group of names that differ only in
  // letter case costs a look-up a name, not one for every name before it.
  std::unordered_map<std::string, std::uint32_t> next_number;

  std::vector<std::uint32_t> numbers;
  numbers.reserve(modules.size());
  for (const std::string_view module : modules) {
    // Anyone who may write to the folder decides how many names there are.
    platform::CheckInterrupt();
    // A backup name shared with no other module, and no module's or the program's own file.
    const std::string primary = Folded(Stem(module)) + ".BAK";
    if (primaries.Count(primary) == 1 && !taken(primary)) {
      numbers.push_back(0);
      continue;
    }
    const std::string base = Folded(module) + ".BAK";
    std::uint32_t& n = next_number.try_emplace(base, 1).first->second;
    for (;; ++n) {
      const std::string name = n == 1 ? base : base + std::to_string(n);
      if (!taken(name) && primaries.Count(name) == 0) break;
    }
    numbers.push_back(n++);
  }
  return numbers;
}

std::string BackupName(std::string_view module, std::uint32_t number) {
  if (number == 0) return std::string(Stem(module)) + ".BAK";
  return std::string(module) + ".BAK" + (number == 1 ? std::string() : std::to_string(number));
}

platform::LinkResult LinkInPlaceOf(platform::FileSystem& files, platform::File& file,
                                   const std::string& name) {
  // Usually nothing holds the name, so it is erased only when it stands in the way.
  const platform::LinkResult linked = file.Link(name);
  if (linked != platform::LinkResult::kFailed) return linked;
  files.Erase(name);
  return file.Link(name);
}

std::optional<FatalError> PutInPlace(platform::FileSystem& files, NewFile& file, platform::File& original,
                                     const std::string& module, const std::string& backup, unsigned owner) {
  // A signal now waits until the module's name holds the optimised module, or the road stopped.
  platform::DeferInterrupts defer;
  const std::optional<FatalError> failure = Exchange(files, file, original, module, backup, owner);
  if (failure) {
    file.Erase();
  } else {
    file.Placed();
  }
  return failure;
}

void ReplaceModule(platform::FileSystem& files, NewFile& file, platform::File& original,
                   const std::string& module, const std::string& backup, unsigned owner) {
  if (const std::optional<FatalError> failure = PutInPlace(files, file, original, module, backup, owner)) {
    throw *failure;
  }
}

}  // namespace slimtune::driver
