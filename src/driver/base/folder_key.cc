/*
 * Makes "device:inode" or "typed:" keys; the first kind starts with a number, so the two can't
 * clash, and the colon keeps 1:23 from 12:3.
 */
#include "driver/base/folder_key.h"

namespace slimtune::driver {

std::string FolderKey(const std::optional<platform::FileIdentity>& folder, std::string_view typed) {
  if (folder) return std::to_string(folder->device) + ":" + std::to_string(folder->inode);
  return std::string("typed:").append(typed);
}

std::string FolderKey(platform::FileSystem& files, std::string_view typed) {
  return FolderKey(files.FolderIdentity(), typed);
}

}  // namespace slimtune::driver
