// The inputs of a run as the folders' shares it is done in, in order.
#pragma once

#include <string>
#include <vector>

#include "driver/base/options.h"
#include "platform/files.h"
#include "platform/folder_tree.h"

namespace slimtune::driver {

struct Shares {
  // Each share is one input as the run reads one: a folder part as typed (or as the walk
  // found it below a folder typed), up to and with its last "/", and the pattern for the
  // names in it ("music/*.xm").
  std::vector<std::string> typed;
  // The folder of each share in `tree`, where the walk found it; kNone for one that is
  // opened by its path as typed at its turn.
  std::vector<platform::FolderTree::Node> folders;
  platform::FolderTree tree;

  void Add(std::string share, platform::FolderTree::Node folder) {
    typed.push_back(std::move(share));
    folders.push_back(folder);
  }
  std::size_t size() const { return typed.size(); }
};

// Without "--recursive" the shares are the inputs as given. With it, an input that names a
// folder gives "*.xm" in that folder and in each folder below it, and a pattern its name part
// so; depth first in name order, links to folders and hidden folders left out. Each folder
// below a typed one is opened from the one it was listed in, never through a link, and is
// known by what it was then, so that at its turn the run works in that folder or in none. A
// folder that can't be listed keeps its share, which fails at its turn, and nothing below it
// is found. Names without wildcards stay as they are.
Shares FolderInputs(platform::FileSystem& files, const std::vector<std::string>& inputs,
                    const RunOptions& run);

// Whether `input` names a folder, as --recursive takes it: a link to one included, and one
// that can't be read (its parent tells).
bool NamesAFolder(platform::FileSystem& files, const std::string& input);

}  // namespace slimtune::driver
