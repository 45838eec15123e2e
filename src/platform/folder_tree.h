// The folders a walk of a tree found. Each is known by the folder it was listed in, its name
// there and what it was when the walk listed it, so that at its turn it is opened from its
// parent's descriptor by that one name, never through a link, and only while it is still the
// folder the walk saw (FileSystem::OpenFolder). The tops are the folders as typed. A path is
// kept only for printing: nothing is ever looked up by one below a top.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace slimtune::platform {

class FolderTree {
 public:
  using Node = std::uint32_t;
  static constexpr Node kNone = UINT32_MAX;

  // A folder as typed ("music", "/archive/", "."), looked up by that path.
  Node AddTop(std::string typed);
  // The folder `name` listed in `parent`.
  Node AddBelow(Node parent, std::string_view name);
  // What the folder was when the walk opened it to list it.
  void Saw(Node node, const FileIdentity& seen) { nodes_[node].seen = seen; }
  // The folder's permission bits as the walk found them.
  void SawPermissions(Node node, unsigned bits) { nodes_[node].permissions = bits; }

  bool top(Node node) const { return nodes_[node].parent == kNone; }
  Node parent(Node node) const { return nodes_[node].parent; }
  // A top's path as typed; for the others, the name in their parent.
  const std::string& name(Node node) const { return nodes_[node].name; }
  // The device and inode the walk saw; nullopt for a folder it could not open.
  std::optional<FileIdentity> seen(Node node) const { return nodes_[node].seen; }
  // Its permission bits; nullopt for a folder the walk could not open, or could not tell.
  std::optional<unsigned> permissions(Node node) const { return nodes_[node].permissions; }
  // The folders from the top down to `node`, the top first.
  std::vector<Node> WayDown(Node node) const;
  // The top's path as typed and the names below it, each with its "/": for printing.
  std::string Path(Node node) const;
  std::size_t size() const { return nodes_.size(); }
  // Which tree this is, wherever it is moved: the folders a file system holds are known by it.
  std::uint64_t id() const { return id_; }

 private:
  struct Entry {
    Node parent;
    std::string name;
    std::optional<FileIdentity> seen;
    std::optional<unsigned> permissions{};
  };
  std::vector<Entry> nodes_;
  std::uint64_t id_ = NewId();
  static std::uint64_t NewId();
};

}  // namespace slimtune::platform
