// The folders of src/ are layers: each may include only from the folders below it, whether
// directly or through the headers it includes, so that the module core never draws and the
// console never runs a stage. Tests may use the helpers in testing/ too, as long as what those
// bring in keeps within the same bounds; the product never does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace slimtune {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(SLIMTUNE_SOURCE_DIR) / "src";

// The project headers a file names, as written ("xm/module.h"); others, such as a library's
// header named in quotes, are not the layers' business.
std::vector<std::string> Includes(const fs::path& file) {
  std::vector<std::string> includes;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const std::string directive = "#include \"";
    if (line.rfind(directive, 0) != 0) continue;
    const auto end = line.find('"', directive.size());
    if (end == std::string::npos) continue;
    std::string include = line.substr(directive.size(), end - directive.size());
    if (fs::exists(kSource / include)) includes.push_back(std::move(include));
  }
  return includes;
}

std::string FolderOf(const std::string& include) { return include.substr(0, include.find('/')); }

// Every project header that `file` reaches, with the chain that leads to it.
std::map<std::string, std::string> Reached(const fs::path& file) {
  std::map<std::string, std::string> reached;
  std::vector<std::pair<std::string, std::string>> pending;
  for (const std::string& include : Includes(file)) pending.emplace_back(include, include);
  while (!pending.empty()) {
    auto [include, chain] = pending.back();
    pending.pop_back();
    if (!reached.emplace(include, chain).second) continue;
    for (const std::string& next : Includes(kSource / include))
      pending.emplace_back(next, chain + " -> " + next);
  }
  return reached;
}

struct Layer {
  std::string folder;
  std::set<std::string> may_include;
};

const Layer kLayers[] = {
    {"platform", {"platform"}},
    {"xm", {"xm", "platform"}},
    {"console", {"console", "xm"}},  // the core's plain values: the figures and the switches
    {"driver", {"driver", "console", "xm", "platform"}},
    {"e2e", {"e2e", "driver", "console", "xm", "platform"}},  // tests of the real binary
};

// The tests; what several of them share is in testing/.
bool IsTest(const fs::path& file) { return file.filename().string().ends_with("_test.cc"); }

TEST(Layers, EveryFileIncludesOnlyFromTheLayersBelow) {
  for (const Layer& layer : kLayers) {
    int files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kSource / layer.folder)) {
      const fs::path& file = entry.path();
      if (file.extension() != ".h" && file.extension() != ".cc") continue;
      ++files;
      for (const auto& [include, chain] : Reached(file)) {
        const std::string folder = FolderOf(include);
        if (layer.may_include.count(folder) != 0 || (IsTest(file) && folder == "testing")) continue;
        ADD_FAILURE() << file.lexically_relative(kSource).string() << " reaches " << include << " (" << chain
                      << ")";
      }
    }
    EXPECT_GT(files, 0) << layer.folder;
  }
}

// A header that only tests include is a test helper's, and lives with the others: beside the
// product it would be taken for a part of it, and could reach into testing/ unseen.
TEST(Layers, TestHelpersLiveInTesting) {
  for (const Layer& layer : kLayers) {
    for (const fs::directory_entry& entry : fs::directory_iterator(kSource / layer.folder)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.ends_with("_test_support.h")) << layer.folder << "/" << name;
    }
  }
}

// A new folder must be given its place among the layers.
TEST(Layers, EveryFolderIsALayerOrTheTestHelpers) {
  for (const fs::directory_entry& entry : fs::directory_iterator(kSource)) {
    if (!entry.is_directory()) continue;
    const std::string folder = entry.path().filename().string();
    bool known = folder == "testing";
    for (const Layer& layer : kLayers) known = known || layer.folder == folder;
    EXPECT_TRUE(known) << folder;
  }
}

}  // namespace
}  // namespace slimtune
