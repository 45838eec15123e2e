// The program run in this process on a given file layer, as the driver's tests see a run: its
// status and the screen it left.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "console/screen.h"
#include "platform/files.h"
#include "platform/heap.h"

namespace slimtune::testing {

struct InProcessRun {
  int status = -1;
  std::unique_ptr<console::Screen> screen;  // as the run left it
  std::vector<std::string> rows;            // the screen as plain text, one string a row
  // The errno that the failure which stopped the run carries, the reason its log line gives;
  // 0 where nothing stopped it or no system call failed.
  int system_error = 0;
  const std::string& row(int r) const { return rows[static_cast<std::size_t>(r - 1)]; }
  // The screen with every glyph outside printable ASCII as a blank, a line a row: for failure
  // messages and for comparing screens that hold no box drawing.
  std::string Ascii() const;
};

InProcessRun RunInProcess(platform::FileSystem& files, const std::vector<std::string>& parameters,
                          std::size_t heap_budget = platform::Heap::kDefaultBudget);

// The lines of a text, without their ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace slimtune::testing
