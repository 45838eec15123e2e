#include "driver/replace.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>

#include "driver/options.h"
#include "platform/fatal_error.h"
#include "platform/interrupt.h"

namespace slimtune::driver {
namespace {

std::string Folded(const std::string& name) { return NormaliseName(name, false); }

std::string PrimaryBackupName(const std::string& module) {
  const auto dot = module.rfind('.');
  return (dot == std::string::npos ? module : module.substr(0, dot)) + ".BAK";
}

// Copies the whole of `from` to a new file `to`, on the disk; on any failure `to` is erased.
bool CopyFile(platform::FileSystem& files, platform::File& from, const std::string& to) {
  const std::int64_t size = from.Size();
  if (size < 0 || !from.Seek(0)) return false;
  std::unique_ptr<platform::File> out = files.CreateTemp(to, from.Permissions());
  if (!out) return false;
  std::array<std::uint8_t, 8192> buffer;
  std::int64_t copied = 0;
  bool ok = true;
  while (ok) {
    const std::size_t moved = from.Read(buffer.data(), buffer.size());
    if (moved == 0) break;
    ok = out->Write(buffer.data(), moved) == moved;
    copied += static_cast<std::int64_t>(moved);
  }
  platform::FileAttributes attributes;
  ok = ok && copied == size && from.Attributes(attributes) && out->SetAttributes(attributes) && out->Sync();
  ok = out->Close() && ok;
  if (!ok) files.Erase(to);
  return ok;
}

}  // namespace

std::vector<std::string> BackupNames(const std::vector<std::string>& modules) {
  std::map<std::string, int> primaries;
  for (const std::string& module : modules) ++primaries[Folded(PrimaryBackupName(module))];

  std::set<std::string> taken;
  for (const std::string& module : modules) taken.insert(Folded(module));
  taken.insert(Folded(kTempName));
  taken.insert(Folded(kBackupCopyName));

  std::vector<std::string> names;
  names.reserve(modules.size());
  for (const std::string& module : modules) {
    std::string name = PrimaryBackupName(module);
    if (primaries[Folded(name)] > 1 || taken.count(Folded(name)) != 0) {
      const std::string base = module + ".BAK";
      name = base;
      for (int n = 2; taken.count(Folded(name)) != 0 || primaries.count(Folded(name)) != 0; ++n) {
        name = base + std::to_string(n);
      }
    }
    taken.insert(Folded(name));
    names.push_back(name);
  }
  return names;
}

void ReplaceModule(platform::FileSystem& files, platform::File& original, const std::string& module,
                   const std::string& temp, const platform::FileIdentity& written, const std::string& backup) {
  // A signal now waits until the module's name holds the optimised module.
  platform::DeferInterrupts defer;
  if (!backup.empty()) {
    // A module saved anew, written to or cut short while it was read gets no backup and is
    // not replaced: it is the other program's now.
    if (!files.Holds(module, original.Identity())) RaiseError(ErrorCode::kRenameOptimized);
    // The backup is the very file that was read. One from an earlier run is replaced; usually
    // there is none, so it is erased only when it stands in the way.
    platform::LinkResult linked = original.Link(backup);
    if (linked == platform::LinkResult::kFailed) {
      files.Erase(backup);
      linked = original.Link(backup);
    }
    switch (linked) {
      case platform::LinkResult::kDone:
        break;
      case platform::LinkResult::kFailed:
        RaiseError(ErrorCode::kMakeBackup);
      case platform::LinkResult::kUnsupported:
        // Without hard links the backup is a copy. It is made whole under a name of its own,
        // so the module's name keeps the original, and a backup name holds a complete one,
        // whenever the run stops.
        if (!CopyFile(files, original, kBackupCopyName)) RaiseError(ErrorCode::kMakeBackup);
        files.Erase(backup);
        if (!files.Rename(kBackupCopyName, backup)) {
          files.Erase(kBackupCopyName);
          RaiseError(ErrorCode::kMakeBackup);
        }
        break;
    }
  }
  if (files.Replace(temp, written, module, original.Identity()) != platform::ReplaceResult::kDone) {
    RaiseError(ErrorCode::kRenameOptimized);
  }
}

}  // namespace slimtune::driver
