// Writing the whole of a text to a descriptor (a pipe, standard error), as far as it goes.
#pragma once

#include <string_view>

namespace slimtune::platform {

// Writes all of `bytes` to `fd`, again after a signal interrupted a write. False when a write
// failed (its errno is left in errno) or wrote nothing.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace slimtune::platform
