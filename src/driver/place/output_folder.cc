#include "driver/place/output_folder.h"

#include <unistd.h>

#include <cerrno>
#include <set>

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
  const std::string key = FolderKey(*out_, output);
  if (!file_name_ && inputs.tree.size() > 0) {
    // DIR is looked up by its path this once: each folder below it is reached from its
    // descriptor, which the output's file system keeps from here on, and only while it is
    // still the folder opened now.
    mirrored_ = true;
    mirror_.AddTop(output);
    made_folder_.push_back(true);
    if (const std::optional<platform::FileIdentity> seen = out_->FolderIdentity()) mirror_.Saw(0, *seen);
    OpenMirror(0);
  }
  CheckNames(files, inputs, key);
}

platform::FolderTree::Node OutputFolder::MirrorOf(const platform::FolderTree& tree,
                                                  platform::FolderTree::Node node) {
  platform::FolderTree::Node mirror = 0;
  if (node == platform::FolderTree::kNone) return mirror;
  const std::vector<platform::FolderTree::Node> way = tree.WayDown(node);
  for (std::size_t at = 1; at < way.size(); ++at) {
    const auto [entry, fresh] = below_.try_emplace({mirror, tree.name(way[at])}, 0);
    if (fresh) {
      entry->second = mirror_.AddBelow(mirror, tree.name(way[at]));
      made_folder_.push_back(false);
    }
    mirror = entry->second;
  }
  return mirror;
}

std::string OutputFolder::MirrorPath(platform::FolderTree::Node mirror) const {
  std::string path;
  if (!mirrored_) return path;
  for (platform::FolderTree::Node at = mirror; !mirror_.top(at); at = mirror_.parent(at)) {
    path.insert(0, mirror_.name(at) + "/");
  }
  return path;
}

void OutputFolder::OpenMirror(platform::FolderTree::Node mirror) {
  if (out_->OpenFolder(mirror_, mirror, platform::FolderUse::kWriteElsewhere) !=
      platform::FolderResult::kUnlocked) {
    RaiseSystemError(RunError::kOpenOutput, out_->LastError());
  }
}

void OutputFolder::Enter(const platform::FolderTree* tree, platform::FolderTree::Node node, bool look) {
  if (!mirrored_) return;
  const bool walked = tree != nullptr && node != platform::FolderTree::kNone;
  const platform::FolderTree::Node mirror = walked ? MirrorOf(*tree, node) : 0;
  claim_folder_ = MirrorPath(mirror);
  if (look) return;
  // The folders from DIR down, each made in the one above it where it is missing.
  const std::vector<platform::FolderTree::Node> way = mirror_.WayDown(mirror);
  const std::vector<platform::FolderTree::Node> source = walked ? tree->WayDown(node) : way;
  for (std::size_t at = 1; at < way.size(); ++at) {
    if (made_folder_[way[at]]) continue;
    OpenMirror(way[at - 1]);
    const unsigned bits = (tree->permissions(source[at]).value_or(0755u) & 0777u) | 0700u;
    if (!out_->MakeFolder(mirror_.name(way[at]), bits) && out_->LastError() != EEXIST) {
      RaiseSystemError(RunError::kOpenOutput, out_->LastError());
    }
    made_folder_[way[at]] = true;
  }
  OpenMirror(mirror);
}

void OutputFolder::CheckNames(platform::FileSystem& files, const Shares& inputs, const std::string& key) {
  ModulesOfRun seen;
  std::set<std::string> sources;                              // the keys of the folders read
  std::map<platform::FolderTree::Node, std::size_t> mirrors;  // each mirror, and a share that goes there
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
    sources.insert(folder);
    const platform::FolderTree::Node mirror = mirrored_ ? MirrorOf(inputs.tree, node) : 0;
    if (mirrored_) mirrors.try_emplace(mirror, index);
    const std::string claim_folder = MirrorPath(mirror);
    auto& done = seen[folder];
    for (const platform::DirectoryEntry entry : *entries) {
      if (!TakenForModule(entry) || done.contains(entry.name)) continue;
      done.emplace(entry.name);
      const std::string module = std::string(share.folder).append(entry.name);
      if (folder == key && (!file_name_ || Folded(*file_name_) == Folded(entry.name))) {
        Collide(module + " would be written over: the output is where it is read from");
      }
      const std::string target = file_name_.value_or(std::string(entry.name));
      const auto [claimed, fresh] = claimed_.try_emplace(claim_folder + Folded(target), module);
      if (!fresh) Collide(claimed->second + " and " + module + " would take one name");
    }
    if (folder == key && !file_name_) {
      Collide(std::string(share.folder.empty() ? "./" : share.folder) +
              " is read by this run too: the output is where it is read from");
    }
  }
  // A mirrored folder there already that the run reads (DIR/a where a tree is DIR/a/a, say)
  // would have its modules written over.
  for (const auto& [mirror, index] : mirrors) {
    if (mirror == 0 || out_->OpenFolder(mirror_, mirror, platform::FolderUse::kWriteElsewhere) !=
                           platform::FolderResult::kUnlocked) {
      continue;
    }
    if (sources.contains(FolderKey(*out_, mirror_.Path(mirror)))) {
      const std::string_view from = SplitFolder(inputs.typed[index]).folder;
      Collide((from.empty() ? std::string("./") : std::string(from)) + " would be written to " +
              mirror_.Path(mirror) + ", which is read by this run too");
    }
  }
  // Each folder is opened again at its turn.
  files.LetGoOfFolders();
  // The run claims each name again as it writes it.
  claimed_.clear();
}

std::string OutputFolder::Claim(std::string_view name, const std::string& path) {
  std::string target = file_name_.value_or(std::string(name));
  // Names meet only in one folder: in a mirrored tree each claim is its folder's.
  const std::string folded = claim_folder_ + Folded(target);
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
