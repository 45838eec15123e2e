// The module name of the command line as a pattern over the names of one folder.
#pragma once

#include <string_view>

namespace slimtune::platform {

// "*" stands for any run of bytes (also none, also one starting with "."), "?" for any one
// byte, and every other byte for itself, brackets and backslashes included; the letters a to
// z match in either case. Takes at most about pattern x name steps, whatever the pattern.
bool MatchesPattern(std::string_view pattern, std::string_view name);

}  // namespace slimtune::platform
