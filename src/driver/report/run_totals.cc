#include "driver/report/run_totals.h"

namespace slimtune::driver {
namespace {

std::string Count(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// After a run that wrote nothing, what a real run would save.
std::string Bytes(const RunTotals& totals, const Closing& closing) {
  return std::to_string(totals.before) + " -> " + std::to_string(totals.after) + " bytes (" +
         std::to_string(totals.before - totals.after) + (closing.nothing_written ? " to save)" : " saved)");
}

}  // namespace

void RunTotals::Add(const ModuleReport& report) {
  if (!report.done) {
    if (report.passed_by) ++(report.folder ? folders_left : left);
    return;
  }
  ++modules;
  before += report.before;
  after += report.after;
}

RunTotals& RunTotals::operator+=(const RunTotals& other) {
  modules += other.modules;
  left += other.left;
  folders += other.folders;
  folders_left += other.folders_left;
  before += other.before;
  after += other.after;
  return *this;
}

std::string DoneLine(const RunTotals& totals, const Closing& closing) {
  std::string line;
  if (totals.left == 0 && totals.folders_left == 0) {
    line = "   All files done !";
  } else {
    line = "   Done";
    if (totals.left > 0) {
      line += ", " + Count(totals.left, "module", "modules") +
              (totals.left == 1 ? " left as it was" : " left as they were");
    }
    if (totals.folders_left > 0) {
      line += ", " + Count(totals.folders_left, "folder", "folders") + " could not be read";
    }
    line += " !";
  }
  if (closing.nothing_written) line += " Nothing was written.";
  return line;
}

std::string SummaryLine(const RunTotals& totals, const Closing& closing) {
  return "   " + Count(totals.modules, "module", "modules") + " in " +
         Count(totals.folders, "folder", "folders") + " : " + Bytes(totals, closing);
}

std::string SummaryLogLine(const RunTotals& totals, const Closing& closing) {
  return "slimtune: " + Count(totals.modules, "module", "modules") + " in " +
         Count(totals.folders, "folder", "folders") + ": " + Bytes(totals, closing) + ", " +
         std::to_string(totals.left) + " left as they were" +
         (totals.folders_left > 0 ? ", " + Count(totals.folders_left, "folder", "folders") + " not read"
                                  : "") +
         (closing.nothing_written ? ", nothing written" : "") + "\n";
}

}  // namespace slimtune::driver
