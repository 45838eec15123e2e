/*
 * Adds up module reports into the totals of a run and words the closing lines from them. Reports
 * come in through Add, and whole totals are joined with +=. DoneLine and SummaryLine give the
 * lines for the screen and SummaryLogLine the one for the log; they share the small helpers below,
 * so counts and byte figures read alike in both.
 */
#include "driver/report/run_totals.h"

#include "driver/base/run_error.h"

namespace slimtune::driver {
namespace {

// Only 1 takes the singular, so nothing done reads "0 modules".
std::string Count(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// After a run that wrote nothing, what a real run would save.
std::string Bytes(const RunTotals& totals, const Closing& closing) {
  return std::to_string(totals.before) + " -> " + std::to_string(totals.after) + " bytes (" +
         std::to_string(totals.before - totals.after) + (closing.nothing_written ? " to save)" : " saved)");
}

// ", 2 folders not read", or nothing when none was.
std::string FoldersLeft(std::int64_t count, const char* how) {
  return count > 0 ? ", " + Count(count, "folder", "folders") + how : "";
}

}  // namespace

// Leaves `folders` alone, as one report can't tell whether its folder was seen before;
// Batch::totals sets it from its own listing.
void RunTotals::Add(const ModuleReport& report) {
  if (!report.done) {
    if (report.passed_by) ++(report.folder ? folders_left : left);
    // A folder is passed by for one of two reasons; only a new file's failure says it can't be
    // written.
    if (report.passed_by && report.folder && report.code == static_cast<int>(RunError::kCreateTempFile)) {
      // The same report was already counted in folders_left above. Counted this way,
      // folders_unwritten can't exceed folders_left, and the closing lines rely on that when they
      // subtract one from the other.
      ++folders_unwritten;
    }
    return;
  }
  ++modules;
  before += report.before;
  after += report.after;
}

// Each field is added by name, so a new one must be added here too. A folder counted on both sides
// counts twice in the sum.
RunTotals& RunTotals::operator+=(const RunTotals& other) {
  modules += other.modules;
  left += other.left;
  folders += other.folders;
  folders_left += other.folders_left;
  folders_unwritten += other.folders_unwritten;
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
    // Folders that could not be read have no counter of their own: 3 left with 2 unwritten means 1
    // unread.
    if (const std::int64_t unread = totals.folders_left - totals.folders_unwritten; unread > 0) {
      line += ", " + Count(unread, "folder", "folders") + " could not be read";
    }
    if (totals.folders_unwritten > 0) {
      line += ", " + Count(totals.folders_unwritten, "folder", "folders") + " could not be written";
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

// Unlike DoneLine, this gives the number of modules left even when it is 0, and keeps "left as
// they were" for 1, so that part of the log line has one fixed form.
std::string SummaryLogLine(const RunTotals& totals, const Closing& closing) {
  return "slimtune: " + Count(totals.modules, "module", "modules") + " in " +
         Count(totals.folders, "folder", "folders") + ": " + Bytes(totals, closing) + ", " +
         std::to_string(totals.left) + " left as they were" +
         FoldersLeft(totals.folders_left - totals.folders_unwritten, " not read") +
         FoldersLeft(totals.folders_unwritten, " not written") +
         (closing.nothing_written ? ", nothing written" : "") + "\n";
}

}  // namespace slimtune::driver
