#include "driver/base/names.h"

namespace slimtune::driver {

FolderAndName SplitFolder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

void FoldInPlace(std::string& text) {
  // Without branches, so that the compiler can take many characters at a time: every name of
  // the folder comes through here.
  for (char& c : text) {
    const bool lower = static_cast<unsigned char>(c - 'a') < 26;
    c = static_cast<char>(c - (lower ? 'a' - 'A' : 0));
  }
}

std::string Folded(std::string_view name) {
  std::string folded(name);
  FoldInPlace(folded);
  return folded;
}

}  // namespace slimtune::driver
