// A fresh directory under /tmp for one test, removed with everything in it afterwards.
#pragma once

#include <string>
#include <vector>

namespace slimtune::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The names in the directory, sorted.
  std::vector<std::string> Names() const;
  // The names in any directory, sorted.
  static std::vector<std::string> NamesIn(const std::string& directory);

 private:
  std::string path_;
};

// Where the real modules are: $SLIMTUNE_CORPUS, else ../shared/corpus beside the project.
// Empty when there is no such directory.
std::string CorpusDir();
// The corpus's .xm files, sorted, with their full paths.
std::vector<std::string> CorpusModules();

}  // namespace slimtune::testing
