/*
 * Adds module reports up into a run's figures and words them for the screen and the log. Add takes
 * one report at a time, while += merges totals already gathered. The line functions only read the
 * figures, and Closing tells them whether the run wrote nothing.
 */
#include "driver/run_totals.h"

namespace slimtune::driver {
namespace {

std::string Count(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// After a run that wrote nothing, what a real run would save.
std::string Bytes(const RunTotals& totals, const Closing& closing) {
  return std::to_string(totals.before) + " -> " + std::to_string(totals.after) + " bytes (" +
         std::to_string(totals.before - totals.after) +
         (closing.nothing_written ? " to save)" : " saved)");
}

}  // namespace

void RunTotals::Add(const ModuleReport& report) {
  if (!report.done) {
    // A module not done counts as left only if the run went past it; otherwise no figure changes.
    // Its sizes stay out of the sums either way.
    left += report.passed_by ? 1 : 0;
    return;
  }
  ++modules;
  before += report.before;
  after += report.after;
}

RunTotals& RunTotals::operator+=(const RunTotals& other) {
  modules += other.modules;
  left += other.left;
  // Add never touches this count, so it has to be set apart from the module reports.
  folders += other.folders;
  before += other.before;
  after += other.after;
  return *this;
}

std::string DoneLine(const RunTotals& totals, const Closing& closing) {
  // With `left` at 2 this reads "   Done, 2 modules left as they were !".
  std::string line = totals.left == 0 ? "   All files done !"
                                      : "   Done, " + Count(totals.left, "module", "modules") +
                                            (totals.left == 1 ? " left as it was !" : " left as they were !");
  if (closing.nothing_written) line += " Nothing was written.";
  return line;
}

std::string SummaryLine(const RunTotals& totals, const Closing& closing) {
  return "   " + Count(totals.modules, "module", "modules") + " in " + Count(totals.folders, "folder", "folders") +
         " : " + Bytes(totals, closing);
}

// Unlike the screen's lines, this one ends in a newline and gives the count of modules left even
// at 0.
std::string SummaryLogLine(const RunTotals& totals, const Closing& closing) {
  return "slimtune: " + Count(totals.modules, "module", "modules") + " in " +
         Count(totals.folders, "folder", "folders") + ": " + Bytes(totals, closing) + ", " + std::to_string(totals.left) +
         " left as they were" + (closing.nothing_written ? ", nothing written" : "") + "\n";
}

}  // namespace slimtune::driver
