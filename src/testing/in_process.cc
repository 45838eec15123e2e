/*
 * Runs the program within the calling process and gathers its exit status, system error and final
 * screen, the screen also as text rows.
 */
#include "testing/in_process.h"

#include <sstream>

#include "console/render.h"
#include "driver/run/program.h"

namespace slimtune::testing {

InProcessRun RunInProcess(platform::FileSystem& files, const std::vector<std::string>& parameters,
                          std::size_t heap_budget) {
  InProcessRun run;
  run.screen = std::make_unique<console::Screen>();
  platform::Heap heap(heap_budget);
  driver::Program program(files, heap, *run.screen);
  run.status = program.Run(parameters);
  if (program.stopped_by()) run.system_error = program.stopped_by()->system_error();
  run.rows = Lines(console::PlainText(*run.screen));
  // Pads with empty rows up to kRows, so that row(r) stays in bounds for each screen row even if
  // the text has fewer lines.
  run.rows.resize(std::max<std::size_t>(run.rows.size(), console::kRows));
  return run;
}

std::string InProcessRun::Ascii() const {
  std::string text;
  for (int row = 1; row <= console::kRows; ++row) {
    for (int column = 1; column <= console::kColumns; ++column) {
      const std::uint8_t glyph = screen->At(column, row).glyph;
      text += glyph >= 0x20 && glyph < 0x7F ? static_cast<char>(glyph) : ' ';
    }
    text += '\n';
  }
  return text;
}

// An end of line closes a line rather than opening another: "a\nb\n" and "a\nb" both give two
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace slimtune::testing
