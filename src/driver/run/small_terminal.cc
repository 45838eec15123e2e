/*
 * Writes plain lines to a terminal in place of the panel. The notice from Start goes first, then a
 * line as each module is reported. RunClosed only stores the summary, because Finish has to write
 * it after the screen's text.
 */
#include "driver/run/small_terminal.h"

#include <string>
#include <string_view>

#include "driver/report/module_report.h"
#include "driver/report/run_totals.h"
#include "platform/write_all.h"

namespace slimtune::driver {

using platform::WriteAll;

std::string TooSmallLine(int columns, int rows) {
  return "slimtune: the panel needs 80x24, the terminal is " + std::to_string(columns) + "x" +
         std::to_string(rows) + "\n";
}

namespace {

// The columns a UTF-8 line takes: the screen's glyphs are each one column wide.
std::size_t Columns(std::string_view line) {
  std::size_t columns = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted, so "┌─x─┐" is 13 bytes
  // but 5 columns.
  for (const char byte : line) columns += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return columns;
}

}  // namespace

std::string_view ScreenTextThatFits(std::string_view text, int columns, int rows) {
  int lines = 0;
  bool fits = true;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    fits = fits && Columns(text.substr(start, end - start)) <= static_cast<std::size_t>(columns);
    ++lines;
    // Steps past the newline, so a final one adds no empty line to the count.
    start = end + 1;
  }
  // The row below the text is the shell's prompt's.
  if (fits && lines < rows) return text;
  // Newlines are trimmed from this copy only: the line returned is cut from `text` and keeps its
  // own.
  std::string_view trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.remove_suffix(1);
  const std::size_t last = trimmed.rfind('\n');
  return last == std::string_view::npos ? text : text.substr(last + 1);
}

void SmallTerminal::Start() { WriteAll(fd_, TooSmallLine(columns_, rows_)); }

void SmallTerminal::ModuleReported(const ModuleReport& report) { WriteAll(fd_, ReportLine(report)); }

void SmallTerminal::RunClosed(const RunTotals& totals, const Closing& closing) {
  summary_ = SummaryLogLine(totals, closing);
}

void SmallTerminal::Finish(std::string_view text) {
  WriteAll(fd_, ScreenTextThatFits(text, columns_, rows_));
  WriteAll(fd_, summary_);
}

}  // namespace slimtune::driver
