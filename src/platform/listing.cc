#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/files.h"
#include "platform/name_pattern.h"
#include "platform/standard_streams.h"

namespace slimtune::platform {
namespace {
enum Kind : std::uint8_t { kHidden = 1, kDirectory = 2, kSystem = 4 };
}  // namespace

void Listing::Add(const DirectoryEntry& entry) {
  const std::string_view name = entry.name.substr(0, 255);
  items_.push_back(
      Item{static_cast<std::uint32_t>(names_.size()), static_cast<std::uint8_t>(name.size()),
           static_cast<std::uint8_t>((entry.hidden ? kHidden : 0) | (entry.directory ? kDirectory : 0) |
                                     (entry.system ? kSystem : 0))});
  names_.append(name);
}

void Listing::SortByName() {
  // The keys only while sorting: a folder of millions keeps its listing.
  std::vector<Keyed> keyed(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) keyed[i].item = items_[i];
  std::vector<Keyed> spare(items_.size());
  SortRange(keyed, 0, keyed.size(), 0, spare);
  for (std::size_t i = 0; i < items_.size(); ++i) items_[i] = keyed[i].item;
}

void Listing::SortRange(std::vector<Keyed>& keyed, std::size_t begin, std::size_t end, std::size_t depth,
                        std::vector<Keyed>& spare) const {
  const std::string_view names = names_;
  auto name = [names](const Keyed& k) { return names.substr(k.item.offset, k.item.length); };
  const auto first = keyed.begin() + static_cast<std::ptrdiff_t>(begin);
  const auto last = keyed.begin() + static_cast<std::ptrdiff_t>(end);
  // Few names, or names alike to their ends: compared whole.
  if (end - begin <= 32 || depth >= 256) {
    std::sort(first, last, [&name](const Keyed& a, const Keyed& b) { return name(a) < name(b); });
    return;
  }
  // Sorted by the next eight bytes a byte at a time, the last first: a name costs the same few
  // steps however many there are (a comparison sort takes a step more each time they double).
  // Bytes compare unsigned, as the names do; a name that ends first has zeros, and goes first.
  for (auto at = first; at != last; ++at) {
    std::uint64_t key = 0;
    const std::string_view bytes = name(*at);
    for (std::size_t k = depth; k < depth + 8; ++k) {
      key = key << 8 | (k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u);
    }
    at->key = key;
  }
  for (int shift = 0; shift < 64; shift += 8) {
    std::size_t counts[256] = {};
    for (auto at = first; at != last; ++at) ++counts[(at->key >> shift) & 0xFF];
    if (counts[(first->key >> shift) & 0xFF] == end - begin) continue;  // all alike here
    std::size_t start = begin;
    for (std::size_t& count : counts) start += std::exchange(count, start);
    for (auto at = first; at != last; ++at) spare[counts[(at->key >> shift) & 0xFF]++] = *at;
    std::copy(spare.begin() + static_cast<std::ptrdiff_t>(begin),
              spare.begin() + static_cast<std::ptrdiff_t>(end), first);
  }
  // Names that share those bytes too, by the next ones.
  for (std::size_t i = begin; i < end;) {
    std::size_t j = i + 1;
    while (j < end && keyed[j].key == keyed[i].key) ++j;
    if (j - i > 1) SortRange(keyed, i, j, depth + 8, spare);
    i = j;
  }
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
