// What the stages of one module tell the front end as they go. The core says what happened;
// what the user sees of it is the front end's affair.
#pragma once

#include <cstdint>

#include "xm/figures.h"
#include "xm/format_error.h"
#include "xm/records.h"

namespace slimtune::xm {

class Progress {
 public:
  virtual ~Progress() = default;
  // The header is read; `header` is InHeader, whose zeroed EofMark ends a 20-byte name.
  virtual void ModuleRead(const XmHeader& header) = 0;
  // After every change of the figures, and at a few moments between.
  virtual void FiguresChanged(const Figures& figures) = 0;
  // The file goes on `bytes` bytes after the module's last sample.
  virtual void TrailingData(std::uint64_t bytes) = 0;
  // A layout that players read otherwise, on which a change the switches ask for depends
  // (xm/layouts.h): should the module change, the run ends with `layout`, on the screen as it
  // stands now.
  virtual void LayoutInDoubt(FormatError /*layout*/) {}
};

// For callers that show nothing.
class NoProgress final : public Progress {
 public:
  void ModuleRead(const XmHeader&) override {}
  void FiguresChanged(const Figures&) override {}
  void TrailingData(std::uint64_t) override {}
};

}  // namespace slimtune::xm
