#include "driver/replace.h"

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

}  // namespace

std::vector<std::string> BackupNames(const std::vector<std::string>& modules) {
  std::map<std::string, int> primaries;
  for (const std::string& module : modules) ++primaries[Folded(PrimaryBackupName(module))];

  const std::string temp = Folded(kTempName);
  std::set<std::string> taken;
  for (const std::string& module : modules) taken.insert(Folded(module));
  taken.insert(temp);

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

void ReplaceModule(platform::FileSystem& files, const std::string& module, const std::string& temp,
                   const std::string& backup) {
  // A signal now waits until the module's name holds the optimised module.
  platform::DeferInterrupts defer;
  if (!backup.empty()) {
    files.Erase(backup);  // usually there is none
    switch (files.Link(module, backup)) {
      case platform::LinkResult::kDone:
        break;
      case platform::LinkResult::kFailed:
        RaiseError(ErrorCode::kMakeBackup);
      case platform::LinkResult::kUnsupported:
        // Without hard links the original moves to its backup name first.
        if (!files.Rename(module, backup)) RaiseError(ErrorCode::kMakeBackup);
        if (!files.Rename(temp, module)) RaiseError(ErrorCode::kRenameOptimized);
        return;
    }
  }
  if (!files.Replace(temp, module)) RaiseError(ErrorCode::kRenameOptimized);
}

}  // namespace slimtune::driver
