#include "driver/folder_inputs.h"

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/interrupt.h"

namespace slimtune::driver {
namespace {

// What a folder stands for: its modules, whatever the letter case of their names.
constexpr char kModules[] = "*.xm";

// Whether `input` names a folder (a link to one included: it was typed so), with its listing
// when it can be read. A folder that can't be read is one too; it fails at its turn.
bool NamesAFolder(platform::FileSystem& files, const std::string& input, std::optional<platform::Listing>& listing) {
  if (input.empty()) return false;
  listing = files.List(input, "*");
  if (listing) return true;
  const int error = files.LastError();
  if (error == ENOENT || error == ENOTDIR) return false;
  // Denied, say: the folder above tells whether the name is a folder's.
  const std::string trimmed = input.substr(0, input.find_last_not_of('/') + 1);
  if (trimmed.empty()) return false;
  const auto slash = trimmed.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : trimmed.substr(0, slash + 1);
  const std::string name = trimmed.substr(parent.size());
  if (name == "." || name == "..") return true;
  const std::optional<platform::Listing> above = files.List(parent, name);
  if (!above) return false;
  for (const platform::DirectoryEntry entry : *above) {
    if (entry.name == name) return entry.directory;
  }
  return false;
}

// The share of `pattern` in `folder` (as typed, with its "/" at the end, or "" for the working
// folder), then, in name order, those of every folder below it, each before the folders below
// it. Links are not followed and hidden folders are passed over; a folder that can't be listed
// keeps its share, which fails at its turn.
void AddTree(platform::FileSystem& files, std::string folder, std::optional<platform::Listing> listing,
             const std::string& pattern, std::vector<std::string>& shares) {
  // The folders still to go, the next one last.
  std::vector<std::pair<std::string, std::optional<platform::Listing>>> ahead;
  ahead.emplace_back(std::move(folder), std::move(listing));
  while (!ahead.empty()) {
    platform::CheckInterrupt();
    auto [at, entries] = std::move(ahead.back());
    ahead.pop_back();
    shares.push_back(at + pattern);
    if (!entries) entries = files.List(at, "*");
    if (!entries) continue;
    for (std::size_t i = entries->size(); i-- > 0;) {
      const platform::DirectoryEntry entry = (*entries)[i];
      if (!entry.directory || entry.hidden) continue;
      ahead.emplace_back(at + std::string(entry.name) + "/", std::nullopt);
    }
  }
}

}  // namespace

std::vector<std::string> FolderInputs(platform::FileSystem& files, const std::vector<std::string>& inputs,
                                      const RunOptions& run) {
  if (!run.recursive) return inputs;
  std::vector<std::string> shares;
  for (const std::string& input : inputs) {
    std::optional<platform::Listing> listing;
    if (NamesAFolder(files, input, listing)) {
      AddTree(files, input.back() == '/' ? input : input + "/", std::move(listing), kModules, shares);
      continue;
    }
    // The folder part as typed, whatever bytes it holds; only the name part is a pattern.
    const auto slash = input.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : input.substr(0, slash + 1);
    const std::string name = input.substr(folder.size());
    if (name.find_first_of("*?") == std::string::npos) {
      shares.push_back(input);  // one module, by its name
      continue;
    }
    AddTree(files, folder, std::nullopt, name, shares);
  }
  return shares;
}

}  // namespace slimtune::driver
