/*
 * Appends folders to one vector, where a node is its entry's index and holds its parent's, so
 * paths are rebuilt by climbing to a top.
 */
#include "platform/folder_tree.h"

#include <algorithm>
#include <utility>

namespace slimtune::platform {

std::uint64_t FolderTree::NewId() {
  static std::uint64_t trees = 0;
  // Raised before it is returned, so ids start at 1.
  return ++trees;
}

FolderTree::Node FolderTree::AddTop(std::string typed) {
  nodes_.push_back(Entry{kNone, std::move(typed), std::nullopt});
  return static_cast<Node>(nodes_.size() - 1);
}

FolderTree::Node FolderTree::AddBelow(Node parent, std::string_view name) {
  nodes_.push_back(Entry{parent, std::string(name), std::nullopt});
  return static_cast<Node>(nodes_.size() - 1);
}

std::vector<FolderTree::Node> FolderTree::WayDown(Node node) const {
  std::vector<Node> way;
  for (Node at = node; at != kNone; at = nodes_[at].parent) way.push_back(at);
  std::reverse(way.begin(), way.end());
  return way;
}

std::string FolderTree::Path(Node node) const {
  std::string path;
  for (const Node at : WayDown(node)) {
    path += nodes_[at].name;
    // "/archive/" with "a" below gives "/archive/a/", no slash doubled; an empty path stays empty
    // instead of becoming "/".
    if (!path.empty() && path.back() != '/') path += '/';
  }
  return path;
}

}  // namespace slimtune::platform
