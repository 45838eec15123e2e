/*
 * Turns the indexes LeftOver returns into one escaped line, then checks those same parameters on
 * disk to decide whether the quoting hint follows.
 */
#include "driver/base/usage_note.h"

#include <cstddef>

#include "driver/base/escape.h"
#include "driver/base/options.h"

namespace slimtune::driver {

std::string LeftOverLine(const std::vector<std::string>& parameters, platform::FileSystem& files) {
  const std::vector<std::size_t> left = LeftOver(parameters);
  // Past this return an index into parameters exists, so front() below has an element.
  if (left.empty()) return {};
  // An unquoted pattern can leave thousands of names: the first few say enough.
  constexpr std::size_t kShown = 5;
  std::string line = "slimtune: left over after the module name ";
  AppendEscaped(line, parameters.front());
  line.append(":");
  for (std::size_t i = 0; i < left.size() && i < kShown; ++i) {
    line.append(" ");
    AppendEscaped(line, parameters[left[i]]);
  }
  // Six left over give five names, then "and 1 more".
  if (left.size() > kShown) line.append(" and ").append(std::to_string(left.size() - kShown)).append(" more");
  bool names_files = false;
  // Checks the unescaped names, including those not shown, and stops at the first that exists.
  for (std::size_t i = 0; i < left.size() && !names_files; ++i)
    names_files = files.Exists(parameters[left[i]]);
  if (names_files) {
    line.append(
        " (names of files here: quote the pattern, as in slimtune '*.xm', so that the shell does not "
        "expand it)");
  }
  line.append("\n");
  return line;
}

}  // namespace slimtune::driver
