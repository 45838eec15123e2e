/*
 * Turns the outcome of one module into a ModuleReport, and a report into its log line. DoneReport
 * and FailedReport each fill the fields of their own case and leave the rest at their defaults, so
 * `done` must be looked at before the others are read. ReportLine branches on it first for that
 * reason.
 */
#include "driver/report/module_report.h"

#include <utility>

#include "console/screen.h"
#include "driver/base/escape.h"
#include "driver/base/messages.h"

namespace slimtune::driver {

using xm::Column;
using xm::Row;

ModuleFigures ModuleFigures::Of(const xm::Figures& figures) {
  ModuleFigures rows;
  for (int column = 0; column < xm::kFigureColumns; ++column) {
    rows.before[column] = figures.at(Row::kBefore, static_cast<Column>(column));
    rows.after[column] = figures.at(Row::kAfter, static_cast<Column>(column));
  }
  return rows;
}

ModuleReport DoneReport(std::string path, const xm::Figures& figures, bool unchanged) {
  ModuleReport report;
  report.path = std::move(path);
  report.done = true;
  // The file sizes are also in `figures`; ReportLine and RunTotals::Add read them from here.
  report.before = figures.at(Row::kBefore, Column::kFileSize);
  report.after = figures.at(Row::kAfter, Column::kFileSize);
  report.unchanged = unchanged;
  report.figures = ModuleFigures::Of(figures);
  return report;
}

ModuleReport FailedReport(std::string path, const FatalError& error, bool passed_by) {
  const ErrorLine line(error);
  ModuleReport report;
  report.path = std::move(path);
  report.error = line.log();
  report.passed_by = passed_by;
  report.code = error.code();
  report.message = line.message();
  report.reason = line.reason();
  return report;
}

// Built in one string: the log takes a line for every module.
std::string ReportLine(const ModuleReport& report) {
  std::string line;
  if (!report.done) {
    // The 3 is for ": " and the line end. Escaping can make the path longer than its size, and the
    // string then simply grows.
    line.reserve(report.path.size() + report.error.size() + 3);
    AppendEscaped(line, report.path);
    line.append(": ").append(report.error).push_back('\n');
    return line;
  }
  auto number = [&line](std::int64_t value) {
    // Just enough for the sign and 19 digits, with no room for a terminator, so the text is
    // appended by the length FormatInt returns.
    char digits[20];  // -9223372036854775808
    line.append(digits, static_cast<std::size_t>(console::Screen::FormatInt(value, 0, digits)));
  };
  line.reserve(report.path.size() + 80);
  AppendEscaped(line, report.path);
  line.append(": ");
  // The word goes in front: the figures end the line as for any module done.
  if (report.unchanged) line.append("unchanged, ");
  number(report.before);
  line.append(" -> ");
  number(report.after);
  line.append(" (");
  number(report.before - report.after);
  line.append(" saved)\n");
  return line;
}

}  // namespace slimtune::driver
