// How the run tells folders apart, however the inputs name them: by the device and inode the
// file system gives for the folder it opened, or, where it can't tell, by the path as typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace slimtune::driver {

std::string FolderKey(const std::optional<platform::FileIdentity>& folder, std::string_view typed);
// The key of the working folder of `files`, opened as `typed`.
std::string FolderKey(platform::FileSystem& files, std::string_view typed);

}  // namespace slimtune::driver
