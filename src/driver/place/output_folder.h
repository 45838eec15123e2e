// Where a run with "--output=DIR" or "--output=FILE" writes its modules: a folder of its own
// (its own file system, so that names there never mix with those of the folders read), the
// name each module takes there, and the names of the new files on their way. The folders read
// are only read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/run/folder_inputs.h"
#include "platform/files.h"

namespace slimtune::driver {

class OutputFolder {
 public:
  // Opens what `output` names for the run's folder shares `inputs` (FolderInputs): a folder
  // that exists receives every module under its own name; anything else, where the run has
  // one input and it names one module (no wildcard), is that module's file, in a folder that
  // exists. Before anything is written, every input is listed once to find what would meet
  // there: two modules of one name (letter case ignored, as the listing matches names), or a
  // module whose folder is the output folder. Stops the run with 35 (no such folder), 36 (a
  // file where the run needs a folder) or 37 (names that meet).
  // A folder that a share reads from is never the output folder, whether it holds modules
  // yet or not: what the run writes there would be read again.
  // With --recursive (a walk's tree in `inputs`), DIR mirrors the tree: the modules of a folder
  // below an input's go to the folder of the same names below DIR (Enter), and names meet
  // only within one such folder. A mirrored folder that is one the run reads stops it too.
  void Open(platform::FileSystem& files, const std::string& output, const Shares& inputs);
  bool open() const { return out_ != nullptr; }
  // The output folder; open() must be true.
  platform::FileSystem& files() const { return *out_; }

  // Where the modules of the walk's folder `node` of `tree` go from now on (kNone: a folder
  // opened by its path, whose modules go to DIR itself). In a mirrored tree, unless `look`
  // (a dry run, which makes nothing), the folders on the way down are made where they are
  // missing, each from the one above it, starting at DIR's descriptor, with the bits of the
  // folder it mirrors (and all three for the owner, so that the run can write there), and
  // the folder is opened: 35 where one can't be made or opened (a file or a link under its
  // name).
  void Enter(const platform::FolderTree* tree, platform::FolderTree::Node node, bool look);

  // The name the module `name` (shown as `path`) takes there. Should a module of this run have
  // taken that name already (one that came into a folder after the first listing), the run
  // stops (37) before anything of this one is written.
  std::string Claim(std::string_view name, const std::string& path);
  // Who decides a claim: this process, from the names it has given out (TakeName), unless a
  // decider is set; a worker of --jobs sets one that asks the run, which holds the names that
  // every worker took. It gets the name (letter case folded) and the module's path, and gives
  // the module that has the name already, or nullopt once the name is this module's.
  using ClaimDecider =
      std::function<std::optional<std::string>(const std::string& name, const std::string& path)>;
  void set_claim_decider(ClaimDecider decide) { decide_ = std::move(decide); }
  // Gives the name `name` (letter case folded) to the module `path`, unless a module has it:
  // that module then.
  std::optional<std::string> TakeName(const std::string& name, const std::string& path);
  // A name there that no other module of this run and no other run uses for a new file on its
  // way to its name: the process's and the module's number. It ends in ".bak", so that a file
  // a killed run left there is never taken for a module.
  std::string TempName();

 private:
  // The output folder's key (FolderKey) in the listings of the inputs.
  void CheckNames(platform::FileSystem& files, const Shares& inputs, const std::string& key);
  [[noreturn]] void Collide(const std::string& reason);
  // The mirror of the walk's folder `node` (of `tree`, the inputs'), and the names from DIR
  // down to it, each with its "/": where its names are claimed.
  platform::FolderTree::Node MirrorOf(const platform::FolderTree& tree, platform::FolderTree::Node node);
  std::string MirrorPath(platform::FolderTree::Node mirror) const;
  // The mirror `mirror` as the output's working folder; 35 where it can't be opened.
  void OpenMirror(platform::FolderTree::Node mirror);

  std::unique_ptr<platform::FileSystem> out_;
  std::optional<std::string> file_name_;                     // the FILE form's one name
  std::map<std::string, std::string, std::less<>> claimed_;  // by folded name: the module that took it
  ClaimDecider decide_;
  std::uint32_t made_ = 0;
  // The mirrored tree: DIR its top, below it the folders of the inputs' walk by their names.
  bool mirrored_ = false;
  platform::FolderTree mirror_;
  std::map<std::pair<platform::FolderTree::Node, std::string>, platform::FolderTree::Node> below_;
  std::vector<bool> made_folder_;  // by mirror node: there now, made or found by this run
  std::string claim_folder_;       // the names from DIR down to where the modules go now
};

}  // namespace slimtune::driver
