// Names as the run compares and splits them: one way each, for every room of the driver.
#pragma once

#include <string>
#include <string_view>

namespace slimtune::driver {

// A path as typed, at its last "/": the folder part up to and with it ("" for the working
// folder), and the name after it. Nothing else of the path is looked at, so a folder part
// keeps whatever bytes it holds.
struct FolderAndName {
  std::string_view folder;
  std::string_view name;
};
FolderAndName SplitFolder(std::string_view path);

// Letter case folded as the listing compares names: a to z upper-cased, every other byte as it
// is.
std::string Folded(std::string_view name);
void FoldInPlace(std::string& text);

}  // namespace slimtune::driver
