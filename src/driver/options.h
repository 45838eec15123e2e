// The command line: the module name (wildcards allowed) and the switches that turn
// the optimiser's steps off.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xm/switches.h"

namespace slimtune::driver {

using Options = xm::Switches;

// Upper-cases a to z only (other characters stay); with convert_slash, "/" becomes "-" too.
std::string NormaliseName(std::string_view text, bool convert_slash);

// What the command line asks for: a run, or, as its only parameter, "--help" ("-h", "-?")
// the usage text, or "--version" the version line.
enum class Request { kRun, kHelp, kVersion };
Request RequestOf(const std::vector<std::string>& parameters);

// `parameters` are the command-line parameters after the program name. Raises the usage
// error (code 1) when there is none, or when anything but the switches follows the name.
Options ParseOptions(const std::vector<std::string>& parameters);

// Which parameters (their indices, 1 and up, in order) hold text that ParseOptions finds left
// over once the switches are taken out; none when it accepts them.
std::vector<std::size_t> LeftOver(const std::vector<std::string>& parameters);

}  // namespace slimtune::driver
