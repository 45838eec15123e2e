#include "driver/folder_inputs.h"

namespace slimtune::driver {

std::vector<std::string> FolderInputs(platform::FileSystem&, const std::vector<std::string>& inputs,
                                      const RunOptions&) {
  return inputs;
}

}  // namespace slimtune::driver
