#include "driver/module_report.h"

#include "console/screen.h"
#include "driver/escape.h"

namespace slimtune::driver {

// Built in one string: the log takes a line for every module.
std::string ReportLine(const ModuleReport& report) {
  std::string line;
  if (!report.done) {
    // The 3 is for ": " and the newline; escaping may lengthen the path, and the string then
    // simply grows.
    line.reserve(report.path.size() + report.error.size() + 3);
    AppendEscaped(line, report.path);
    line.append(": ").append(report.error).push_back('\n');
    return line;
  }
  auto number = [&line](std::int64_t value) {
    // A sign and 19 digits fill it exactly, with no room for a terminator, so the append goes by
    // the returned length.
    char digits[20];  // -9223372036854775808
    line.append(digits, static_cast<std::size_t>(console::Screen::FormatInt(value, 0, digits)));
  };
  // The fixed words take at most 27 of the 80, leaving 53 for three numbers.
  line.reserve(report.path.size() + 80);
  AppendEscaped(line, report.path);
  line.append(": ");
  // The word goes in front: the figures end the line as for any module done.
  if (report.unchanged) line.append("unchanged, ");
  number(report.before);
  line.append(" -> ");
  number(report.after);
  line.append(" (");
  // Signed, so a module that grew would give a negative saving.
  number(report.before - report.after);
  line.append(" saved)\n");
  return line;
}

}  // namespace slimtune::driver
