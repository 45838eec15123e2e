#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/name_pattern.h"
#include "platform/standard_streams.h"

namespace slimtune::platform {
namespace {
enum Kind : std::uint8_t { kHidden = 1, kDirectory = 2, kSystem = 4 };
}  // namespace

void Listing::Add(const DirectoryEntry& entry) {
  const std::string_view name = entry.name.substr(0, 255);
  items_.push_back(Item{static_cast<std::uint32_t>(names_.size()), static_cast<std::uint8_t>(name.size()),
                        static_cast<std::uint8_t>((entry.hidden ? kHidden : 0) | (entry.directory ? kDirectory : 0) |
                                                  (entry.system ? kSystem : 0))});
  names_.append(name);
}

void Listing::SortByName() {
  const std::string_view names = names_;
  std::sort(items_.begin(), items_.end(), [names](const Item& a, const Item& b) {
    return names.substr(a.offset, a.length) < names.substr(b.offset, b.length);
  });
}

DirectoryEntry Listing::operator[](std::size_t index) const {
  const Item& item = items_[index];
  DirectoryEntry entry;
  entry.name = std::string_view(names_).substr(item.offset, item.length);
  entry.hidden = (item.kinds & kHidden) != 0;
  entry.directory = (item.kinds & kDirectory) != 0;
  entry.system = (item.kinds & kSystem) != 0;
  return entry;
}

std::optional<Listing> RealFileSystem::List(const std::string& directory, const std::string& pattern) {
  const int fd = AboveStandardStreams(
      openat(folder_, directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) return Fail(std::nullopt, errno);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    close(fd);
    return Fail(std::nullopt, error);
  }
  Listing entries;
  int error = 0;  // why the listing ended before its last entry
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!MatchesPattern(pattern, name)) continue;
    // The entry's own kind (a link is itself, never what it names), as the folder tells it;
    // a look costs a call an entry, taken only where the file system does not tell.
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info;
      if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK;
    }
    DirectoryEntry listed;
    listed.name = name;
    listed.hidden = name[0] == '.';
    listed.directory = type == DT_DIR;
    listed.system = type != DT_REG && type != DT_DIR;
    entries.Add(listed);
  }
  closedir(dir);
  if (error != 0) return Fail(std::nullopt, error);
  entries.SortByName();
  return entries;
}

}  // namespace slimtune::platform
