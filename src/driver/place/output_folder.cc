#include "driver/place/output_folder.h"

#include <unistd.h>

#include <cerrno>

#include "driver/base/names.h"
#include "driver/base/options.h"
#include "driver/base/run_error.h"
#include "driver/folder/folder.h"
#include "platform/fatal_error.h"

namespace slimtune::driver {
namespace {

// One input that names one module: its name part holds no wildcard.
bool NamesOneModule(const std::vector<std::string>& inputs) {
  return inputs.size() == 1 && SplitFolder(inputs[0]).name.find_first_of("*?") == std::string::npos;
}

}  // namespace

void OutputFolder::Open(platform::FileSystem& files, const std::string& output, const Shares& inputs) {
  out_ = files.Another();
  if (!out_) RaiseError(RunError::kOpenOutput);
  const platform::FolderResult folder = out_->OpenFolder(output, platform::FolderUse::kWriteElsewhere);
  if (folder == platform::FolderResult::kUnreadable) {
    RaiseSystemError(RunError::kOpenOutput, out_->LastError());
  }
  if (folder != platform::FolderResult::kUnlocked) {
    const int why = out_->LastError();
    const FolderAndName file = SplitFolder(output);
    const bool named = !file.name.empty() && file.name != "." && file.name != "..";
    if (!NamesOneModule(inputs.typed) || !named) {
      // Something that is no folder stands there: several modules can't all be that one file.
      if (why == ENOTDIR && out_->Exists(output)) {
        RaiseError(RunError::kOutputNotFolder, "several modules go to a folder, one for each");
      }
      RaiseSystemError(RunError::kOpenOutput, why);
    }
    // The one module's own file, in a folder that must exist as the folder of DIR must.
    const platform::FolderResult parent =
        out_->OpenFolder(std::string(file.folder), platform::FolderUse::kWriteElsewhere);
    if (parent != platform::FolderResult::kUnlocked) {
      RaiseSystemError(RunError::kOpenOutput, out_->LastError());
    }
    file_name_ = std::string(file.name);
  }
  CheckNames(files, inputs, FolderKey(*out_, output));
}

void OutputFolder::CheckNames(platform::FileSystem& files, const Shares& inputs, const std::string& key) {
  ModulesOfRun seen;
  for (std::size_t index = 0; index < inputs.size(); ++index) {
    const FolderAndName share = SplitFolder(inputs.typed[index]);
    const platform::FolderTree::Node node = inputs.folders[index];
    // A folder that can't be listed now stops the run when its turn comes, as it would
    // without --output.
    const platform::FolderResult opened =
        node == platform::FolderTree::kNone
            ? files.OpenFolder(std::string(share.folder), platform::FolderUse::kWriteElsewhere)
            : files.OpenFolder(inputs.tree, node, platform::FolderUse::kWriteElsewhere);
    if (opened != platform::FolderResult::kUnlocked) continue;
    const std::optional<platform::Listing> entries = files.List("", std::string(share.name));
    if (!entries) continue;
    const std::string folder = FolderKey(files, share.folder);
    auto& done = seen[folder];
    for (const platform::DirectoryEntry entry : *entries) {
      if (!TakenForModule(entry) || done.contains(entry.name)) continue;
      done.emplace(entry.name);
      const std::string module = std::string(share.folder).append(entry.name);
      if (folder == key && (!file_name_ || Folded(*file_name_) == Folded(entry.name))) {
        Collide(module + " would be written over: the output is where it is read from");
      }
      const std::string target = file_name_.value_or(std::string(entry.name));
      const auto [claimed, fresh] = claimed_.try_emplace(Folded(target), module);
      if (!fresh) Collide(claimed->second + " and " + module + " would take one name");
    }
    if (folder == key && !file_name_) {
      Collide(std::string(share.folder.empty() ? "./" : share.folder) +
              " is read by this run too: the output is where it is read from");
    }
  }
  // Each folder is opened again at its turn.
  files.LetGoOfFolders();
  // The run claims each name again as it writes it.
  claimed_.clear();
}

std::string OutputFolder::Claim(std::string_view name, const std::string& path) {
  std::string target = file_name_.value_or(std::string(name));
  const std::string folded = Folded(target);
  const std::optional<std::string> holder = decide_ ? decide_(folded, path) : TakeName(folded, path);
  if (holder) Collide(*holder + " and " + path + " would take one name");
  return target;
}

std::optional<std::string> OutputFolder::TakeName(const std::string& name, const std::string& path) {
  const auto [claimed, fresh] = claimed_.try_emplace(name, path);
  if (fresh) return std::nullopt;
  return claimed->second;
}

std::string OutputFolder::TempName() {
  return "~temp~" + std::to_string(getpid()) + "-" + std::to_string(++made_) + ".bak";
}

void OutputFolder::Collide(const std::string& reason) { RaiseError(RunError::kOutputNamesCollide, reason); }

}  // namespace slimtune::driver
