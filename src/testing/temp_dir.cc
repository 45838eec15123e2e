/*
 * Gives a test a uniquely named directory that lives as long as its TempDir object, and finds the
 * corpus modules that tests run on. CorpusModules takes its folder from CorpusDir, where an empty
 * string means there is no corpus.
 */
#include "testing/temp_dir.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace slimtune::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // No "-" before the random letters: after a run's first input the switches are looked for in
  // every parameter, and a path through "slimtune-test-nb..." would hold "-NB".
  std::string pattern = (fs::temp_directory_path() / "slimtune-test.XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so afterwards `pattern` holds the name of the
  // directory made.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // Tests make files read-only and directories unwritable; give them back first.
  for (auto it = fs::recursive_directory_iterator(path_, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // The mode changes before increment() descends, so a locked directory can be entered. Symlinks
    // are left out because is_directory() and chmod follow them, which would change a target
    // outside the tree.
    if (!it->is_symlink() && it->is_directory()) chmod(it->path().c_str(), 0700);
  }
  // The walk yields only entries below path_, not path_ itself.
  chmod(path_.c_str(), 0700);
  fs::remove_all(path_, error);
}

std::vector<std::string> TempDir::Names() const { return NamesIn(path_); }

std::vector<std::string> TempDir::NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order; sorting makes results comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string CorpusDir() {
  // A non-empty variable decides alone: if it names no directory, the result is "" without trying
  // the folder beside the sources.
  if (const char* env = std::getenv("SLIMTUNE_CORPUS"); env != nullptr && *env != '\0') {
    return fs::is_directory(env) ? env : "";
  }
#ifdef SLIMTUNE_SOURCE_DIR
  const fs::path beside = fs::path(SLIMTUNE_SOURCE_DIR) / ".." / "shared" / "corpus";
#else
  const fs::path beside = fs::path("..") / "shared" / "corpus";
#endif
  std::error_code error;
  return fs::is_directory(beside, error) ? beside.lexically_normal().string() : "";
}

std::vector<std::string> CorpusModules() {
  std::vector<std::string> modules;
  const std::string dir = CorpusDir();
  if (dir.empty()) return modules;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string ext = entry.path().extension().string();
    // Lower-casing lets "SONG.XM" match too.
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (entry.is_regular_file() && ext == ".xm") modules.push_back(entry.path().string());
  }
  std::sort(modules.begin(), modules.end());
  return modules;
}

}  // namespace slimtune::testing
