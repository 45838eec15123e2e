#include "driver/run/folder_inputs.h"

#include <cerrno>
#include <optional>
#include <utility>

#include "driver/base/names.h"
#include "platform/interrupt.h"

namespace slimtune::driver {
namespace {

using platform::FolderTree;

// What a folder stands for: its modules, whatever the letter case of their names.
constexpr char kModules[] = "*.xm";

// What the folder `node`, the working folder now, is: its identity, and its permission bits for
// a tree that --output mirrors.
void Saw(platform::FileSystem& files, FolderTree& tree, FolderTree::Node node) {
  if (const std::optional<platform::FileIdentity> seen = files.FolderIdentity()) tree.Saw(node, *seen);
  if (const std::optional<unsigned> bits = files.FolderPermissions()) tree.SawPermissions(node, *bits);
}

// The folder `node` opened to be listed, and its entries; nullopt when it can't be. Its
// identity is noted as the walk saw it.
std::optional<platform::Listing> ListFolder(platform::FileSystem& files, FolderTree& tree,
                                            FolderTree::Node node) {
  if (files.OpenFolder(tree, node, platform::FolderUse::kLook) != platform::FolderResult::kUnlocked) {
    return std::nullopt;
  }
  Saw(files, tree, node);
  return files.List("", "*");
}

// Whether `input` names a folder (a link to one included: it was typed so), added to the tree
// as a top, with its listing when it can be read. A folder that can't be read is one too; it
// fails at its turn.
std::optional<FolderTree::Node> NamesAFolder(platform::FileSystem& files, const std::string& input,
                                             FolderTree& tree, std::optional<platform::Listing>& listing) {
  if (input.empty()) return std::nullopt;
  const FolderTree::Node top = tree.AddTop(input);
  const platform::FolderResult opened = files.OpenFolder(tree, top, platform::FolderUse::kLook);
  if (opened == platform::FolderResult::kUnlocked) {
    Saw(files, tree, top);
    listing = files.List("", "*");
    return top;
  }
  if (opened == platform::FolderResult::kMissing) return std::nullopt;
  // Denied, say: the folder above tells whether the name is a folder's.
  const std::string trimmed = input.substr(0, input.find_last_not_of('/') + 1);
  if (trimmed.empty()) return std::nullopt;
  const auto [parent, name] = SplitFolder(trimmed);
  if (name == "." || name == "..") return top;
  const std::optional<platform::Listing> above = files.List(std::string(parent), std::string(name));
  if (!above) return std::nullopt;
  for (const platform::DirectoryEntry entry : *above) {
    if (entry.name == name) return entry.directory ? std::optional(top) : std::nullopt;
  }
  return std::nullopt;
}

// The share of `pattern` in `folder` (shown as `shown`, with its "/" at the end, or "" for the
// working folder), then, in name order, those of every folder below it, each before the
// folders below it. Links are not followed and hidden folders are passed over; a folder that
// can't be listed keeps its share, which fails at its turn.
void AddTree(platform::FileSystem& files, Shares& shares, FolderTree::Node folder, std::string shown,
             std::optional<platform::Listing> listing, const std::string& pattern) {
  struct Ahead {
    FolderTree::Node node;
    std::string shown;
    std::optional<platform::Listing> listing;
  };
  // The folders still to go, the next one last.
  std::vector<Ahead> ahead;
  ahead.push_back(Ahead{folder, std::move(shown), std::move(listing)});
  while (!ahead.empty()) {
    platform::CheckInterrupt();
    Ahead at = std::move(ahead.back());
    ahead.pop_back();
    shares.Add(at.shown + pattern, at.node);
    if (!at.listing) at.listing = ListFolder(files, shares.tree, at.node);
    if (!at.listing) continue;
    for (std::size_t i = at.listing->size(); i-- > 0;) {
      const platform::DirectoryEntry entry = (*at.listing)[i];
      if (!entry.directory || entry.hidden) continue;
      ahead.push_back(Ahead{shares.tree.AddBelow(at.node, entry.name),
                            at.shown + std::string(entry.name) + "/", std::nullopt});
    }
  }
}

}  // namespace

Shares FolderInputs(platform::FileSystem& files, const std::vector<std::string>& inputs,
                    const RunOptions& run) {
  Shares shares;
  if (!run.recursive) {
    for (const std::string& input : inputs) shares.Add(input, FolderTree::kNone);
    return shares;
  }
  for (const std::string& input : inputs) {
    std::optional<platform::Listing> listing;
    if (const std::optional<FolderTree::Node> top = NamesAFolder(files, input, shares.tree, listing)) {
      AddTree(files, shares, *top, input.back() == '/' ? input : input + "/", std::move(listing), kModules);
      continue;
    }
    // The folder part as typed, whatever bytes it holds; only the name part is a pattern.
    const FolderAndName split = SplitFolder(input);
    const std::string folder(split.folder);
    const std::string name(split.name);
    if (name.find_first_of("*?") == std::string::npos) {
      shares.Add(input, FolderTree::kNone);  // one module, by its name
      continue;
    }
    AddTree(files, shares, shares.tree.AddTop(folder), folder, std::nullopt, name);
  }
  // Each folder is opened again at its turn, from the folders above it: what was opened to
  // list it goes.
  files.LetGoOfFolders();
  return shares;
}

bool NamesAFolder(platform::FileSystem& files, const std::string& input) {
  FolderTree tree;
  std::optional<platform::Listing> listing;
  const bool folder = NamesAFolder(files, input, tree, listing).has_value();
  files.LetGoOfFolders();
  return folder;
}

}  // namespace slimtune::driver
